// plovex-cli check: what the batch of sms.txt would send, to whom, in how
// many messages, and whether the balance covers it; nothing is sent.

#include "CliCommon.h"

#include "Base/JsonValue.h"
#include "Shell/PreFlight.h"

#include <iostream>

namespace plovex::cli {

namespace {

// Starting from an explicit array makes an empty list print as [] rather than null.
json RefsJson(const std::vector<TRecipientRef>& refs) {
  json list = json::array();
  for (const auto& r : refs) list.push_back({{"phone", r.phone}, {"line", r.line}});
  return list;
}

// Every key is written in every report, so a script can tell a value that is not known (null) from
// a zero or an empty list.
json ReportJson(const TPreFlightReport& r) {
  json out;
  out["recipients"] = r.recipients;
  out["empty"] = RefsJson(r.empty);
  out["malformed"] = RefsJson(r.malformed);
  out["duplicates"] = RefsJson(r.duplicates);
  out["template"] = r.templateCode;
  out["unfilled"] = r.unfilled;
  out["unused"] = r.unused;
  out["text"] = r.text;
  const auto count = [](const std::optional<std::size_t>& n) { return n ? json(*n) : json(nullptr); };
  out["characters"] = count(r.characters);
  out["parts"] = count(r.parts);
  out["messages"] = count(r.messages);
  out["balance"] = r.balance ? json(*r.balance) : json(nullptr);
  out["enough"] = r.enough ? json(*r.enough) : json(nullptr);
  out["failures"] = r.failures;
  return out;
}

std::string Lines(const std::vector<TRecipientRef>& refs) {
  std::string text;
  for (const auto& r : refs)
    text += (text.empty() ? "" : ", ") + (r.phone.empty() ? "(空)" : r.phone) + " (第" + std::to_string(r.line) + "行)";
  return text;
}

std::string Names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// The findings go to standard output and the failures to standard error, unlike ReportJson, which
// keeps both in one object.
void PrintReport(const TPreFlightReport& r) {
  std::cout << "收件人: " << r.recipients << "\n";
  if (!r.empty.empty()) std::cout << "  空号码: " << Lines(r.empty) << "\n";
  if (!r.duplicates.empty()) std::cout << "  重复 (会重复发送): " << Lines(r.duplicates) << "\n";
  if (!r.malformed.empty()) std::cout << "  不是11位手机号 (由网关决定): " << Lines(r.malformed) << "\n";
  std::cout << "模板: " << r.templateCode << "\n";
  if (!r.unfilled.empty()) std::cout << "  没有值的占位符 (会显示为空): " << Names(r.unfilled) << "\n";
  if (!r.unused.empty()) std::cout << "  没有用到的内容: " << Names(r.unused) << "\n";
  // All three counts are dereferenced below, so one missing value makes the whole message count as
  // unknown.
  if (r.characters && r.parts && r.messages)
    std::cout << "短信: " << r.text << "\n"
              << "字数: " << *r.characters << ", 每人 " << *r.parts << " 条, 共 " << *r.messages << " 条\n";
  else
    std::cout << "短信: 未知 (模板无法读取)\n"
              << "字数: 未知 (模板无法读取), 条数未知\n";
  // The shortfall is worked out in signed arithmetic: 12 messages against a balance of 5 print "差
  // 7 条". Without a balance neither branch prints a line.
  if (r.balance && r.enough && r.messages)
    std::cout << "余额: " << *r.balance
              << (*r.enough ? std::string(", 足够")
                            : ", 不足, 差 " + std::to_string(static_cast<long long>(*r.messages) - *r.balance) + " 条")
              << "\n";
  else if (r.balance)
    std::cout << "余额: " << *r.balance << ", 是否足够未知 (条数未知)\n";
  for (const auto& f : r.failures) std::cerr << f << std::endl;
}

} // namespace

int RunCheckCommand(Args args) {
  const bool asJson = TakeFlag(args, "--json");
  std::string signature;
  bool hasSignature = false;
  if (!TakeOption(args, "--signature", signature, hasSignature)) return kExitUsage;
  // Both options have been removed by now, so whatever is left is a mistake, reported before the
  // configuration is loaded.
  if (!args.empty()) return UsageError("check: unexpected '" + args.front() + "'");
  if (!LoadProcessConfig()) return kExitNoConfig;
  return ReportFailures([&] {
    // The check finishes before anything is printed, so an exception from it leaves no partial
    // report on standard output.
    const TPreFlightReport report = PreFlightCheck(signature);
    // The JSON is a single line with Chinese left as UTF-8. Invalid bytes are replaced, since the
    // default handler would throw on them and lose the report.
    if (asJson)
      std::cout << ReportJson(report).dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    else
      PrintReport(report);
    // Problems found give the same exit status as an exception, in both output forms; only the
    // printed report tells the two apart.
    return report.HasProblems() ? kExitFailed : kExitOk;
  });
}

} // namespace plovex::cli
