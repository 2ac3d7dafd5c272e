#include "Shell/PreFlight.h"

#include "Base/JsonValue.h"
#include "Base/RecordJson.h"
#include "Platform/CodePage.h"
#include "SMS/SendDTO.h"
#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "Service/Preview.h"
#include "Service/ResultTable.h"
#include "Service/StaffText.h"
#include "Shell/Batch.h"
#include "Shell/Intake.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace plovex {

namespace {

// A separator or country prefix makes a number malformed. The size test comes first, so phone[0]
// exists.
bool LooksLikeMobile(const std::string& phone) {
  return phone.size() == 11 && phone[0] == '1' &&
         std::all_of(phone.begin(), phone.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Missing, null and "" give no value; 0 and false do.
bool HasValue(const TJsonValue& member) {
  if (!member.IsAssigned() || member.IsNull()) return false;
  const json& j = member.Json();
  return !(j.is_string() && j.get_ref<const std::string&>().empty());
}

} // namespace

// Malformed numbers and unused members are reported but do not count here.
bool TPreFlightReport::HasProblems() const {
  return !empty.empty() || !duplicates.empty() || !unfilled.empty() || !failures.empty() ||
         (enough.has_value() && !*enough);
}

// Adding 66 rounds the division up: 71 characters give 137 / 67 = 2 parts, 134 still 2, 135 give
// 201 / 67 = 3.
std::size_t MessageParts(std::size_t characters) { return characters <= 70 ? 1 : (characters + 66) / 67; }

// Skips UTF-8 continuation bytes (10xxxxxx), so a three-byte Chinese character counts once.
std::size_t CountCharacters(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<TRecipientRef> IntakeRecipients(const TIntakeContent& intake) {
  std::vector<TRecipientRef> refs;
  for (std::size_t k = 0; k < intake.recipientLines.size(); ++k) {
    std::vector<std::string> phones;
    AppendLineRecipients(intake.recipientLines[k], phones);
    // As the gateway will receive it: the request's text ends at a NUL, so
    // "138\0…" goes out as "138" and is judged (and found duplicate) as such.
    for (const std::string& phone : phones)
      refs.push_back({std::string(JsonStringText(phone)), intake.recipientLineNumbers[k]});
  }
  return refs;
}

void CheckRecipients(const std::vector<TRecipientRef>& recipients, TPreFlightReport& report) {
  report.recipients = recipients.size();
  std::set<std::string> seen;
  for (const TRecipientRef& r : recipients) {
    if (r.phone.empty()) {
      // An empty entry is neither malformed nor a duplicate of another empty one.
      report.empty.push_back(r);
      continue;
    }
    if (!LooksLikeMobile(r.phone)) report.malformed.push_back(r);
    // insert reports false for a number already seen; a malformed one can be listed here too.
    if (!seen.insert(r.phone).second) report.duplicates.push_back(r);
  }
}

// Needs CheckRecipients to have run on the same report, since the message total uses its counts.
void CheckMessage(const std::string& content, const std::string& templateText, const std::string& signature,
                  TPreFlightReport& report) {
  const TJsonValue doc = ParseJsonDocument(content);
  const std::vector<std::string> names = TPlovexPreview::PlaceholderNames(templateText);
  std::set<std::string> used;
  for (const std::string& name : names) {
    used.insert(LowerAscii(name));
    if (!HasValue(doc.Member(name)) &&
        std::find(report.unfilled.begin(), report.unfilled.end(), name) == report.unfilled.end())
      report.unfilled.push_back(name);
  }
  if (doc.IsAssigned() && doc.Json().is_object())
    for (const auto& [name, value] : doc.Json().items())
      if (LowerAscii(name) != "sms_template_code" && !used.count(LowerAscii(name))) report.unused.push_back(name);
  report.text = TPlovexPreview::Fill(templateText, content) + signature;
  report.characters = CountCharacters(report.text);
  report.parts = MessageParts(*report.characters);
  // With 2 parts and 100 recipients, 3 of them empty, this is 2 × 97 = 194.
  report.messages = *report.parts * (report.recipients - report.empty.size());
}

TPreFlightReport PreFlightCheck(const std::string& signature) {
  TPreFlightReport report;
  const std::optional<std::string> bytes = ReadIntakeBytes();
  if (!bytes) report.failures.push_back("没有 sms.txt");
  if (bytes)
    if (const auto problem = IntakeEncodingProblem(*bytes)) report.failures.push_back("sms.txt: " + *problem);
  const TIntakeContent content = bytes ? ParseIntakeText(LegacyToUtf8(*bytes)) : TIntakeContent{};
  CheckRecipients(IntakeRecipients(content), report);
  const std::string message = content.MessageText();

  // One service, so both lookups share a connection.
  const std::shared_ptr<IAccountCheck> gateway = CreateAccountCheck();
  std::string templateText;
  bool haveTemplate = false;
  try {
    report.templateCode = ContentTemplateCode(ParseJsonDocument(message));
    templateText = gateway->GetTemplateById(report.templateCode);
    haveTemplate = true;
  } catch (const std::exception& e) {
    report.failures.push_back("模板: " + StaffErrorText(e.what()));
  }
  if (haveTemplate) CheckMessage(message, templateText, signature, report);

  try {
    TResultTable table(AccountInfoTableColumns());
    TResultTableAdapter adapter(table, "", AccountInfoAdapterColumns());
    gateway->CheckAccount(adapter);
    // A refused account's zeros are no balance to weigh the batch against.
    if (const auto refused = AccountRefusalText(table)) throw std::runtime_error(*refused);
    const TCell& amount = table.RowCount() > 0 ? table.Cell(0, "amount") : TCell{};
    if (amount && std::holds_alternative<int64_t>(*amount)) report.balance = std::get<int64_t>(*amount);
    std::optional<long long> whole = report.balance; // what the balance covers in whole messages
    if (amount && std::holds_alternative<TDecimal>(*amount)) {
      const std::string& text = std::get<TDecimal>(*amount).text;
      long long value = 0;
      const auto dot = std::min(text.find('.'), text.size());
      if (std::from_chars(text.data(), text.data() + dot, value).ec == std::errc()) {
        const bool fraction = dot < text.size();
        report.balance = fraction ? std::llround(std::strtod(text.c_str(), nullptr)) : value;
        whole = fraction && text[0] == '-' ? value - 1 : value; // rounded down
      }
    }
    if (report.balance) {
      // Each message costs one: a balance equal to the count still covers it.
      if (report.messages) report.enough = *whole >= static_cast<long long>(*report.messages);
    } else {
      report.failures.push_back("账号: 网关没有返回余额");
    }
  } catch (const std::exception& e) {
    report.failures.push_back("账号: " + StaffErrorText(e.what()));
  }
  return report;
}

} // namespace plovex
