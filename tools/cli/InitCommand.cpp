// plovex-cli init DIR: a shop folder for the installed program.

#include "CliCommon.h"

#include "Base/JSONConfig.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

namespace plovex::cli {

namespace fs = std::filesystem;

namespace {

// What a new shop folder's SMS.json holds: the gateway's operation paths
// and the page size of the send-record dialog; the set-up person adds the
// gateway's address and the account.
TSMSConfig DefaultShopConfig() {
  TSMSConfig cfg;
  cfg.pageSize = 20;
  cfg.api.sendApi = "sms/send";
  cfg.api.checkApi = "sms/check";
  cfg.api.templateApi = "sms/template/%/%";
  cfg.api.listDetail = "sms/listDetail";
  return cfg;
}

// What a shop folder holds of the program, by name in the program's folder.
// Linux: a link to the installed plovex. Windows makes links only for
// administrators or in developer mode: there the folder gets its own copy of
// plovex.exe and of the libraries, Qt plugins and translations it loads
// beside itself.
std::vector<fs::path> ProgramParts(const fs::path& programDir) {
  std::vector<fs::path> parts{PathFromUtf8(ExecutableFileName("plovex"))};
#ifdef _WIN32
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(programDir, ec)) {
    std::string extension = PathToUtf8(entry.path().extension());
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".dll" && entry.is_regular_file(ec)) parts.push_back(entry.path().filename());
  }
  for (const char* plugins : {"platforms", "styles", "imageformats", "translations"})
    if (fs::is_directory(programDir / plugins, ec)) parts.emplace_back(plugins);
#else
  (void)programDir;
#endif
  return parts;
}

// The program's parts into the shop folder; on a failure what was put there
// is taken away again.
bool PutProgram(const fs::path& programDir, const std::vector<fs::path>& parts, const fs::path& dir) {
  std::error_code ec;
#ifdef _WIN32
  std::vector<fs::path> made;
  for (const fs::path& part : parts) {
    fs::copy(programDir / part, dir / part, fs::copy_options::recursive, ec);
    if (ec) {
      std::cerr << "plovex-cli: cannot copy " << DisplayPath(PathToUtf8(programDir / part)) << ": " << ec.message()
                << std::endl;
      for (const fs::path& done : made) fs::remove_all(dir / done, ec);
      fs::remove_all(dir / part, ec);
      return false;
    }
    made.push_back(part);
  }
  return true;
#else
  const std::string target = PathToUtf8(programDir / parts.front());
  const std::string link = PathToUtf8(dir / parts.front());
  if (CreateFileLink(target, link)) return true;
  std::cerr << "plovex-cli: cannot create " << link << ": " << LastSystemErrorText() << std::endl;
  return false;
#endif
}

} // namespace

int RunInitCommand(Args args) {
  if (args.size() != 1) return UsageError("init needs exactly one folder");
  std::error_code ec;
  const fs::path dirPath = fs::absolute(PathFromUtf8(args.front()), ec);
  const std::string dir = PathToUtf8(dirPath);
  // The plovex beside this plovex-cli, as installed (/usr/bin/plovex).
  const fs::path programDir = PathFromUtf8(ExecutableDir());
  const std::string program = ExecutableDir() + ExecutableFileName("plovex");
  if (!fs::is_regular_file(PathFromUtf8(program), ec)) {
    std::cerr << "plovex-cli: " << program << " not found" << std::endl;
    return kExitFailed;
  }
  const std::vector<fs::path> parts = ProgramParts(programDir);
  const std::string config = PathToUtf8(dirPath / "SMS.json");
  // A shop's own files are never replaced.
  std::vector<std::string> taken{config};
  for (const fs::path& part : parts) taken.push_back(PathToUtf8(dirPath / part));
  for (const std::string& existing : taken) {
    if (fs::symlink_status(PathFromUtf8(existing), ec).type() != fs::file_type::not_found) {
      std::cerr << "plovex-cli: " << DisplayPath(existing) << " already exists" << std::endl;
      return kExitFailed;
    }
  }
  if (!fs::is_directory(dirPath, ec) && !CreateFolder(dir, 0700)) {
    std::cerr << "plovex-cli: cannot create " << DisplayPath(dir) << ": " << LastSystemErrorText() << std::endl;
    return kExitFailed;
  }
  // The shop's files are written there by name: a folder others can change
  // is refused, as every later command would refuse it.
  if (const std::string problem = ProgramFolderProblem(dir); !problem.empty()) {
    std::cerr << "plovex-cli: " << problem << std::endl;
    return kExitUsage;
  }
  if (!PutProgram(programDir, parts, dirPath)) return kExitFailed;
  if (!DefaultShopConfig().SaveToFile(config)) {
    std::cerr << "plovex-cli: cannot write " << DisplayPath(config) << std::endl;
    for (const fs::path& part : parts) fs::remove_all(dirPath / part, ec);
    return kExitFailed;
  }
#ifdef _WIN32
  std::cout << "shop folder " << DisplayPath(dir) << ": " << ExecutableFileName("plovex") << " and " << parts.size() - 1
            << " of its libraries and plugin folders, copied from " << DisplayPath(ExecutableDir()) << ", SMS.json\n"
#else
  std::cout << "shop folder " << DisplayPath(dir) << ": plovex -> " << DisplayPath(program) << ", SMS.json\n"
#endif
            << "next: plovex-cli --dir " << DisplayPath(dir) << " config set-gateway URL\n"
            << "      plovex-cli --dir " << DisplayPath(dir) << " config set-account USER\n"
            << "      plovex-cli --dir " << DisplayPath(dir) << " account    (tests the connection)\n";
  return kExitOk;
}

} // namespace plovex::cli
