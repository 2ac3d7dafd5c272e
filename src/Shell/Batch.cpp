#include "Shell/Batch.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "DB/SQLLite.h"
#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"
#include "Platform/Unicode.h"
#include "Service/SendMessage.h"
#include "Service/StaffText.h"
#include "Shell/Journal.h"
#include "Shell/SentMemory.h"
#include "Shell/ShellView.h"

#include <optional>
#include <set>

namespace plovex {

namespace {

constexpr char kNoAccount[] = "短信账号未配置";
constexpr char kJournalOk[] = "发送短信: (成功) ";
constexpr char kJournalFailed[] = "发送短信: (失败) ";
constexpr char kJournalNotRecorded[] = "发送短信: (已发送, 未记录) ";
constexpr char kJournalUncertain[] = "发送短信: (可能已发送) ";
constexpr char kJournalSkipped[] = "发送短信: (跳过) ";
constexpr char kResultFailed[] = "发送失败:";
constexpr char kResultNotRecorded[] = "已发送未记录:";
constexpr char kResultUncertain[] = "可能已发送:";
constexpr char kStoppedText[] = "已停止";
constexpr char kRowsLostText[] = "发送记录无法写入sms.db3(磁盘已满、文件只读或被其他程序长时间占用)";
constexpr char kRowsLostHelp[] =
    "请腾出磁盘空间, 检查sms.db3是否只读或被其他程序打开, 然后再发送本批次: 已发送的号码不会重发, 未记录的会补记。";

// The first `limit` characters (code points) of a UTF-8 text.
std::string_view FirstChars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i);
  }
  return text;
}

// The gateway's message may already end with the phone ("手机号码格式不正确:
// 138…"): then the lines name it once, still first in the result line and
// last in the journal line, where readers look for it.
bool EndsWithPhone(const std::string& message, const std::string& phone) {
  if (phone.empty() || message.size() <= phone.size() ||
      message.compare(message.size() - phone.size(), phone.size(), phone) != 0)
    return false;
  const char before = message[message.size() - phone.size() - 1];
  return before == ' ' || before == ':';
}

// A recipient that was not accepted leaves a result line and a journal line.
// The result line comes first: if the journal cannot be written either, the
// window still shows what happened.
void RecordOutcomeLines(IShellView& view, const char* resultPrefix, const char* journalPrefix, const std::string& phone,
                        const std::string& message) {
  if (EndsWithPhone(message, phone)) {
    const std::string head = message.substr(0, message.size() - phone.size());
    std::string why = head;
    while (!why.empty() && (why.back() == ' ' || why.back() == ':')) why.pop_back();
    view.AddResultLine(resultPrefix + phone + (why.empty() ? "" : " " + why));
    // The journal's phone stands after a blank, where its readers split it off.
    TryWriteJournal(journalPrefix + (head.back() == ' ' ? message : head + " " + phone));
    return;
  }
  view.AddResultLine(resultPrefix + phone + " " + message);
  TryWriteJournal(journalPrefix + message + " " + phone);
}

// The program folder's memory for one batch. Without it the guard sees only
// this folder's sms.db3; a send it cannot note still has its row and its
// progress mark. Either is said once, where staff look.
class TBatchMemory {
public:
  TBatchMemory(IShellView& view, const std::string& content) : FView(view), FKey(MessageKey(content)) {
    try {
      FMemory = TSentMemory::OpenExisting(SentMemoryPath(), NowUnixMs());
    } catch (const std::exception& e) {
      Say(e.what());
    }
  }
  TSentMemory* Get() const { return FMemory.get(); }
  void Note(const std::string& phone) {
    try {
      // Made with the first send: a batch that sends nothing leaves none.
      if (!FMemory && !FSaid) FMemory = std::make_unique<TSentMemory>(SentMemoryPath(), NowUnixMs());
      if (!FMemory) return;
      FMemory->Record(FKey, phone, NowUnixMs());
    } catch (const std::exception& e) {
      Say(e.what());
    }
  }
  void Say(const std::string& why) {
    if (FSaid) return;
    FSaid = true;
    const std::string line = "发送短信: " + why + ", 重发保护只能查看本文件夹的sms.db3和进度记录";
    FView.AddResultLine(line);
    TryWriteJournal(line);
  }

private:
  IShellView& FView;
  std::string FKey;
  std::unique_ptr<TSentMemory> FMemory;
  bool FSaid = false;
};

// A listing that got the message, or may have: a later listing of its
// phone would be a second message.
bool Served(const TRecipientOutcome& outcome) {
  return outcome.result == TRecipientResult::Accepted || outcome.result == TRecipientResult::SentNotRecorded ||
         outcome.result == TRecipientResult::Uncertain;
}

// Ends the view's batch display however SendBatch is left.
class BatchDisplay {
public:
  BatchDisplay(IShellView& view, std::size_t total) : FView(view) { FView.BatchStarted(total); }
  ~BatchDisplay() { FView.BatchFinished(); }
  BatchDisplay(const BatchDisplay&) = delete;
  BatchDisplay& operator=(const BatchDisplay&) = delete;

private:
  IShellView& FView;
};

// One recipient: the send, its row and its lines.
// unreadable: an answer came that could not be read (not: no answer).
// rowLost: its row could not be written to sms.db3 (a full disk, a read-only
// or long-locked file): the next sends would have none either.
TRecipientOutcome SendOne(IShellView& view, ISendMessage& service, TSMSSqlLite& store, TSMSMessage& message,
                          const std::string& phone, std::size_t n, bool& unreadable, bool& rowLost) {
  unreadable = false;
  rowLost = false;
  message.PhoneNum = phone;
  TRecipientOutcome outcome{phone, TRecipientResult::Failed, {}};
  try {
    TJsonValue answer;
    if (service.Send(message, answer)) {
      outcome.detail = SendOutcomeText(answer);
      std::unique_ptr<TSQLSMSLog> row;
      std::string whyNoRow;
      try {
        row = TSQLSMSLog::GenBySMSMessage(message, "OK", "正常", answer);
      } catch (const std::exception& e) {
        whyNoRow = StaffErrorText(e.what());
      }
      if (!row) {
        // Status OK with a message: the gateway said why it did not send.
        std::optional<std::string> refusal;
        bool readable = true;
        try {
          refusal = GatewayRefusalMessage(answer);
        } catch (const std::exception&) {
          readable = false;
        }
        if (refusal) {
          outcome.result = TRecipientResult::Refused;
          outcome.detail = *refusal;
          RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, *refusal);
        } else if (!readable || !answer.IsAssigned() || !FindMemberIgnoringCase(answer.Json(), "message")) {
          // Something answered 200 without the gateway's answer shape (which
          // always has a message): it cannot be told whether the gateway
          // took the message.
          outcome.result = TRecipientResult::Uncertain;
          unreadable = true;
          outcome.detail = "网关应答无法识别, 无法确定是否已发出, 请先查看发送记录再决定是否重发(" + whyNoRow + ")";
          RecordOutcomeLines(view, kResultUncertain, kJournalUncertain, phone, outcome.detail);
        } else {
          outcome.result = TRecipientResult::SentNotRecorded;
          outcome.detail = "发送记录无法生成(" + whyNoRow + ")";
          RecordOutcomeLines(view, kResultNotRecorded, kJournalNotRecorded, phone, outcome.detail);
        }
        return outcome;
      }
      const int status = store.AddSendSMSMessage(std::move(row));
      if (status != kStoreWritten) {
        rowLost = true;
        outcome.result = TRecipientResult::SentNotRecorded;
        outcome.detail = "发送记录写入sms.db3失败(" + std::to_string(status) + ")";
        RecordOutcomeLines(view, kResultNotRecorded, kJournalNotRecorded, phone, outcome.detail);
        return outcome;
      }
      outcome.result = TRecipientResult::Accepted;
      try {
        WriteJournal(kJournalOk + phone);
      } catch (const EInOutError& e) {
        view.AddResultLine("已发送:" + phone + " 但" + e.what());
      }
      return outcome;
    }
    if (service.NoSuchAddress()) {
      // Nobody there refused the recipient: a setting to put right, said
      // as every address that reaches no gateway begins.
      outcome.result = TRecipientResult::Failed;
      outcome.detail = std::string("网关地址无效: ") + kNoSuchGatewayAddressText;
      RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, outcome.detail);
      return outcome;
    }
    outcome.result = TRecipientResult::Refused;
    outcome.detail = SendOutcomeText(answer);
    const int status = store.AddSendSMSMessage(TSQLSMSLog::GenBySMSMessage(message, "FAIL", "处理失败", answer));
    view.AddResultLine(kResultFailed + outcome.detail);
    if (status != kStoreWritten) {
      // The refusal stands (nothing went out), but the next row would be
      // lost as well.
      rowLost = true;
      view.AddResultLine(kResultFailed + phone + " 发送记录写入sms.db3失败(" + std::to_string(status) + ")");
    }
    TryWriteJournal(kJournalFailed + std::string("类型转换失败 ") + phone);
  } catch (const EPlovexHTTPException& e) {
    // The gateway's own error answer: it did not send.
    outcome.result = TRecipientResult::Refused;
    outcome.detail = StaffErrorText(e.what());
    if (n == 1) {
      ShowUserMessage(outcome.detail);
      TryWriteJournal(kJournalFailed + outcome.detail);
    } else {
      RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, outcome.detail);
    }
  } catch (const ERESTException& e) {
    outcome.detail = e.what();
    if (e.Status() >= 500) {
      // The gateway's own failure, or a proxy's (502, 503, 504) after the
      // gateway took the message: either way it may have been sent.
      outcome.result = TRecipientResult::Uncertain;
      unreadable = true;
      outcome.detail = "短信网关应答出错(HTTP " + std::to_string(e.Status()) + "), 无法确定是否已发出";
      RecordOutcomeLines(view, kResultUncertain, kJournalUncertain, phone, outcome.detail);
    } else if (e.AnswerLost()) {
      outcome.result = TRecipientResult::Uncertain;
      RecordOutcomeLines(view, kResultUncertain, kJournalUncertain, phone, outcome.detail);
    } else {
      outcome.result = TRecipientResult::Failed;
      RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, outcome.detail);
    }
  } catch (const std::exception& e) {
    outcome.result = TRecipientResult::Failed;
    outcome.detail = StaffErrorText(e.what());
    RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, outcome.detail);
  }
  return outcome;
}

void Count(TBatchSummary& summary, const TRecipientOutcome& outcome) {
  switch (outcome.source) {
    case TOutcomeSource::SentNow:
      if (outcome.result != TRecipientResult::Stopped) ++summary.sentNow;
      break;
    case TOutcomeSource::Skipped: ++summary.skipped; break;
    case TOutcomeSource::Settled: ++summary.settled; break;
    case TOutcomeSource::NotSettled: break;
    case TOutcomeSource::SentEarlier: ++summary.sentEarlier; break;
  }
  switch (outcome.result) {
    case TRecipientResult::Accepted: ++summary.accepted; break;
    case TRecipientResult::Refused: ++summary.refused; break;
    case TRecipientResult::Failed: ++summary.failed; break;
    case TRecipientResult::SentNotRecorded: ++summary.sentNotRecorded; break;
    case TRecipientResult::Uncertain: ++summary.uncertain; break;
    case TRecipientResult::Stopped: ++summary.stopped; break;
  }
}

} // namespace

std::vector<std::string> RecipientList(std::string_view phoneText) {
  std::vector<std::string> list;
  std::size_t i = 0;
  while (i < phoneText.size()) {
    const std::size_t end = phoneText.find_first_of("\r\n", i);
    const std::string_view line = phoneText.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos)
      i = phoneText.size();
    else
      i = end + (phoneText.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    AppendLineRecipients(line, list);
  }
  return list;
}

void AppendLineRecipients(std::string_view line, std::vector<std::string>& list) {
  line = FirstChars(line, kMaxPhoneLineChars);
  std::size_t sep;
  while ((sep = line.find(';')) != std::string_view::npos) {
    list.emplace_back(line.substr(0, sep));
    line.remove_prefix(sep + 1);
  }
  list.emplace_back(line);
}

std::chrono::milliseconds ConfiguredRepeatGuard() { return std::chrono::hours(RepeatGuardHours(DefaultConfigPath())); }

int BatchExitCode(const TBatchSummary& summary) {
  if (summary.notSent) return kBatchNotSent;
  return summary.accepted == summary.total ? kBatchAllAccepted : kBatchSomeFailed;
}

std::string BatchSummaryLine(const TBatchSummary& summary) {
  // Those skipped as sent within a day are named apart: this run did not send them.
  std::string line = "完成: 成功 " + std::to_string(summary.accepted - summary.sentEarlier) + ", 拒绝 " +
                     std::to_string(summary.refused) + ", 失败 " + std::to_string(summary.failed);
  if (summary.sentNotRecorded) line += ", 已发送未记录 " + std::to_string(summary.sentNotRecorded);
  if (summary.uncertain) line += ", 可能已发送 " + std::to_string(summary.uncertain);
  if (summary.stopped) line += ", 已停止 " + std::to_string(summary.stopped);
  if (summary.sentEarlier) line += ", 跳过已发送 " + std::to_string(summary.sentEarlier);
  const long long tenths = (summary.elapsed.count() + 50) / 100;
  line += ", 用时 " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "秒";
  return line;
}

std::string ResumeSummaryLine(const TBatchSummary& summary) {
  return "续发: 本次发送 " + std::to_string(summary.sentNow) + ", 上次已完成 " + std::to_string(summary.skipped) +
         ", 核实 " + std::to_string(summary.settled) + ", 仍不确定 " + std::to_string(summary.uncertain);
}

std::vector<std::string> RetryRecipients(const TBatchSummary& summary, bool withUncertain) {
  std::vector<std::string> phones;
  for (const TRecipientOutcome& outcome : summary.outcomes) {
    switch (outcome.result) {
      case TRecipientResult::Refused:
      case TRecipientResult::Failed:
      case TRecipientResult::Stopped: phones.push_back(outcome.phone); break;
      case TRecipientResult::Uncertain:
        if (withUncertain) phones.push_back(outcome.phone);
        break;
      case TRecipientResult::Accepted:
      case TRecipientResult::SentNotRecorded: break;
    }
  }
  return phones;
}

std::string RecipientLinesText(const std::vector<std::string>& recipients) {
  std::string text;
  for (const std::string& phone : recipients) text += phone + "\r\n";
  return text;
}

TBatchSummary SendBatch(IShellView& view, const TBatchOptions& options) {
  TBatchSummary summary;
  const TSMSConfig cfg = GetSMSConfig();
  // Settings read only in part could send with the wrong account, template
  // or address: nobody is tried until the file is mended.
  if (const std::string& problem = SMSConfigProblem(); !problem.empty()) {
    ShowUserMessage(problem + "\n没有发送任何短信");
    std::string line = problem;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    WriteJournal(kJournalFailed + line);
    summary.notSent = true;
    return summary;
  }
  if (cfg.account.username.empty()) {
    ShowUserMessage(kNoAccount);
    WriteJournal(std::string(kJournalFailed) + kNoAccount);
    summary.notSent = true;
    return summary;
  }
  view.ClearResult();

  // A send that cannot be recorded would be lost: without the store nothing
  // goes out. A cause that has gone since the last attempt no longer stops it.
  TSMSSqlLite* store = EnsureSMSLogStore();
  if (!store) {
    const std::string why = SMSLogStoreError().empty() ? "发送日志sms.db3未打开" : SMSLogStoreError();
    view.AddResultLine(kJournalFailed + why);
    WriteJournal(kJournalFailed + why);
    summary.notSent = true;
    return summary;
  }

  TSMSMessage message;
  message.Content = view.MessageText();
  const std::vector<std::string> recipients = RecipientList(view.PhoneText());
  const std::size_t n = recipients.size();
  summary.total = n;
  if (n == 0) return summary;
  const auto started = std::chrono::steady_clock::now();

  std::unique_ptr<TResumeSession> resume;
  if (options.resume) {
    try {
      resume =
          std::make_unique<TResumeSession>(*options.resume, view, *store, message.Content, recipients, options.limits);
    } catch (const std::exception& e) {
      // Without a record it can trust, a resumed run sends nothing.
      view.AddResultLine(kJournalFailed + std::string(e.what()));
      WriteJournal(kJournalFailed + std::string(e.what()));
      summary.notSent = true;
      return summary;
    }
    summary.resumed = resume->TookUp();
  }
  // Made only when there is someone to send to: an empty batch, which the
  // host software may start often, then never loads the TLS stack.
  const std::shared_ptr<ISendMessage> service = CreateSendMessage(options.limits);

  TBatchMemory memory(view, message.Content);
  std::set<std::string> sentEarlier;
  const long long guardHours = std::chrono::duration_cast<std::chrono::hours>(options.repeatGuard).count();
  if (options.repeatGuard.count() > 0) {
    const int64_t now = NowUnixMs();
    const int64_t since = now - options.repeatGuard.count();
    try {
      sentEarlier = AcceptedEarlier(memory.Get(), store, message.Content, recipients, since, now);
    } catch (const std::exception& e) {
      memory.Say(e.what());
      sentEarlier = AcceptedEarlier(nullptr, store, message.Content, recipients, since, now);
    }
  }
  const std::string skippedText =
      std::to_string(guardHours > 0 ? guardHours : kRepeatGuardDefaultHours) + "小时内已发送相同内容";
  std::set<std::string> served; // by an earlier listing of this batch

  summary.outcomes.reserve(n);
  {
    BatchDisplay display(view, n);
    bool stopping = false;
    std::optional<std::string> accountRefused; // the gateway's words
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& phone = recipients[k];
      stopping = stopping || view.StopRequested();
      std::optional<TRecipientOutcome> earlier;
      // Stopped or not, what an earlier run did (or may have done) stays as
      // it was: a message the gateway took is never called 已停止, nor sent
      // again by a retry or the next run without being settled first.
      if (resume && stopping) {
        earlier = resume->KeptOnStop(k);
        if (earlier && earlier->result == TRecipientResult::Uncertain)
          RecordOutcomeLines(view, kResultUncertain, kJournalUncertain, phone, earlier->detail);
      }
      if (!stopping) {
        // What the record holds as done stays (Before gives it, writing a
        // lost row first); only the rest meet the guard.
        const bool done = resume && resume->Recorded(k);
        if (!done && (sentEarlier.count(phone) || (options.skipRepeatListings && served.count(phone)))) {
          earlier = TRecipientOutcome{phone, TRecipientResult::Accepted, skippedText, TOutcomeSource::SentEarlier};
          TryWriteJournal(kJournalSkipped + skippedText + " " + phone);
        }
      }
      if (resume && !stopping && !earlier) {
        try {
          earlier = resume->Before(k);
        } catch (const EProgressWriteError& e) {
          // A send that could not be marked would be lost to a later resume.
          view.AddResultLine(kJournalFailed + std::string(e.what()));
          TryWriteJournal(kJournalFailed + std::string(e.what()));
          stopping = true;
        }
      }
      TRecipientOutcome outcome;
      if (earlier) {
        outcome = std::move(*earlier);
      } else if (stopping) {
        outcome = {phone, TRecipientResult::Stopped, kStoppedText};
        RecordOutcomeLines(view, kResultFailed, kJournalFailed, phone, kStoppedText);
      } else {
        bool unreadable = false;
        bool rowLost = false;
        outcome = SendOne(view, *service, *store, message, phone, n, unreadable, rowLost);
        if (unreadable) ++summary.unreadable;
        if (rowLost) {
          // Sending on would leave sends without a row: the batch stops here,
          // its record kept for the next run to take up.
          summary.rowsLost = true;
          stopping = true;
        }
        if (service->AccountRefused()) {
          // A wrong password refuses everyone alike: the others are kept
          // for when the account is put right.
          accountRefused = outcome.detail;
          stopping = true;
        }
      }
      // Noted before the next send; one this run settled as sent too.
      if ((outcome.source == TOutcomeSource::SentNow || outcome.source == TOutcomeSource::Settled) &&
          (outcome.result == TRecipientResult::Accepted || outcome.result == TRecipientResult::SentNotRecorded))
        memory.Note(phone);
      if (Served(outcome)) served.insert(phone);
      if (resume && !earlier) {
        // Never sent: a later resume takes it up with the others.
        TRecipientOutcome record = outcome;
        if (accountRefused && record.source == TOutcomeSource::SentNow && record.result == TRecipientResult::Refused)
          record.result = TRecipientResult::Stopped;
        resume->After(k, record);
      }
      Count(summary, outcome);
      view.RecipientDone(k, n, outcome);
      const bool sent = outcome.source == TOutcomeSource::SentNow && !stopping;
      summary.outcomes.push_back(std::move(outcome));
      if (sent) view.Pause(options.pause);
    }
    if (accountRefused && summary.stopped > 0) {
      const std::string why = "网关拒绝了短信账号" + (accountRefused->empty() ? "" : "(" + *accountRefused + ")") +
                              ", 其余 " + std::to_string(summary.stopped) +
                              " 个号码已停止, 没有发送。请在「账号设置」中检查账号和密码后重发。";
      view.AddResultLine(why);
      TryWriteJournal("发送短信: " + why);
    }
    if (summary.rowsLost) {
      const std::string why =
          std::string(kRowsLostText) +
          (summary.stopped ? ", 其余 " + std::to_string(summary.stopped) + " 个号码已停止, 没有发送。" : "。") +
          kRowsLostHelp;
      view.AddResultLine(why);
      TryWriteJournal("发送短信: " + why);
    }
  }
  if (resume) resume->Finish(summary.outcomes);
  summary.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  view.AddSummaryLine(BatchSummaryLine(summary));
  if (summary.resumed) view.AddSummaryLine(ResumeSummaryLine(summary));
  return summary;
}

} // namespace plovex
