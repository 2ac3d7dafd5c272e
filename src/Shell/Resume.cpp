#include "Shell/Resume.h"

#include "DB/SQLLite.h"
#include "Platform/DateTime.h"
#include "Service/GatewayRecords.h"
#include "Service/StaffText.h"
#include "Shell/Journal.h"

#include <algorithm>
#include <chrono>

namespace plovex {

namespace {

// sms.db3 rows carry our own clock, to the millisecond: only the rounding of
// the stored text needs room.
constexpr int64_t kLocalRowSlackMs = 2000;

int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

TProgressState ProgressStateOf(const TRecipientOutcome& outcome) {
  if (outcome.source == TOutcomeSource::Settled && outcome.result == TRecipientResult::Accepted)
    return TProgressState::Settled;
  switch (outcome.result) {
    case TRecipientResult::Accepted: return TProgressState::Accepted;
    case TRecipientResult::Refused: return TProgressState::Refused;
    case TRecipientResult::Failed: return TProgressState::Failed;
    case TRecipientResult::SentNotRecorded: return TProgressState::SentNotRecorded;
    case TRecipientResult::Uncertain: return TProgressState::Uncertain;
    case TRecipientResult::Stopped: return TProgressState::Stopped;
  }
  return TProgressState::Uncertain;
}

TSettler::TSettler(TSMSSqlLite& store, std::string content, HttpLimits limits)
    : FStore(store), FContent(std::move(content)), FLimits(limits) {}

TSettler::~TSettler() = default;

std::optional<std::string> TSettler::TakeLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs,
                                                  bool take) {
  // Our rows hold local wall-clock time; going back from now by the same
  // span avoids converting zones.
  const TDateTime now = NowLocal();
  const TDateTime since = now - double(nowMs - sinceMs + kLocalRowSlackMs) / kMsPerDay;
  const auto rows = FStore.GetSMSLogs(since, now + 1, phone);
  if (!rows) return std::nullopt;
  for (const TSQLSMSLog& row : *rows) {
    if (row.phone != phone || row.content != FContent) continue;
    if (std::find(FTakenRows.begin(), FTakenRows.end(), row.ID) != FTakenRows.end()) continue;
    if (take) FTakenRows.push_back(row.ID);
    return row.state;
  }
  return std::nullopt;
}

bool TSettler::HasLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs) {
  return TakeLocalRow(phone, sinceMs, nowMs, false).has_value();
}

TSettlement TSettler::Settle(const std::string& phone, int64_t markedAtMs, int64_t nowMs) {
  TSettlement s;
  if (const auto state = TakeLocalRow(phone, markedAtMs, nowMs, true)) {
    s.verdict = *state == "OK" ? TSettleVerdict::Sent : TSettleVerdict::Refused;
    s.detail = "sms.db3已有本批次的发送记录";
    return s;
  }
  try {
    // A handful of recipients at most (a mark's span): no pause between
    // their queries.
    if (!FReader) FReader = std::make_unique<TGatewayRecordReader>(FLimits, std::chrono::milliseconds(0));
    const std::string text = FReader->FilledText(FContent);
    std::optional<TGatewayRecord> refused;
    for (const TGatewayRecord& record : FReader->Records(phone)) {
      if (record.content != text || !RecordAtOrAfter(record, markedAtMs)) continue;
      if (record.success) {
        s.verdict = TSettleVerdict::Sent;
        s.detail = "网关发送记录显示已发送(" + record.dateText + ")";
        s.recordJson = record.json;
        return s;
      }
      refused = record;
    }
    if (refused) {
      s.verdict = TSettleVerdict::Refused;
      s.detail = "网关发送记录显示未发送(" + refused->dateText + ")";
      s.recordJson = refused->json;
      return s;
    }
    s.verdict = TSettleVerdict::NotSent;
    s.detail = "网关没有发送记录";
  } catch (const std::exception& e) {
    s.verdict = TSettleVerdict::Unknown;
    s.detail = "网关发送记录无法查询(" + StaffErrorText(e.what()) + ")";
  }
  return s;
}

TResumeSession::TResumeSession(const TResumeOptions& options, IShellView& view, TSMSSqlLite& store,
                               const std::string& content, const std::vector<std::string>& phones, HttpLimits limits)
    : FOptions(options), FView(view), FStore(store), FContent(content), FPhones(phones),
      FSettler(store, content, limits) {
  if (FOptions.markAhead == 0) FOptions.markAhead = 1;
  const std::string key = BatchKey(content, phones);
  const int64_t now = NowUnixMs();
  FKnown = ReadProgress(FOptions.progressPath, key, phones, now);
  for (const std::string& note : FKnown.notes) {
    FView.AddResultLine(note);
    TryWriteJournal("续发: " + note);
  }
  if (FKnown.found) {
    // A record cut short at a line's end looks whole; a row of this batch
    // for a recipient it calls unstarted shows a send it lost.
    for (std::size_t k = 0; k < phones.size(); ++k) {
      if (FKnown.states[k] != TProgressState::NeverStarted && FKnown.states[k] != TProgressState::Stopped) continue;
      if (FSettler.HasLocalRow(phones[k], FKnown.startedAt, now)) {
        FKnown.states[k] = TProgressState::Sending;
        FKnown.markedAt[k] = FKnown.startedAt;
      }
    }
  }
  FLog = std::make_unique<TProgressLog>(FOptions.progressPath, key, phones, FKnown, now);
}

TResumeSession::~TResumeSession() = default;

std::optional<TRecipientOutcome> TResumeSession::Before(std::size_t index) {
  const std::string& phone = FPhones[index];
  const TProgressState known = FKnown.states[index];
  TRecipientOutcome outcome{phone, TRecipientResult::Accepted, {}, TOutcomeSource::Skipped};
  switch (known) {
    case TProgressState::Accepted:
    case TProgressState::Settled: outcome.detail = "上次已发送"; return outcome;
    case TProgressState::SentNotRecorded:
      outcome.result = TRecipientResult::SentNotRecorded;
      outcome.detail = "上次已发送, 未记录";
      return outcome;
    case TProgressState::Refused:
      outcome.result = TRecipientResult::Refused;
      outcome.detail = "上次网关拒绝";
      return outcome;
    case TProgressState::Failed:
      outcome.result = TRecipientResult::Failed;
      outcome.detail = "上次发送失败";
      return outcome;
    case TProgressState::Sending:
    case TProgressState::Uncertain: {
      const int64_t now = NowUnixMs();
      const TSettlement s = FSettler.Settle(phone, FKnown.markedAt[index], now);
      outcome.source = TOutcomeSource::Settled;
      outcome.detail = s.detail;
      if (s.verdict == TSettleVerdict::Sent) {
        if (!s.recordJson.empty()) {
          // The gateway sent it and we hold no row: the row says where it
          // came from.
          auto row = std::make_unique<TSQLSMSLog>();
          row->phone = phone;
          row->content = FContent;
          row->datetime = NowLocal();
          row->state = "OK";
          row->msg = "网关记录核实:" + s.recordJson;
          if (FStore.AddSendSMSMessage(std::move(row)) != kStoreWritten) {
            outcome.result = TRecipientResult::SentNotRecorded;
            outcome.detail += ", 核实记录写入sms.db3失败";
          }
          TryWriteJournal("发送短信: (网关记录核实, 已发送) " + phone);
        }
        FLog->Outcome(index, phone, ProgressStateOf(outcome), now);
        return outcome;
      }
      if (s.verdict == TSettleVerdict::Refused) {
        outcome.result = TRecipientResult::Refused;
        FLog->Outcome(index, phone, TProgressState::Refused, now);
        return outcome;
      }
      if (s.verdict == TSettleVerdict::Unknown && !FOptions.resendUncertain) {
        outcome.result = TRecipientResult::Uncertain;
        outcome.source = TOutcomeSource::NotSettled;
        FView.AddResultLine("可能已发送:" + phone + " " + s.detail);
        TryWriteJournal("发送短信: (可能已发送) " + s.detail + " " + phone);
        FLog->Outcome(index, phone, TProgressState::Uncertain, now);
        return outcome;
      }
      break; // not sent, or sent again on request
    }
    case TProgressState::NeverStarted:
    case TProgressState::Stopped: break;
  }
  if (index >= FMarkedEnd) {
    const std::size_t end = std::min(FPhones.size(), index + FOptions.markAhead);
    FLog->Mark(index, end - 1, NowUnixMs());
    FMarkedEnd = end;
  }
  return std::nullopt;
}

void TResumeSession::After(std::size_t index, const TRecipientOutcome& outcome) {
  FLog->Outcome(index, FPhones[index], ProgressStateOf(outcome), NowUnixMs());
}

void TResumeSession::Finish(const std::vector<TRecipientOutcome>& outcomes) {
  const bool open = outcomes.size() < FPhones.size() ||
                    std::any_of(outcomes.begin(), outcomes.end(), [](const TRecipientOutcome& o) {
                      return o.result == TRecipientResult::Uncertain || o.result == TRecipientResult::Stopped;
                    });
  FLog->Close(!open);
}

} // namespace plovex
