// plovex-cli init DIR: a shop folder for the installed program.

#include "CliCommon.h"

#include "Base/JSONConfig.h"
#include "Platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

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
  const fs::path dir = fs::absolute(args.front(), ec);
  // The plovex beside this plovex-cli, as installed (/usr/bin/plovex).
  const fs::path program = fs::path(ExecutableDir()) / "plovex";
  if (!fs::is_regular_file(program, ec)) {
    std::cerr << "plovex-cli: " << program.string() << " not found" << std::endl;
    return kExitFailed;
  }
  const fs::path link = dir / "plovex";
  const fs::path config = dir / "SMS.json";
  // A shop's own files are never replaced.
  for (const auto& existing : {link, config}) {
    if (fs::symlink_status(existing, ec).type() != fs::file_type::not_found) {
      std::cerr << "plovex-cli: " << existing.string() << " already exists" << std::endl;
      return kExitFailed;
    }
  }
  if (!fs::is_directory(dir, ec) && ::mkdir(dir.c_str(), 0700) != 0) {
    std::cerr << "plovex-cli: cannot create " << dir.string() << ": " << std::strerror(errno) << std::endl;
    return kExitFailed;
  }
  if (::symlink(program.c_str(), link.c_str()) != 0) {
    std::cerr << "plovex-cli: cannot create " << link.string() << ": " << std::strerror(errno) << std::endl;
    return kExitFailed;
  }
  if (!DefaultShopConfig().SaveToFile(config.string())) {
    std::cerr << "plovex-cli: cannot write " << config.string() << std::endl;
    ::unlink(link.c_str());
    return kExitFailed;
  }
  std::cout << "shop folder " << dir.string() << ": plovex -> " << program.string() << ", SMS.json\n"
            << "next: plovex-cli --dir " << dir.string() << " config decode, set api.baseUri, then\n"
            << "      plovex-cli --dir " << dir.string() << " config set-account USER\n";
  return kExitOk;
}

} // namespace plovex::cli
