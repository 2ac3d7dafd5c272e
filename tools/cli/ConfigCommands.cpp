#include "CliCommon.h"

#include "Base/JSONConfig.h"
#include "Base/Text.h"
#include "Base/UserNotifier.h"
#include "HTTP/Url.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"

#include <iostream>
#include <memory>

namespace plovex::cli {

namespace {

// Writes each message to standard error and remembers that one was shown:
// any message while loading means the load did not succeed.
class StderrRecorder final : public IUserNotifier {
public:
  void ShowMessage(const std::string& text) override {
    std::cerr << text << std::endl;
    shown = true;
  }
  bool shown = false;
};

} // namespace

// The recorder has to be in place before the load and is taken out right after it. The local
// shared_ptr keeps it alive past that point, so its flag can still be read.
bool LoadConfig(TSMSConfig& cfg) {
  auto recorder = std::make_shared<StderrRecorder>();
  SetUserNotifier(recorder);
  cfg.LoadFromFile("");
  SetUserNotifier(nullptr);
  return !recorder->shown;
}

bool LoadProcessConfig() { return LoadConfig(SMSConfig()); }

namespace {

int Show(Args& args) {
  const bool showPassword = TakeFlag(args, "--show-password");
  if (!args.empty()) return UsageError("config show: unexpected '" + args.front() + "'");
  TSMSConfig cfg;
  if (!LoadConfig(cfg)) return kExitNoConfig;
  if (!showPassword && !cfg.account.password.empty()) cfg.account.password = "******";
  // The record layout with the terminal's line ends.
  std::string text = cfg.ToJsonText();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  std::cout << out << std::endl;
  return kExitOk;
}

int Convert(Args& args, bool decode) {
  if (!args.empty()) return UsageError("unexpected '" + args.front() + "'");
  const TSMSConfig any;
  const bool ok = decode ? any.DecodeFile("") : any.EncodeFile("");
  if (ok) {
    std::cout << (decode ? "已解码" : "已编码") << std::endl;
    return kExitOk;
  }
  std::cerr << (decode ? "解码失败" : "编码失败") << std::endl;
  return kExitFailed;
}

int SetAccount(Args& args) {
  if (args.size() != 1) return UsageError("config set-account needs exactly one USER");
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string user = TrimLow(args.front());
  password = TrimLow(password);
  if (user.empty() || password.empty()) {
    std::cerr << "用户名/密码 为空!" << std::endl;
    return kExitFailed;
  }
  TSMSConfig cfg;
  // A file that exists but cannot be read is left alone: saving over it
  // would throw away every other setting it holds.
  if (FileExists(DefaultConfigPath()) && !LoadConfig(cfg)) return kExitNoConfig;
  cfg.account.username = user;
  cfg.account.password = password;
  // Only the account changes in the file as it stands, as the dialog saves it.
  if (!cfg.SaveAccountToFile("")) {
    std::cerr << "保存失败: " << DisplayPath(DefaultConfigPath()) << std::endl;
    return kExitFailed;
  }
  std::cout << "已保存" << std::endl;
  return kExitOk;
}

// The address is checked as every send checks it, and written into the file
// as it stands: only api.baseUri changes.
int SetGateway(Args& args) {
  if (args.size() != 1) return UsageError("config set-gateway needs exactly one URL");
  const std::string address = TrimLow(args.front());
  if (const std::string problem = url::BaseUrlProblem(address); !problem.empty()) {
    std::cerr << "网关地址无效: " << problem << " (" << args.front() << ")" << std::endl;
    return kExitUsage;
  }
  TSMSConfig cfg;
  // Without a file there are no operation paths to go with the address
  // (init makes one); an unreadable one is left alone, as by set-account.
  if (!LoadConfig(cfg)) return kExitNoConfig;
  cfg.api.baseUri = address;
  if (!cfg.SaveBaseUriToFile("")) {
    std::cerr << "保存失败: " << DisplayPath(DefaultConfigPath()) << std::endl;
    return kExitFailed;
  }
  std::cout << "已保存: api.baseUri = " << address << " (连接测试: plovex-cli account)" << std::endl;
  return kExitOk;
}

} // namespace

int RunConfigCommand(Args args) {
  if (args.empty()) return UsageError("config needs a subcommand: show, decode, encode, set-account, set-gateway");
  const std::string sub = args.front();
  args.erase(args.begin());
  if (sub == "show") return Show(args);
  if (sub == "decode") return Convert(args, true);
  if (sub == "encode") return Convert(args, false);
  if (sub == "set-account") return SetAccount(args);
  if (sub == "set-gateway") return SetGateway(args);
  return UsageError("unknown config subcommand '" + sub + "'");
}

} // namespace plovex::cli
