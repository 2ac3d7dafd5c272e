#include "Shell/Resume.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/DateTime.h"
#include "Platform/Paths.h"
#include "Service/GatewayRecords.h"
#include "Service/Reconcile.h"
#include "Service/StaffText.h"
#include "Shell/Journal.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

namespace plovex {

namespace {

// sms.db3 rows carry our own clock, to the millisecond: only the rounding of
// the stored text needs room.
constexpr int64_t kLocalRowSlackMs = 2000;
// The label of a row written by a later run for a send the gateway took
// when its row could not be written.
constexpr char kLateRowLabel[] = "补记:";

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

TSettler::TSettler(TSMSSqlLite& store, std::string content, HttpLimits limits, IShellView* view,
                   std::chrono::milliseconds wait)
    : FStore(store), FContent(std::move(content)), FLimits(limits), FView(view), FWait(wait) {}

TSettler::~TSettler() = default;

std::optional<std::string> TSettler::TakeLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs, bool take) {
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

void TSettler::ClaimRowJustWritten(const std::string& phone, int64_t nowMs) {
  TakeLocalRow(phone, nowMs, NowUnixMs(), true);
}

bool TSettler::HasLocalRow(const std::string& phone, int64_t sinceMs, int64_t nowMs) {
  return TakeLocalRow(phone, sinceMs, nowMs, false).has_value();
}

TSettlement TSettler::Settle(const std::string& phone, int64_t markedAtMs, int64_t nowMs, std::size_t priorRows,
                             std::size_t priorSends, int64_t batchStartMs, const TRecordWitness* witness) {
  TSettlement s;
  const bool preclaim = priorSends > 0 && FPreclaimed.insert(phone).second;
  if (preclaim) {
    // The rows of the phone's other listings are theirs.
    for (std::size_t k = 0; k < priorRows; ++k)
      if (!TakeLocalRow(phone, batchStartMs, nowMs, true)) break;
  }
  if (const auto state = TakeLocalRow(phone, markedAtMs, nowMs, true)) {
    s.verdict = *state == "OK" ? TSettleVerdict::Sent : TSettleVerdict::Refused;
    s.detail = "sms.db3已有本批次的发送记录";
    return s;
  }
  // A handful of recipients at most: no pause between their queries.
  if (!FReader) FReader = std::make_unique<TGatewayRecordReader>(FLimits, std::chrono::milliseconds(0));
  if (preclaim) {
    for (std::size_t k = 0; k < priorSends; ++k) {
      const TRecordVerdict earlier = FReader->Judge(phone, FContent, batchStartMs, FClaimedRecords);
      if (earlier.kind != TRecordVerdictKind::Sent) break;
      FClaimedRecords.insert(earlier.recordKey);
    }
  }
  // A record that cannot prove the send either way yet (it lags, the
  // gateway is busy, a page lost entries) is read again for a while.
  const auto deadline = std::chrono::steady_clock::now() + FWait;
  const int64_t waitUntil = NowUnixMs() + FWait.count();
  TRecordVerdict v = FReader->Judge(phone, FContent, markedAtMs, FClaimedRecords, witness, waitUntil);
  for (bool told = false; v.kind == TRecordVerdictKind::Unknown && v.retry;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) break;
    if (!told && FView) {
      told = true;
      FView->AddResultLine("核实中:" + phone + " " + WithoutPassword(v.detail, GetSMSConfig().account.password) +
                           ", 最多再查" + std::to_string((FWait.count() + 999) / 1000) + "秒");
    }
    // In short steps: the window repaints and takes 停止 meanwhile, which
    // leaves the recipient open.
    const auto next =
        std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1));
    const auto stopped = [this] { return FView && FView->StopRequested(); };
    for (auto now = std::chrono::steady_clock::now(); now < next && !stopped();
         now = std::chrono::steady_clock::now()) {
      if (FLimits.idle) FLimits.idle();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(next - now, std::chrono::milliseconds(50)));
    }
    if (stopped()) break;
    v = FReader->Judge(phone, FContent, markedAtMs, FClaimedRecords, witness, waitUntil);
  }
  // It goes to the result box, the terminal and the journal; the gateway's
  // words in it may quote the query and its password.
  s.detail = WithoutPassword(v.detail, GetSMSConfig().account.password);
  s.recordJson = v.recordJson;
  switch (v.kind) {
    case TRecordVerdictKind::Sent: s.verdict = TSettleVerdict::Sent; break;
    case TRecordVerdictKind::Refused: s.verdict = TSettleVerdict::Refused; break;
    case TRecordVerdictKind::NotSent: s.verdict = TSettleVerdict::NotSent; break;
    case TRecordVerdictKind::Unknown: s.verdict = TSettleVerdict::Unknown; break;
  }
  if (!v.recordKey.empty() && (v.kind == TRecordVerdictKind::Sent || v.kind == TRecordVerdictKind::Refused))
    FClaimedRecords.insert(v.recordKey);
  return s;
}

TResumeSession::TResumeSession(const TResumeOptions& options, IShellView& view, TSMSSqlLite& store,
                               const std::string& content, const std::vector<std::string>& phones, HttpLimits limits)
    : FOptions(options),
      FView(view),
      FStore(store),
      FContent(content),
      FPhones(phones),
      FSettler(store, content, limits, &view, options.settleWait) {
  if (FOptions.markAhead == 0) FOptions.markAhead = 1;
  // One run at a time per folder: two would send the same batch in parallel
  // and write one record over the other.
  const std::string lockPath = FOptions.progressPath + ".lock";
  try {
    FLock = TExclusiveLock::TryTake(lockPath);
  } catch (const std::exception& e) {
    throw EProgressWriteError(std::string("进度记录的锁文件无法打开: ") + e.what());
  }
  if (!FLock)
    throw EBatchBusy("另一个Plovex正在发送本文件夹的短信(" + DisplayPath(lockPath) +
                     "被占用), 本次什么也没有发送: 请等它发完再试, 已发送的号码不会重发");
  const std::string key = BatchKey(content, phones);
  const std::string messageKey = MessageKey(content);
  const int64_t now = NowUnixMs();
  // Set-aside records of long ago would pile up in the shop folder.
  for (const std::string& old : RemoveOldAsideRecords(FolderPartOf(FOptions.progressPath), now))
    TryWriteJournal("续发: 另存超过" + std::to_string(kProgressAsideKeepDays) + "天的进度记录" + DisplayPath(old) +
                    "已删除");
  TProgressReadOptions read;
  read.nowMs = now;
  read.takeUp = FOptions.takeUp;
  read.maxAgeMs = FOptions.maxAgeMs;
  read.bootId = FOptions.bootId;
  read.messageKey = messageKey;
  FKnown = ReadProgress(FOptions.progressPath, key, phones, read);
  for (const std::string& note : FKnown.notes) {
    FView.AddNoticeLine(note);
    TryWriteJournal("续发: " + note);
  }
  if (FKnown.aside && FKnown.aside->otherBatch) ReportReplaced(*FKnown.aside);
  std::vector<bool> evidence(phones.size(), false);
  if (FKnown.found) {
    // A record cut short at a line's end looks whole; a row of this batch
    // for a recipient it calls unstarted shows a send it lost.
    for (std::size_t k = 0; k < phones.size(); ++k) {
      if (FKnown.states[k] != TProgressState::NeverStarted && FKnown.states[k] != TProgressState::Stopped) continue;
      if (FSettler.HasLocalRow(phones[k], FKnown.startedAt, now)) {
        FKnown.states[k] = TProgressState::Sending;
        FKnown.markedAt[k] = FKnown.startedAt;
        evidence[k] = true;
      }
    }
    if (FKnown.whole) ProbeAfterLastLine(evidence);
  } else if (FKnown.aside && FKnown.aside->sameMessage && FOptions.takeUp) {
    SettleAside(*FKnown.aside, now);
  }
  for (std::size_t k = 0; k < phones.size(); ++k) {
    const TProgressState state = FKnown.states[k];
    if ((state == TProgressState::NeverStarted || state == TProgressState::Stopped) &&
        FOptions.sentEarlier.count(phones[k]))
      FKnown.states[k] = TProgressState::SentEarlier;
  }
  FLog = std::make_unique<TProgressLog>(FOptions.progressPath, key, phones, FKnown, now, messageKey, FOptions.bootId);
}

// A cut exactly at a line's end leaves a record that looks whole but lacks
// its last lines, so the recipient after the last one it shows may have
// been sent too. When that last one is still open it is settled anyway, and
// only a send found for it makes the next one a question; when it is done,
// the next one is settled before it is sent.
void TResumeSession::ProbeAfterLastLine(const std::vector<bool>& evidence) {
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < FPhones.size(); ++k)
    if (FKnown.states[k] != TProgressState::NeverStarted && FKnown.states[k] != TProgressState::Stopped) last = k;
  if (last && !evidence[*last] && !IsFinalProgressState(FKnown.states[*last])) {
    FProbe = *last;
    return;
  }
  const std::size_t probe = last ? *last + 1 : 0;
  if (probe >= FPhones.size() || FKnown.states[probe] != TProgressState::NeverStarted) return;
  FKnown.states[probe] = TProgressState::Sending;
  FKnown.markedAt[probe] = FKnown.lastLineAt ? FKnown.lastLineAt : FKnown.startedAt;
  FProbe = probe;
}

namespace {

// An outcome of the replaced batch that stands for a send of the message.
bool CountsAsSent(TProgressState state) {
  return state == TProgressState::Accepted || state == TProgressState::Settled ||
         state == TProgressState::SentNotRecorded;
}

bool MayHaveGone(TProgressState state) {
  return state == TProgressState::Sending || state == TProgressState::Uncertain;
}

} // namespace

// The host rewrote sms.txt after a run of the same message was cut short:
// whom that run sent to is not sent again, whoever it may have served is
// settled before being sent, wherever this run's sms.db3 is. Listing by
// listing: one send of the old batch covers one listing of the phone here.
void TResumeSession::SettleAside(const TProgressAside& aside, int64_t now) {
  FKnown.startedAt = aside.startedAt;
  std::map<std::string, std::deque<TProgressState>> sent;
  std::map<std::string, std::deque<int64_t>> open; // when each listing's request may have gone out
  std::map<std::string, std::size_t> refused, named;
  for (const TAsideRecipient& r : aside.recipients) ++named[r.phone];
  if (!aside.allOpen) {
    for (const TAsideRecipient& r : aside.recipients) {
      if (CountsAsSent(r.state)) {
        sent[r.phone].push_back(r.state);
        // Its latest entry must be its own send, not another listing's.
        const bool once = named[r.phone] == 1;
        if (once && r.begunAt > 0 && r.at >= r.begunAt && (!FAsideWitness || r.begunAt > FAsideWitness->begunAt))
          FAsideWitness = std::make_unique<TRecordWitness>(TRecordWitness{r.phone, r.begunAt, r.at});
      } else if (MayHaveGone(r.state)) {
        open[r.phone].push_back(r.begunAt > 0 ? r.begunAt : aside.startedAt);
      } else if (r.state == TProgressState::Refused || r.state == TProgressState::Failed) {
        ++refused[r.phone];
      }
    }
  }
  for (std::size_t k = 0; k < FPhones.size(); ++k) {
    const std::string& phone = FPhones[k];
    if (auto it = sent.find(phone); it != sent.end() && !it->second.empty()) {
      FKnown.states[k] = it->second.front(); // its own outcome, shown as done before
      it->second.pop_front();
      continue;
    }
    bool settle = aside.allOpen;
    int64_t markedAt = aside.startedAt;
    if (auto it = open.find(phone); !settle && it != open.end() && !it->second.empty()) {
      // Its own request's time: the witness's lag is counted from there.
      markedAt = it->second.front();
      it->second.pop_front();
      settle = true;
    }
    if (auto it = refused.find(phone); !settle && it != refused.end() && it->second > 0) {
      --it->second; // its row is the refusal's: sent again
      continue;
    }
    if (settle || FSettler.HasLocalRow(phone, aside.startedAt, now)) {
      FKnown.states[k] = TProgressState::Sending;
      FKnown.markedAt[k] = markedAt;
    }
  }
}

// The batch the host replaced leaves a trace of everyone it did not serve:
// never sent, or maybe sent. Of the same message, a listing of the phone in
// this batch takes care of it (it gets its own outcome here).
void TResumeSession::ReportReplaced(const TProgressAside& aside) {
  std::map<std::string, std::size_t> listed;
  if (aside.sameMessage)
    for (const std::string& phone : FPhones) ++listed[phone];
  // Sends of the old batch count against this batch's listings first.
  for (const TAsideRecipient& r : aside.recipients)
    if (CountsAsSent(r.state))
      if (auto it = listed.find(r.phone); it != listed.end() && it->second > 0) --it->second;
  std::vector<std::string> left;
  for (const TAsideRecipient& r : aside.recipients) {
    if (IsFinalProgressState(r.state) || FOptions.replacedJournalled.count(r.phone)) continue;
    if (auto it = listed.find(r.phone); it != listed.end() && it->second > 0) {
      --it->second;
      continue;
    }
    left.push_back(r.phone);
  }
  // A record of an earlier build names no recipient its run never reached;
  // this batch's listings not matched above may be them.
  std::size_t unmatched = 0;
  for (const auto& [phone, n] : listed) unmatched += n;
  const std::size_t unnamed = aside.count > aside.recipients.size() ? aside.count - aside.recipients.size() : 0;
  const std::size_t unnamedLeft = unnamed > unmatched ? unnamed - unmatched : 0;
  if (left.empty() && unnamedLeft == 0) return;
  std::string count =
      "被替换的批次有" + std::to_string(left.size() + unnamedLeft) + "个号码没有发送或没有确认, 本批次不再发送它们";
  if (unnamedLeft) count += "(其中" + std::to_string(unnamedLeft) + "个从未发送, 进度记录没有记下号码)";
  FView.AddNoticeLine(count);
  TryWriteJournal("续发: " + count);
  for (const std::string& phone : left) {
    FView.AddNoticeLine("未发送:" + phone + " 已被新批次替换");
    TryWriteJournal("发送短信: (未发送) 已被新批次替换 " + phone);
  }
}

std::size_t TResumeSession::PriorSends(std::size_t index, bool withRowOnly) const {
  std::size_t count = 0;
  for (std::size_t k = 0; k < FPhones.size(); ++k) {
    if (k == index || FPhones[k] != FPhones[index]) continue;
    const TProgressState state = FKnown.states[k];
    if (state == TProgressState::Accepted || state == TProgressState::Settled ||
        (!withRowOnly && state == TProgressState::SentNotRecorded))
      ++count;
  }
  return count;
}

std::optional<std::size_t> TResumeSession::WitnessOf(std::size_t index) const {
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < FPhones.size(); ++k) {
    if (k == index || FPhones[k] == FPhones[index] || k >= FKnown.begunAt.size() || k >= FKnown.doneAt.size()) continue;
    // The gateway took its send: accepted, or found sent.
    const TProgressState state = FKnown.states[k];
    if (state != TProgressState::Accepted && state != TProgressState::SentNotRecorded &&
        state != TProgressState::Settled)
      continue;
    const int64_t b = FKnown.begunAt[k], d = FKnown.doneAt[k];
    if (b == 0 || d < b) continue;
    // Its latest entry must be its own send, not another listing's.
    if (std::count(FPhones.begin(), FPhones.end(), FPhones[k]) > 1) continue;
    // The one whose request went out last: its lag is the shortest wait.
    if (!best || b > FKnown.begunAt[*best]) best = k;
  }
  return best;
}

void TResumeSession::KeepTimes(std::size_t index, int64_t begunAt, int64_t doneAt) {
  if (FKnown.begunAt.size() < FPhones.size()) FKnown.begunAt.resize(FPhones.size(), 0);
  if (FKnown.doneAt.size() < FPhones.size()) FKnown.doneAt.resize(FPhones.size(), 0);
  if (begunAt) FKnown.begunAt[index] = begunAt;
  if (doneAt) FKnown.doneAt[index] = doneAt;
}

TResumeSession::~TResumeSession() = default;

std::optional<TRecipientOutcome> TResumeSession::Recorded(std::size_t index) const {
  TRecipientOutcome outcome{FPhones[index], TRecipientResult::Accepted, {}, TOutcomeSource::Skipped};
  switch (FKnown.states[index]) {
    case TProgressState::Accepted:
    case TProgressState::Settled: outcome.detail = "上次已发送"; return outcome;
    case TProgressState::SentEarlier:
      outcome.source = TOutcomeSource::SentEarlier;
      outcome.detail = "24小时内已发送过相同内容, 按选择跳过";
      return outcome;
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
    default: return std::nullopt;
  }
}

std::optional<TRecipientOutcome> TResumeSession::KeptOnStop(std::size_t index) const {
  if (auto done = Recorded(index)) return done;
  const TProgressState state = FKnown.states[index];
  if (state != TProgressState::Sending && state != TProgressState::Uncertain) return std::nullopt;
  return TRecipientOutcome{FPhones[index], TRecipientResult::Uncertain, "上次可能已发送, 停止前没有核实",
                           TOutcomeSource::NotSettled};
}

// A send the gateway took whose row was lost (a full disk): its row and its
// journal line are written now, then the record says so, so that it is
// written once. A run killed between the row and that note left the row,
// which is found and not written again. Still unwritable: left as it was.
TRecipientOutcome TResumeSession::RecordLate(std::size_t index) {
  const std::string& phone = FPhones[index];
  TRecipientOutcome outcome{phone, TRecipientResult::SentNotRecorded, "上次已发送, 未记录", TOutcomeSource::Skipped};
  const int64_t now = NowUnixMs();
  const TDateTime nowLocal = NowLocal();
  const TDateTime since = nowLocal - double(now - FKnown.startedAt + kLocalRowSlackMs) / kMsPerDay;
  bool found = false;
  if (const auto rows = FStore.GetSMSLogs(since, nowLocal + 1, phone)) {
    for (const TSQLSMSLog& row : *rows) {
      if (row.phone != phone || row.content != FContent || row.state != "OK" || !row.msg.starts_with(kLateRowLabel) ||
          !FLateRows.insert(row.ID).second)
        continue;
      found = true;
      break;
    }
  }
  if (!found) {
    auto row = std::make_unique<TSQLSMSLog>();
    row->phone = phone;
    row->content = FContent;
    row->datetime = nowLocal;
    row->state = "OK";
    row->msg = std::string(kLateRowLabel) + "网关已接受, 当时发送记录无法写入sms.db3";
    if (FStore.AddSendSMSMessage(std::move(row)) != kStoreWritten) {
      outcome.detail += ", 补记仍无法写入sms.db3";
      FView.AddResultLine("已发送未记录:" + phone + " " + outcome.detail);
      return outcome;
    }
    if (const auto rows = FStore.GetSMSLogs(nowLocal - double(kLocalRowSlackMs) / kMsPerDay, NowLocal() + 1, phone))
      for (const TSQLSMSLog& row : *rows)
        if (row.phone == phone && row.content == FContent && row.msg.starts_with(kLateRowLabel) &&
            FLateRows.insert(row.ID).second)
          break;
    FSettler.ClaimRowJustWritten(phone, now); // it speaks for this listing only
  }
  FKnown.states[index] = TProgressState::Accepted;
  FLog->Outcome(index, phone, TProgressState::Accepted, now);
  TryWriteJournal("发送短信: (成功) " + phone);
  outcome.result = TRecipientResult::Accepted;
  outcome.detail = "上次已发送, 本次补记发送记录";
  return outcome;
}

std::optional<TRecipientOutcome> TResumeSession::Before(std::size_t index) {
  if (FKnown.states[index] == TProgressState::SentNotRecorded) return RecordLate(index);
  if (auto done = Recorded(index)) return done;
  const std::string& phone = FPhones[index];
  const TProgressState known = FKnown.states[index];
  TRecipientOutcome outcome{phone, TRecipientResult::Accepted, {}, TOutcomeSource::Skipped};
  switch (known) {
    case TProgressState::Accepted:
    case TProgressState::Settled:
    case TProgressState::SentEarlier:
    case TProgressState::SentNotRecorded:
    case TProgressState::Refused:
    case TProgressState::Failed: break; // answered above
    case TProgressState::Sending:
    case TProgressState::Uncertain: {
      const int64_t now = NowUnixMs();
      std::optional<TRecordWitness> witness;
      if (const auto w = WitnessOf(index))
        witness = TRecordWitness{FPhones[*w], FKnown.begunAt[*w], FKnown.doneAt[*w]};
      else if (FAsideWitness && FAsideWitness->phone != phone)
        witness = *FAsideWitness;
      const TSettlement s = FSettler.Settle(phone, FKnown.markedAt[index], now, PriorSends(index, true),
                                            PriorSends(index, false), FKnown.startedAt, witness ? &*witness : nullptr);
      outcome.source = TOutcomeSource::Settled;
      outcome.detail = s.detail;
      const bool found = s.verdict == TSettleVerdict::Sent || s.verdict == TSettleVerdict::Refused;
      if (found && index == FProbe) {
        // It went out after the record's last line: so may the next one have.
        FProbe = index + 1;
        if (FProbe < FPhones.size() && FKnown.states[FProbe] == TProgressState::NeverStarted) {
          FKnown.states[FProbe] = TProgressState::Sending;
          FKnown.markedAt[FProbe] = FKnown.markedAt[index];
        }
      }
      if (s.verdict == TSettleVerdict::Sent) {
        // Its request went out no earlier than its mark: it can vouch for
        // the record when a later recipient is settled.
        KeepTimes(index, FKnown.markedAt[index], NowUnixMs());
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
          } else {
            FSettler.ClaimRowJustWritten(phone, now); // it speaks for this listing only
          }
          TryWriteJournal("发送短信: (网关记录核实, 已发送) " + phone);
        }
        FKnown.states[index] = ProgressStateOf(outcome);
        FLog->Outcome(index, phone, FKnown.states[index], now);
        return outcome;
      }
      if (s.verdict == TSettleVerdict::Refused) {
        outcome.result = TRecipientResult::Refused;
        FKnown.states[index] = TProgressState::Refused;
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
  const int64_t now = NowUnixMs();
  if (index >= FMarkedEnd) {
    const std::size_t end = std::min(FPhones.size(), index + FOptions.markAhead);
    FLog->Mark(index, end - 1, now);
    FMarkedEnd = end;
  }
  FLog->Begin(index, phone, now);
  KeepTimes(index, now, 0);
  return std::nullopt;
}

void TResumeSession::After(std::size_t index, const TRecipientOutcome& outcome) {
  FKnown.states[index] = ProgressStateOf(outcome);
  KeepTimes(index, 0, NowUnixMs());
  FLog->Outcome(index, FPhones[index], FKnown.states[index], NowUnixMs());
}

void TResumeSession::Finish(const std::vector<TRecipientOutcome>& outcomes) {
  const bool open =
      outcomes.size() < FPhones.size() || std::any_of(outcomes.begin(), outcomes.end(), [](const TRecipientOutcome& o) {
        // A send without its row is kept for the next run to record.
        return o.result == TRecipientResult::Uncertain || o.result == TRecipientResult::Stopped ||
               o.result == TRecipientResult::SentNotRecorded;
      });
  FLog->Close(!open);
}

} // namespace plovex
