// plovex-cli reconcile: the local send log against the gateway's own record
// of the same sends.

#include "CliCommon.h"
#include "TablePrinter.h"

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "DB/SQLLite.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Service/Reconcile.h"
#include "Service/StaffText.h"
#include "Shell/Progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>

namespace plovex::cli {

namespace {

// Runs the reconcile command: it checks the arguments, loads the configuration, opens sms.db3,
// lets Reconcile compare the log with what a gateway reader fetches, and prints the resulting
// report. The JSON, CSV and text printers walk the same views, built by Lists, so the three
// layouts agree on which entries exist and in what order. The report goes to standard output,
// while progress, problems and errors go to standard error, so redirected output stays parseable.
// The password travels along only to be removed from error texts before they are printed.
constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
constexpr int kMaxPaceMs = 60000;

// A view of one report list under its two names. It owns nothing: entries points into the
// TReconcileReport, which must outlive it.
struct TListView {
  const char* key;     // JSON member and CSV list column
  const char* heading; // the text report's summary line
  const std::vector<TReconcileEntry>* entries;
};

// The order here is the order of the sections in text and of the rows in CSV. Pass a report that
// outlives the result, not a temporary, since the views keep addresses of its members.
std::vector<TListView> Lists(const TReconcileReport& r) {
  return {{"localOnly", "本地成功但网关无记录", &r.localOnly},
          {"gatewayOnly", "网关有记录但本地无记录", &r.gatewayOnly},
          {"failedButSent", "本地失败但网关已发送", &r.failedButSent}};
}

// Empty when the entry has no local row, which leaves the CSV cell blank.
std::string LocalTime(const TReconcileEntry& e) {
  return e.local ? FormatDateTime(e.local->datetime, kTimeFormat) : std::string();
}

// Tests recordTime itself, not record, so an entry without a usable time gives an empty string.
// The milliseconds are turned into local time, so the value can be read beside LocalTime.
std::string RecordTime(const TReconcileEntry& e) {
  return e.recordTime ? FormatDateTime(UnixMsToLocalDateTime(*e.recordTime), kTimeFormat) : std::string();
}

// Needs an entry with at least one side set: without a local row the record is dereferenced
// unchecked. The local phone wins when both are there.
std::string Phone(const TReconcileEntry& e) { return e.local ? e.local->phone : e.record->phone; }

// A side that is missing leaves its members out altogether instead of writing nulls, so a reader
// of the JSON must test for localId or recordId before using that side.
json EntryJson(const TReconcileEntry& e) {
  json out;
  out["phone"] = Phone(e);
  if (e.local) {
    out["localId"] = e.local->id;
    out["localTime"] = LocalTime(e);
    out["state"] = e.local->ok ? "OK" : "FAIL";
    out["content"] = e.local->content;
  }
  if (e.record) {
    out["recordId"] = GatewayRecordId(*e.record);
    out["recordTime"] = RecordTime(e);
    // The gateway's date text goes out beside the converted recordTime, so it can still be read
    // when recordTime is empty.
    out["recordDate"] = e.record->dateText;
    out["recordType"] = e.record->type;
    out["recordSuccess"] = e.record->success;
    out["recordContent"] = e.record->content;
  }
  return out;
}

void PrintJson(const TReconcileReport& r, TDateTime from, TDateTime to, const std::string& password) {
  json out;
  out["from"] = FormatDateTime(from, kTimeFormat);
  out["to"] = FormatDateTime(to, kTimeFormat);
  out["rows"] = r.rows;
  out["phones"] = r.phones;
  out["records"] = r.records;
  out["undatedRecords"] = r.undatedRecords;
  json counts = json::object();
  for (const TListView& list : Lists(r)) {
    json entries = json::array();
    for (const TReconcileEntry& e : *list.entries) entries.push_back(EntryJson(e));
    out[list.key] = std::move(entries);
    // Counted from the report's list, because entries was moved from on the line above.
    counts[list.key] = list.entries->size();
  }
  out["counts"] = std::move(counts);
  json problems = json::array();
  for (const TTemplateProblem& p : r.problems)
    problems.push_back({{"template", p.templateCode}, {"error", WithoutPassword(p.error, password)}, {"rows", p.rows}});
  out["problems"] = std::move(problems);
  // An indent of -1 keeps the document on one line. The replace handler turns invalid UTF-8 from
  // messages into U+FFFD; the default handler would throw, and this call stands outside the try
  // block of RunReconcileCommand.
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Flattens the three lists into one table whose first column holds the list's key. An entry with
// both sides fills both id columns and shows the local content; one with a single side leaves the
// other side's cells empty.
void PrintCsvReport(const TReconcileReport& r) {
  std::vector<TextRow> rows;
  for (const TListView& list : Lists(r))
    for (const TReconcileEntry& e : *list.entries)
      rows.push_back({list.key, Phone(e), LocalTime(e), RecordTime(e), e.local ? std::to_string(e.local->id) : "",
                      e.record ? GatewayRecordId(*e.record) : "", e.record ? e.record->type : "",
                      e.local ? e.local->content : e.record->content});
  // These eight names must stay in the order of the cells pushed above, as nothing else ties a
  // heading to its cell.
  PrintCsv(std::cout, {"list", "phone", "localTime", "recordTime", "localId", "recordId", "recordType", "content"},
           rows);
  std::cout.flush();
}

void PrintText(const TReconcileReport& r, TDateTime from, TDateTime to) {
  std::cout << "比对 " << FormatDateTime(from, kTimeFormat) << " 至 " << FormatDateTime(to, kTimeFormat) << ": 本地 "
            << r.rows << " 条 (" << r.phones << " 个手机号), 网关记录 " << r.records << " 条\n";
  for (const TListView& list : Lists(r)) {
    std::cout << list.heading << ": " << list.entries->size() << "\n";
    for (const TReconcileEntry& e : *list.entries) {
      std::cout << "  " << Phone(e);
      if (e.local) std::cout << "  本地 " << LocalTime(e);
      if (e.record) {
        std::cout << "  网关 " << RecordTime(e);
        if (!e.record->success) std::cout << " 发送失败";
        const std::string id = GatewayRecordId(*e.record);
        // A record may carry no id; the brackets are then left out.
        if (!id.empty()) std::cout << " (编号 " << id << ")";
      }
      std::cout << "\n";
    }
  }
  std::cout.flush();
}

// How far the record reading has got, on standard error: redrawn in place
// on a terminal (at most ten times a second), else one plain line at most
// every second, the start and the end always shown.
class TProgressDisplay {
public:
  explicit TProgressDisplay(bool terminal) : FTerminal(terminal) {}
  TProgressDisplay(const TProgressDisplay&) = delete;
  TProgressDisplay& operator=(const TProgressDisplay&) = delete;

  // A total of 0 must return early, since the bar and the percentage divide by it.
  void Show(std::size_t done, std::size_t total) {
    if (total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const bool edge = done == 0 || done == total;
    // The gap is measured from the last output, not the last call. On a terminal, calls at 0, 40
    // and 120 ms after a redraw show only the one at 120. The first and last counts bypass the
    // limit, so a fast run still ends on its full count.
    if (!edge && now - FShown < (FTerminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000))) return;
    FShown = now;
    if (!FTerminal) {
      std::cerr << "比对进度: " << done << "/" << total << " 个手机号" << std::endl;
      return;
    }
    constexpr std::size_t kWidth = 30;
    // Multiplies before dividing to keep the fraction: 7 of 20 gives 210 / 20 = 10 marks, 20
    // dashes and 35%. done must not exceed total, or the unsigned kWidth - filled would wrap
    // round.
    const std::size_t filled = done * kWidth / total;
    // The carriage return redraws over the old bar without clearing it, which works because the
    // text does not get shorter while done grows.
    std::cerr << "\r比对进度 [" << std::string(filled, '#') << std::string(kWidth - filled, '-') << "] " << done << "/"
              << total << " 个手机号 " << done * 100 / total << "%" << std::flush;
    // True while the cursor stands behind an unfinished bar. Plain-line mode returns before this,
    // so Finish has nothing to end there.
    FOpen = done != total;
    if (!FOpen) std::cerr << std::endl;
  }
  // A bar cut short by a failure ends its line before the message.
  void Finish() {
    if (FOpen) std::cerr << std::endl;
    FOpen = false;
  }

private:
  bool FTerminal;
  bool FOpen = false;
  std::chrono::steady_clock::time_point FShown{};
};

// What kept rows or records out of the comparison: problems, so standard error.
void PrintProblems(const TReconcileReport& r, const std::string& password) {
  for (const TTemplateProblem& p : r.problems)
    std::cerr << (p.templateCode.empty() ? std::string("内容无效") : "模板 " + p.templateCode + " 无法使用") << ": "
              << WithoutPassword(p.error, password) << "; " << p.rows << " 条本地记录只按手机号和时间比对" << std::endl;
  if (r.undatedRecords > 0)
    std::cerr << "网关记录中有 " << r.undatedRecords << " 条的时间无法读取, 未参与比对" << std::endl;
}

} // namespace

// Arguments are checked first, then the configuration and the account, then the log, so a usage
// mistake costs no gateway request.
int RunReconcileCommand(Args args) {
  const bool asJson = TakeFlag(args, "--json");
  const bool asCsv = TakeFlag(args, "--csv");
  if (asJson && asCsv) return UsageError("reconcile: --json and --csv exclude each other");
  std::string type, paceText = "0";
  bool hasType = false, hasPace = false;
  TDateTime from = 0, to = 0;
  // Each helper removes what it recognises from args, so whatever is left afterwards is
  // unexpected. TakeOption has already printed its message when it returns false.
  if (!TakeWindow(args, from, to) || !TakeOption(args, "--type", type, hasType) ||
      !TakeOption(args, "--pace", paceText, hasPace))
    return kExitUsage;
  if (!args.empty()) return UsageError("reconcile: unexpected '" + args.front() + "'");
  // Equal ends pass: a window of a single instant is allowed.
  if (from > to) return UsageError("reconcile: --from is after --to");
  std::vector<std::string> types(kRecordTypes.begin(), kRecordTypes.end());
  if (hasType) {
    if (std::find(types.begin(), types.end(), type) == types.end())
      return UsageError("reconcile: --type is 通知, 验证码 or 营销");
    types = {type};
  }
  int pace = 0;
  // The end check refuses trailing text: "50ms" parses as 50 but stops at the m. An empty string
  // or an overflowing number sets ec, and "-5" parses but falls to the range test.
  const auto [end, ec] = std::from_chars(paceText.data(), paceText.data() + paceText.size(), pace);
  if (ec != std::errc() || end != paceText.data() + paceText.size() || pace < 0 || pace > kMaxPaceMs)
    return UsageError("reconcile: --pace needs milliseconds from 0 to 60000");

  if (!LoadProcessConfig()) return kExitNoConfig;
  const TSMSConfig cfg = GetSMSConfig();
  if (cfg.account.username.empty()) {
    std::cerr << "短信账号未配置" << std::endl;
    return kExitUsage;
  }
  // Tested before opening, so that a missing log gets the message naming the current directory.
  if (!FileExists("sms.db3")) {
    std::cerr << NoSendLogText() << std::endl;
    return kExitUsage;
  }
  // Held by pointer so that the constructor can run inside the try block while the store lives on
  // for the comparison.
  std::unique_ptr<TSMSSqlLite> store;
  try {
    store = std::make_unique<TSMSSqlLite>("sms.db3");
  } catch (const std::exception& e) {
    std::cerr << "发送日志 sms.db3 无法打开: " << e.what() << std::endl;
    return kExitUsage;
  }

  // The report and the progress display are declared outside the try block: the printers need the
  // first afterwards, and the catch block must be able to end the bar of the second.
  TReconcileReport report;
  TProgressDisplay progress(StandardErrorIsTerminal());
  try {
    TGatewayRecordReader reader({}, std::chrono::milliseconds(pace));
    // A batch set aside after a kill may have sent to a phone no row names.
    const std::vector<std::string> asidePhones =
        AsideRecordPhones(ProgramDir(), LocalDateTimeToUnixMs(from), LocalDateTimeToUnixMs(to));
    report = Reconcile(*store, {from, to, types, asidePhones}, reader,
                       [&](std::size_t done, std::size_t total) { progress.Show(done, total); });
  } catch (const std::exception& e) {
    progress.Finish();
    // A gateway text may quote the record query, password and all.
    std::cerr << "比对失败: " << WithoutPassword(StaffErrorText(e.what()), cfg.account.password) << std::endl;
    return kExitFailed;
  }
  if (asJson)
    PrintJson(report, from, to, cfg.account.password);
  else if (asCsv)
    PrintCsvReport(report);
  else
    PrintText(report, from, to);
  // Comes after the report and in every format, so a script reading JSON or CSV still gets the
  // warnings, on standard error.
  PrintProblems(report, cfg.account.password);
  // A comparison that ran to its end still returns kExitFailed when the report is not clean, so
  // scripts can act on the status alone.
  return report.Clean() ? kExitOk : kExitFailed;
}

} // namespace plovex::cli
