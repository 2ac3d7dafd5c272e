// plovex-cli: the program's core from a terminal, for setting up the host
// software and for scripts on machines without a screen.

#include "CliCommon.h"

#include "Platform/Arguments.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace plovex::cli {

namespace {

// Holds the program's entry point, its help text and the argument helpers the commands share. main
// takes the general options out of the words, reads the next word as the command, settles and
// checks the program directory, and then hands the remaining words to the command's function,
// whose result becomes the exit status. That order matters, because the commands find their files
// through ProgramDir and rely on the folder checks having passed. TakeFlag and TakeOption remove
// what they recognise, so each command can treat leftovers as mistakes. Nothing ties this text to
// the commands, so a change to an option or exit status has to be repeated here.
constexpr char kHelp[] = R"(Usage: plovex-cli [--dir DIR] COMMAND ...
       plovex-cli --help | --version

Files: SMS.json, sms.txt, smsLog.txt, sms.progress and sms.sent.db3 are in
the program directory: DIR when --dir is given, else PLOVEX_DIR when set,
else the folder of the path plovex-cli was started by (a link not
followed), and typed by its bare name (found through PATH) the folder the
command is typed in. sms.db3 is in the current directory, which send,
stats, log and reconcile refuse (exit status 2) when others can change it.
Messages about
a missing file name the folder looked in.

Commands:
  init DIR                        make DIR a shop folder: a link "plovex" to
                                  the installed program and an SMS.json with
                                  the default settings (mode 0600); nothing
                                  that exists is replaced
  config show [--show-password]   print SMS.json in the record JSON layout
                                  (the password as ****** unless asked)
  config decode                   turn an encoded SMS.json into JSON
  config encode                   turn a JSON SMS.json into the encoded form
  config set-account USER         store the gateway account; the password is
                                  read as one line from standard input
  config set-gateway URL          store the gateway address (api.baseUri):
                                  http:// or https://, a host, a port from 1
                                  to 65535 when given; checked as every send
                                  checks it, everything else in SMS.json kept
  account                         check the configured account: balance,
                                  counters, last send (UTC+8), status; this
                                  tests the connection to the gateway and the
                                  account (exit 1 when either fails)
  records PHONE [--type T] [--page N]
                                  one page of the gateway's send record for
                                  PHONE; T is 通知 (default), 验证码 or 营销
  template ID                     print the text of a gateway template
  preview [CONTENT]               fill the template a message content names
                                  with its values; CONTENT from standard
                                  input when not given
  log [--from T] [--to T] [--phone PREFIX] [--csv]
                                  rows of the local send log sms.db3 (in the
                                  current directory) whose time lies in
                                  [T, T] ("yyyy-MM-dd HH:mm:ss", or a date
                                  alone: for --from its start, for --to its
                                  end, 23:59:59; default: a day ago to a day
                                  ahead) and whose phone begins with PREFIX;
                                  --csv gives RFC 4180 CSV
  check [--signature TEXT] [--json]
                                  before sending: the batch of sms.txt read as
                                  the send reads it; empty, malformed and
                                  duplicate recipients (with their lines),
                                  placeholders without a value, unused content,
                                  the filled text, its length with the
                                  signature, messages billed, and the balance.
                                  Only the template and the account are asked
                                  for. Exit 0 fine, 1 something would lose or
                                  waste a message (or a lookup failed)
  send [--no-resume] [--resend-uncertain] [--repeat] [--json]
                                  send the batch of sms.txt as "plovex auto"
                                  does (journal smsLog.txt, log sms.db3);
                                  prints PHONE<TAB>OUTCOME<TAB>answer or error
                                  per recipient (OK, FAIL, 未记录: sent but
                                  not recorded, 可能已发送: no readable answer),
                                  then the counts; exit 0 all accepted, 1 any
                                  other outcome, 2 nothing sent (no account,
                                  configuration or send log; another run is
                                  sending from this folder).
                                  Every run keeps a progress record
                                  (sms.progress beside sms.txt). After a
                                  cut-short run of the same batch (any door,
                                  under 24 hours old) it skips recipients done
                                  before (跳过), settles those that may have
                                  gone out against sms.db3 and the gateway's
                                  send record (核实), sends the rest, and ends
                                  with a line "续发: ..." of the counts; one it
                                  cannot settle is left unsent (可能已发送)
                                  unless --resend-uncertain. --no-resume sets
                                  the record aside and starts from the top;
                                  the repeat guard below still skips who had
                                  it (--no-resume --repeat: everyone again).
                                  A recipient who got the same text
                                  in the last 24 hours (any door, any current
                                  folder: sms.sent.db3 in the program folder,
                                  and sms.db3), or listed again, is skipped
                                  (跳过, 跳过已发送 N; not a failure);
                                  --repeat sends to them too, as does
                                  "repeatGuardHours": 0 in SMS.json (the
                                  window in hours, default 24, at most 168).
                                  --json prints one document instead
                                  of the lines. --resume is accepted (the
                                  default)
  reconcile [--from T] [--to T] [--type TYPE] [--json|--csv] [--pace MS]
                                  the rows of sms.db3 in [T, T] (as log)
                                  against the gateway's send record of their
                                  phones (TYPE 通知, 验证码 or 营销; default
                                  all three), matched by phone, filled text
                                  and time (5 min of clock skew and 1 min for
                                  the send itself either way): OK rows the
                                  gateway did not send, records sent without
                                  a row, FAIL rows the gateway did send. Each
                                  phone's record is read back to the window's
                                  start only. MS: pause between gateway
                                  requests (default none). Progress goes to
                                  standard error: a bar on a terminal, else a
                                  line "比对进度: N/M 个手机号" at most once a
                                  second. Exit 0 all match, 1 a mismatch or a
                                  lookup failed, 2 usage, configuration or
                                  send log unusable
  stats [--from T] [--to T] [--json|--csv]
                                  per day of [T, T] (as log): rows accepted
                                  (成功), refused by the gateway (被拒),
                                  failed otherwise (失败), each with the
                                  recipients the journal smsLog.txt records
                                  as refused or failed without a row in
                                  sms.db3, sends refused for the account
                                  (账号被拒: a wrong password; not in the
                                  totals), messages used (from the gateway's
                                  counters on the rows, per account; one per
                                  accepted row without them, shown as
                                  其中估计) and the balance; then the
                                  totals, the phones by outcome, failure
                                  rate, average use over the last 7 and 30
                                  days up to the window's end (or today)
                                  and the day the balance runs out at that
                                  rate. --csv: the day table only; --json:
                                  one document

Results go to standard output (UTF-8), problems to standard error.
Exit status: 0 success, 1 the operation failed, 2 usage error, or SMS.json
missing or unreadable (nothing asked of the gateway).
)";

} // namespace

// Finds the flag at any position and removes its first occurrence only. With "send --json --json"
// the second one stays in args, and the command refuses it as unexpected.
bool TakeFlag(Args& args, const std::string& flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

// The return value tells whether parsing may go on, not whether the option was found: that is
// present. When the option is absent, value keeps the default the caller put in. From {"PHONE",
// "--page", "3"} it leaves {"PHONE"} and sets value to "3".
bool TakeOption(Args& args, const std::string& name, std::string& value, bool& present) {
  present = false;
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return true;
  // The option was the last word. The message is printed here, so callers return kExitUsage
  // without one of their own, and args is left as it was.
  if (std::next(it) == args.end()) {
    UsageError(name + " needs a value");
    return false;
  }
  // Copied before the erase, which invalidates the iterator. The next word is taken whatever it
  // looks like, so flags should be taken out first: in "reconcile --type --json" the flag is
  // already gone, and --type is reported as lacking its value.
  value = *std::next(it);
  args.erase(it, std::next(it, 2));
  present = true;
  return true;
}

// Uses the error_code form of current_path, so that a current directory that was deleted or cannot
// be read changes the wording instead of throwing while a message is being built.
std::string NoSendLogText() {
  std::error_code ec;
  const std::string here = PathToUtf8(std::filesystem::current_path(ec));
  return "当前目录 " + (ec ? std::string("(无法读取)") : DisplayPath(here)) + " 没有发送日志 sms.db3";
}

// Returns the exit code so that a caller can report and leave in one statement. TakeOption ignores
// the result because it answers with a bool.
int UsageError(const std::string& message) {
  std::cerr << "plovex-cli: " << message << "\nTry 'plovex-cli --help'." << std::endl;
  return kExitUsage;
}

} // namespace plovex::cli

// Returns the exit status the help text promises. The steps run from the general to the
// particular, and a command's function is reached only after the folder checks that apply to it.
int main(int argc, char** argv) {
  using namespace plovex::cli;
  // Comes before anything is printed, as even the usage messages and the help contain or may quote
  // text outside ASCII.
  plovex::UseUtf8ConsoleOutput();
  // The words are used as UTF-8 from here on, which lets a --type value compare equal to the
  // Chinese names in the code and lets paths go through the UTF-8 helpers.
  const std::vector<std::string> words = plovex::Utf8Arguments(argc, argv);
  // The path the program was started by. It is kept apart from args because the program directory
  // is derived from it when --dir is not given.
  const std::string started = words.empty() ? std::string() : words.front();
  // argv may be empty, and begin() + 1 would then lie past the end; the empty range leads to the
  // "no command given" message instead.
  Args args(words.empty() ? words.end() : words.begin() + 1, words.end());
  if (args.empty()) return UsageError("no command given");
  // Searches all the words, not only the first, so "send --help" prints the help and sends
  // nothing. This also means that no command can receive --help, -h or --version as an argument of
  // its own.
  if (TakeFlag(args, "--help") || TakeFlag(args, "-h")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (TakeFlag(args, "--version")) {
    std::cout << "plovex-cli " << PLOVEX_VERSION << '\n';
    return kExitOk;
  }
  std::string dir;
  bool hasDir = false;
  // The option may stand before or after the command, since the whole list is searched. It is
  // taken out before the command is read; otherwise "--dir" itself would be the first word.
  if (!TakeOption(args, "--dir", dir, hasDir)) return kExitUsage;
  // Needed a second time: "plovex-cli --dir DIR" had words at the first check but has none now,
  // and front() on an empty vector is undefined.
  if (args.empty()) return UsageError("no command given");

  const std::string command = args.front();
  // From here args holds only the command's own words, which is what the size and emptiness checks
  // in the commands count on.
  args.erase(args.begin());
  // init makes a folder; it needs none, and its DIR is the caller's.
  if (command == "init") return RunInitCommand(std::move(args));
  // An explicit --dir wins, and the path the program was started by is then not consulted.
  // Otherwise UseStartedProgramDir settles the folder and answers with a problem text, where empty
  // means success. One of the two must have run before ProgramDir is used below.
  if (hasDir) {
    plovex::SetProgramDir(dir);
  } else if (const std::string problem =
                 plovex::UseStartedProgramDir(started.c_str(), nullptr, plovex::TBareStart::WorkingDir);
             !problem.empty()) {
    std::cerr << "plovex-cli: " << problem << std::endl;
    return kExitFailed;
  }
  // Files are written there by name: a folder others can change is refused.
  if (const std::string problem = plovex::ProgramFolderProblem(plovex::ProgramDir()); !problem.empty()) {
    // Returns before a command has opened or written anything in the folder. The status is
    // kExitUsage, the same one that init gives for such a folder.
    std::cerr << "plovex-cli: " << problem << std::endl;
    return kExitUsage;
  }
  // So is sms.db3 in the current folder, for the commands that open it.
  static const std::set<std::string> kCurrentFolderCommands = {"send", "log", "stats", "reconcile"};
  // Commands outside the set skip this test, so "account" still runs from a current folder that
  // would be refused for "send". A new command that opens sms.db3 has to be added to the set.
  if (kCurrentFolderCommands.count(command))
    if (const std::string problem = plovex::CurrentFolderProblem(); !problem.empty()) {
      std::cerr << "plovex-cli: " << problem << std::endl;
      return kExitUsage;
    }
  // The commands that read SMS.json; log and stats read sms.db3 alone.
  static const std::map<std::string, int (*)(Args)> kConfigCommands = {
      {"config", RunConfigCommand},     {"account", RunAccountCommand},    {"records", RunRecordsCommand},
      {"template", RunTemplateCommand}, {"preview", RunPreviewCommand},    {"send", RunSendCommand},
      {"check", RunCheckCommand},       {"reconcile", RunReconcileCommand}};
  // These two return directly and so pass by the hint about SMS.json at the end, which would
  // mislead for commands that do not need that file.
  if (command == "log") return RunLogCommand(std::move(args));
  if (command == "stats") return RunStatsCommand(std::move(args));
  // An unknown command is noticed only here, after the folder checks, so a mistyped name in a
  // refused folder reports the folder first.
  const auto run = kConfigCommands.find(command);
  if (run == kConfigCommands.end()) return UsageError("unknown command '" + command + "'");
  // The result is kept rather than returned at once, so that the hint below can follow the
  // command's own message. args is moved, as each command takes its words by value and nothing
  // here reads them again.
  const int code = run->second(std::move(args));
  // The configuration's own message names only the file: say where it was
  // looked for, which a command typed in the wrong folder needs to know.
  if (code != kExitOk && !plovex::FileExists(plovex::ProgramDir() + "SMS.json"))
    std::cerr << "程序文件夹 " << plovex::DisplayPath(plovex::ProgramDir())
              << " 中没有 SMS.json (另一个文件夹: plovex-cli --dir DIR)" << std::endl;
  // The hint does not alter the status: scripts see what the command itself returned, for example
  // kExitNoConfig when SMS.json could not be loaded.
  return code;
}
