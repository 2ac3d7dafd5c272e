/*
 * Compares the stored sends of a time window with the records the gateway lists for their phones,
 * and reports where the two sides disagree. Reconcile reads rows from a widened window, has
 * MakeTexts fill in the text of each, collects the records phone by phone and hands both lists to
 * MatchSends. MatchSends uses neither store nor gateway: it pairs by phone, text and time, then
 * sorts what does not agree into the report's lists. Rows outside the window must take part in the
 * pairing before they are left out of the report. The last three functions are separate helpers.
 */
#include "Service/Reconcile.h"

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "DB/SQLLite.h"
#include "HTTP/Url.h"
#include "SMS/SendDTO.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

namespace plovex {

namespace {

bool IsOkState(const std::string& state) { return SameNameIgnoringAsciiCase(state, "OK"); }

// The rows whose text could not be made, grouped by what went wrong.
class TProblemList {
public:
  // Groups by code and error together. A row outside the window still makes its group, but with a
  // count of 0: two rows with the same failure, one of them reported, end as one entry with rows
  // 1.
  void Add(const std::string& code, const std::string& error, bool counted) {
    // The size before the push is the index the new entry will get; for a known key try_emplace
    // changes nothing and gives back the old index.
    auto [it, added] = FIndex.try_emplace(code + '\n' + error, FProblems.size());
    if (added) FProblems.push_back({code, error, 0});
    if (counted) ++FProblems[it->second].rows;
  }
  // To be called once, after the last Add: erasing shifts entries away from the positions held in
  // FIndex, and the list itself is moved out.
  std::vector<TTemplateProblem> Take() {
    std::erase_if(FProblems, [](const TTemplateProblem& p) { return p.rows == 0; });
    return std::move(FProblems);
  }

private:
  std::map<std::string, std::size_t> FIndex;
  std::vector<TTemplateProblem> FProblems;
};

// The filled text of a row, each failing template asked for once.
void MakeTexts(std::vector<TLocalSend>& rows, TGatewayRecordReader& reader, TProblemList& problems) {
  std::map<std::string, std::string> failedTemplates;
  for (TLocalSend& row : rows) {
    std::string code;
    try {
      code = ContentTemplateCode(ParseJsonDocument(row.content));
    } catch (const std::exception& e) {
      problems.Add("", e.what(), row.reported);
      continue;
    }
    if (const auto failed = failedTemplates.find(code); failed != failedTemplates.end()) {
      problems.Add(code, failed->second, row.reported);
      continue;
    }
    try {
      row.text = reader.FilledText(row.content);
    } catch (const EInvalidOperation& e) { // this content, not its template
      // Noted for this row only: an entry in failedTemplates would also deny a text to later rows
      // whose own content does fit the template.
      problems.Add(code, e.what(), row.reported);
    } catch (const EConvertError& e) {
      problems.Add(code, e.what(), row.reported);
    } catch (const std::exception& e) {
      failedTemplates.emplace(code, e.what());
      problems.Add(code, e.what(), row.reported);
    }
  }
}

// A record's readings; a record made without a date text keeps its unixMs.
std::vector<int64_t> ReadingsOf(const TGatewayRecord& record) {
  std::vector<int64_t> readings = GatewayRecordReadings(record.dateText);
  // A date text that is present but unreadable gives no reading even when unixMs is set, so
  // MatchSends counts that record as undated.
  if (readings.empty() && record.dateText.empty() && record.unixMs) readings.push_back(*record.unixMs);
  return readings;
}

} // namespace

// Lists every possible pair first and assigns them afterwards, so the result does not hang on the
// order in which rows or records arrive, except to break ties. Nothing is reported until the
// pairing is complete.
TReconcileReport MatchSends(const std::vector<TLocalSend>& rows, const std::vector<TGatewayRecord>& records,
                            int64_t fromMs, int64_t toMs) {
  const int64_t reach = kMatchReach.count();
  TReconcileReport report;

  std::map<std::string, std::vector<std::size_t>> rowsOf, recordsOf;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rowsOf[rows[i].phone].push_back(i);
    if (rows[i].reported) ++report.rows;
  }
  // Per record: its readings inside the widened window.
  std::vector<std::vector<int64_t>> readings(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::vector<int64_t> all = ReadingsOf(records[i]);
    if (all.empty()) {
      ++report.undatedRecords;
      continue;
    }
    // A record with two readings may keep one, both or neither. With neither it is passed over,
    // and is not counted as undated.
    for (int64_t when : all)
      if (when >= fromMs - reach && when <= toMs + reach) readings[i].push_back(when);
    if (readings[i].empty()) continue;
    recordsOf[records[i].phone].push_back(i);
    ++report.records;
  }

  // Every admissible pair, nearest in time first; ties by row, then record.
  std::vector<std::tuple<int64_t, std::size_t, std::size_t, int64_t>> pairs;
  for (const auto& [phone, recs] : recordsOf) {
    const auto rowList = rowsOf.find(phone);
    if (rowList == rowsOf.end()) continue;
    for (std::size_t r : rowList->second)
      for (std::size_t g : recs) {
        if (rows[r].text && *rows[r].text != records[g].content) continue;
        for (int64_t when : readings[g]) {
          const int64_t gap = std::llabs(when - rows[r].unixMs);
          if (gap <= reach) pairs.emplace_back(gap, r, g, when);
        }
      }
  }
  // Sorting by gap gives a record to its closest row. With rows of one phone and text at 0 s and
  // 10 s and a record at 12 s, the gaps are 12000 and 2000, so the second row takes the record and
  // the first gets none.
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::optional<std::size_t>> recordOfRow(rows.size());
  std::vector<int64_t> timeOfRecord(records.size());
  std::vector<bool> recordUsed(records.size());
  for (const auto& [gap, r, g, when] : pairs) {
    // A record stands in one pair per row and reading, so both sides are checked. The first pair
    // taken also settles which reading becomes the record's time.
    if (recordOfRow[r] || recordUsed[g]) continue;
    recordOfRow[r] = g;
    recordUsed[g] = true;
    timeOfRecord[g] = when;
  }

  // Lists in time order: rows by their time, records by theirs.
  std::vector<std::size_t> rowOrder(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) rowOrder[r] = r;
  std::sort(rowOrder.begin(), rowOrder.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(rows[a].unixMs, rows[a].phone, rows[a].id) < std::tie(rows[b].unixMs, rows[b].phone, rows[b].id);
  });
  std::set<std::string> phones;
  for (std::size_t r : rowOrder) {
    // Left out only now, after the pairing: the record such a row took is marked used and so does
    // not turn up in gatewayOnly.
    if (!rows[r].reported) continue;
    phones.insert(rows[r].phone);
    TReconcileEntry entry{rows[r], std::nullopt, std::nullopt};
    if (recordOfRow[r]) {
      entry.record = records[*recordOfRow[r]];
      entry.recordTime = timeOfRecord[*recordOfRow[r]];
    }
    // Agreement leaves no entry: an OK row with a sent record, or a row that is not OK without
    // one.
    const bool sent = entry.record && entry.record->success;
    if (rows[r].ok && !sent)
      report.localOnly.push_back(std::move(entry));
    else if (!rows[r].ok && sent)
      report.failedButSent.push_back(std::move(entry));
  }
  report.phones = phones.size();

  std::vector<std::size_t> unmatched;
  for (const auto& [phone, recs] : recordsOf)
    for (std::size_t g : recs)
      if (!recordUsed[g] && records[g].success) unmatched.push_back(g);
  // Shown by their first reading in the window: the gateway's own zone first.
  std::sort(unmatched.begin(), unmatched.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(readings[a].front(), records[a].phone, a) < std::tie(readings[b].front(), records[b].phone, b);
  });
  for (std::size_t g : unmatched) report.gatewayOnly.push_back({std::nullopt, records[g], readings[g].front()});
  return report;
}

TReconcileReport Reconcile(TSMSSqlLite& store, const TReconcileWindow& window, TGatewayRecordReader& reader,
                           const TReconcileProgress& progress) {
  // Rows just outside the window may own records inside its widened edge.
  const double margin = 2.0 * static_cast<double>(kMatchReach.count()) / kMsPerDay;
  // Twice the reach on each side: a record may lie one reach outside the window, and the row that
  // owns it one reach further out.
  const auto stored = store.GetSMSLogs(window.from - margin, window.to + margin, "");
  if (!stored) throw EDatabaseError("查询发送日志失败");

  // Only rows inside the window name phones here. Margin rows of other phones are dropped below,
  // as no records are read that could match them.
  std::set<std::string> phones;
  for (const TSQLSMSLog& r : *stored)
    if (!r.phone.empty() && r.datetime >= window.from && r.datetime <= window.to) phones.insert(r.phone);
  for (const std::string& phone : window.phones)
    if (!phone.empty()) phones.insert(phone);

  std::vector<TLocalSend> rows;
  for (const TSQLSMSLog& r : *stored) {
    if (!phones.contains(r.phone)) continue;
    TLocalSend row;
    row.id = r.ID;
    row.phone = r.phone;
    row.datetime = r.datetime;
    row.unixMs = LocalDateTimeToUnixMs(r.datetime);
    row.ok = IsOkState(r.state);
    row.content = r.content;
    row.reported = r.datetime >= window.from && r.datetime <= window.to;
    rows.push_back(std::move(row));
  }

  TProblemList problems;
  MakeTexts(rows, reader, problems);

  // An entry the gateway lists under more than one type (one that does not
  // filter by type) is still one send.
  const int64_t fromMs = LocalDateTimeToUnixMs(window.from);
  const int64_t oldestMatched = fromMs - kMatchReach.count();
  std::vector<TGatewayRecord> records;
  // Holds whole JSON texts, so two entries count as one only when their texts are identical.
  std::set<std::string> seen;
  std::size_t done = 0;
  if (progress) progress(0, phones.size());
  for (const std::string& phone : phones) {
    for (const std::string& type : window.types)
      for (TGatewayRecord& record : reader.Records(phone, type, oldestMatched))
        if (seen.insert(record.json).second) records.push_back(std::move(record));
    if (progress) progress(++done, phones.size());
  }

  TReconcileReport report = MatchSends(rows, records, fromMs, LocalDateTimeToUnixMs(window.to));
  report.problems = problems.Take();
  return report;
}

std::string GatewayRecordId(const TGatewayRecord& record) {
  const TJsonValue doc = ParseJsonDocument(record.json);
  if (!doc.IsAssigned() || !doc.Json().is_object()) return {};
  return JsonValueText(doc.Member("id").Json());
}

TDateTime UnixMsToLocalDateTime(int64_t unixMs) {
  // The remainder is brought into 0 to 999 for times before 1970 too: -1 gives ms 999 and seconds
  // (-1 - 999) / 1000 = -1, where a plain division would give second 0 and a negative millisecond.
  const int64_t ms = ((unixMs % 1000) + 1000) % 1000;
  const std::time_t seconds = static_cast<std::time_t>((unixMs - ms) / 1000);
  const std::tm local = LocalCalendarTime(seconds);
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec, static_cast<int>(ms)});
}

std::string WithoutPassword(std::string text, const std::string& password) {
  // An empty password would be found at every position, and the loop below would never end.
  if (password.empty()) return text;
  std::vector<std::string> forms{password, url::EncodeUriComponent(password)};
  // The longer first, so that one form inside the other is masked whole.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // For the password "a%" the encoded form is "a%25"; masking the short form first would leave
  // "25" behind. The search goes on 6 characters later, past the mask just written, or a password
  // of asterisks would be found in it again and again.
  for (const std::string& secret : forms)
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 6))
      text.replace(at, secret.size(), "******");
  return text;
}

} // namespace plovex
