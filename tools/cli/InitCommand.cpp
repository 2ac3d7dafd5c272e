// plovex-cli init DIR: a shop folder for the installed program.

#include "CliCommon.h"

#include "Base/JSONConfig.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"

#include <filesystem>
#include <iostream>
#include <system_error>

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

} // namespace

int RunInitCommand(Args args) {
  if (args.size() != 1) return UsageError("init needs exactly one folder");
  std::error_code ec;
  const fs::path dirPath = fs::absolute(PathFromUtf8(args.front()), ec);
  const std::string dir = PathToUtf8(dirPath);
  // The plovex beside this plovex-cli, as installed (/usr/bin/plovex).
  const std::string program = ExecutableDir() + ExecutableFileName("plovex");
  if (!fs::is_regular_file(PathFromUtf8(program), ec)) {
    std::cerr << "plovex-cli: " << program << " not found" << std::endl;
    return kExitFailed;
  }
  const std::string link = PathToUtf8(dirPath / PathFromUtf8(ExecutableFileName("plovex")));
  const std::string config = PathToUtf8(dirPath / "SMS.json");
  // A shop's own files are never replaced.
  for (const std::string& existing : {link, config}) {
    if (fs::symlink_status(PathFromUtf8(existing), ec).type() != fs::file_type::not_found) {
      std::cerr << "plovex-cli: " << existing << " already exists" << std::endl;
      return kExitFailed;
    }
  }
  if (!fs::is_directory(dirPath, ec) && !CreateFolder(dir, 0700)) {
    std::cerr << "plovex-cli: cannot create " << dir << ": " << LastSystemErrorText() << std::endl;
    return kExitFailed;
  }
  if (!CreateFileLink(program, link)) {
    std::cerr << "plovex-cli: cannot create " << link << ": " << LastSystemErrorText() << std::endl;
    return kExitFailed;
  }
  if (!DefaultShopConfig().SaveToFile(config)) {
    std::cerr << "plovex-cli: cannot write " << config << std::endl;
    RemoveFile(link);
    return kExitFailed;
  }
  std::cout << "shop folder " << dir << ": plovex -> " << program << ", SMS.json\n"
            << "next: plovex-cli --dir " << dir << " config decode, set api.baseUri, then\n"
            << "      plovex-cli --dir " << dir << " config set-account USER\n";
  return kExitOk;
}

} // namespace plovex::cli
