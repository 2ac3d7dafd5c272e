#include "Shell/Batch.h"

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"
#include "DB/SQLLite.h"
#include "HTTP/SmsHttp.h"
#include "Platform/Unicode.h"
#include "Service/SendMessage.h"
#include "Shell/Journal.h"
#include "Shell/ShellView.h"

namespace plovex {

namespace {

constexpr char kNoAccount[] = "短信账号未配置";
constexpr char kJournalOk[] = "发送短信: (成功) ";
constexpr char kJournalFailed[] = "发送短信: (失败) ";
constexpr char kResultFailed[] = "发送失败:";

// A row the store could not keep: the send happened, its record did not.
class EStoreWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The first `limit` characters (code points) of a UTF-8 text.
std::string_view FirstChars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i);
  }
  return text;
}

void StoreRow(TSMSSqlLite& store, std::unique_ptr<TSQLSMSLog> row, const std::string& whatHappened) {
  const int status = store.AddSendSMSMessage(std::move(row));
  if (status != kStoreWritten)
    throw EStoreWriteError(whatHappened + ", 但发送记录写入sms.db3失败(" + std::to_string(status) + ")");
}

// A recipient that failed leaves a result line and a journal line. The result
// line comes first: if the journal cannot be written either, the window
// still shows the failure.
void RecordFailure(IShellView& view, const std::string& phone, const std::string& message) {
  view.AddResultLine(kResultFailed + phone + " " + message);
  try {
    WriteJournal(kJournalFailed + message + " " + phone);
  } catch (const EInOutError&) {
  }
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

int BatchExitCode(const TBatchSummary& summary) {
  if (summary.stopped) return kBatchNotSent;
  return summary.refused + summary.failed > 0 ? kBatchSomeFailed : kBatchAllAccepted;
}

TBatchSummary SendBatch(IShellView& view, const TBatchOptions& options) {
  TBatchSummary summary;
  const TSMSConfig cfg = GetSMSConfig();
  if (cfg.account.username.empty()) {
    ShowUserMessage(kNoAccount);
    WriteJournal(std::string(kJournalFailed) + kNoAccount);
    summary.stopped = true;
    return summary;
  }
  view.ClearResult();

  // A send that cannot be recorded would be lost: without the store nothing goes out.
  TSMSSqlLite* store = SMSLogStore();
  if (!store) {
    const std::string why = SMSLogStoreError().empty() ? "发送日志sms.db3未打开" : SMSLogStoreError();
    view.AddResultLine(kJournalFailed + why);
    WriteJournal(kJournalFailed + why);
    summary.stopped = true;
    return summary;
  }

  TSMSMessage message;
  message.Content = view.MessageText();
  const std::vector<std::string> recipients = RecipientList(view.PhoneText());
  const std::size_t n = recipients.size();
  summary.total = n;
  if (n == 0) return summary;
  // Made only when there is someone to send to: an empty batch, which the
  // host software may start often, then never loads the TLS stack.
  const std::shared_ptr<ISendMessage> service = CreateSendMessage(options.limits);

  BatchDisplay display(view, n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& phone = recipients[k];
    message.PhoneNum = phone;
    TRecipientOutcome outcome{phone, TRecipientResult::Failed, {}};
    try {
      TJsonValue answer;
      if (service->Send(message, answer)) {
        outcome.detail = SendOutcomeText(answer);
        StoreRow(*store, TSQLSMSLog::GenBySMSMessage(message, "OK", "正常", answer), "短信已发送");
        WriteJournal(kJournalOk + phone);
        outcome.result = TRecipientResult::Accepted;
      } else {
        outcome.detail = SendOutcomeText(answer);
        StoreRow(*store, TSQLSMSLog::GenBySMSMessage(message, "FAIL", "处理失败", answer),
                 "网关拒绝发送(" + outcome.detail + ")");
        view.AddResultLine(kResultFailed + outcome.detail);
        WriteJournal(kJournalFailed + std::string("类型转换失败 ") + phone);
        outcome.result = TRecipientResult::Refused;
      }
    } catch (const EPlovexHTTPException& e) {
      outcome.result = TRecipientResult::Failed;
      outcome.detail = e.what();
      if (n == 1) {
        ShowUserMessage(e.what());
        WriteJournal(kJournalFailed + outcome.detail);
      } else {
        RecordFailure(view, phone, outcome.detail);
      }
    } catch (const std::exception& e) {
      outcome.result = TRecipientResult::Failed;
      outcome.detail = e.what();
      RecordFailure(view, phone, outcome.detail);
    }
    switch (outcome.result) {
      case TRecipientResult::Accepted: ++summary.accepted; break;
      case TRecipientResult::Refused: ++summary.refused; break;
      case TRecipientResult::Failed: ++summary.failed; break;
    }
    view.RecipientDone(k, n, outcome);
    view.Pause(options.pause);
  }
  return summary;
}

} // namespace plovex
