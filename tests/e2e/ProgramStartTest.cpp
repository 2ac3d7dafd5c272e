// What starting plovex asks of the dynamic loader beyond what any Qt Widgets
// program does: every shared library the program names is mapped and bound
// before main, at every start of "plovex auto". bench/startup.sh times it;
// this pins the libraries, as the loader itself reports them.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace plovex {
namespace {

#ifndef _WIN32

struct TLoaderReport {
  std::set<std::string> loaded;    // every shared object mapped, by file name
  std::set<std::string> ofProgram; // those the program itself names
};

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "plovex --version" of the program copied alone into a folder, under
// LD_DEBUG=files: one "file=NAME [0];  needed by WHO [0]" line per object,
// WHO being the first object in load order that names it.
TLoaderReport LoaderReport() {
  test::ProgramFolder folder(PLOVEX_PROGRAM_PATH);
  const test::ProcessResult run =
      test::RunProcess({folder.Program(), "--version"}, "", folder.Path(), 60000, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  TLoaderReport report;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    const auto file = line.find("file=");
    const auto needed = line.find("needed by ");
    if (file == std::string::npos || needed == std::string::npos) continue;
    const std::string name = line.substr(file + 5, line.find(' ', file) - (file + 5));
    const std::string who = line.substr(needed + 10, line.find(' ', needed + 10) - (needed + 10));
    report.loaded.insert(BaseName(name));
    if (BaseName(who) == "plovex") report.ofProgram.insert(BaseName(name));
  }
  return report;
}

bool StartsWithAny(const std::string& name, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(ProgramStart, NamesNoLibraryBeyondQtAndTheRuntimes) {
  const TLoaderReport report = LoaderReport();
  ASSERT_TRUE(report.ofProgram.count("libQt6Widgets.so.6")) << "no loader report read";
  for (const std::string& name : report.ofProgram) {
    // Qt and the C and C++ runtimes; PCRE2 and LZ4, which Qt's own GLib and
    // systemd load anyway; the sanitizers of a sanitized build.
    EXPECT_TRUE(StartsWithAny(name, {"libQt6", "libstdc++.so", "libm.so", "libgcc_s.so", "libc.so", "libpcre2-8.so",
                                     "liblz4.so", "libasan.so", "libubsan.so"}))
        << name << " is loaded at every start of the program";
  }
  // Compiled in (SQLite, spdlog with fmt) or opened on first use (libcurl):
  // none of them is loaded by a start that sends nothing.
  for (const std::string& name : report.loaded)
    EXPECT_FALSE(StartsWithAny(name, {"libsqlite3.so", "libspdlog.so", "libfmt.so", "libcurl.so"}))
        << name << " is loaded at start-up";
}

#endif // !_WIN32

} // namespace
} // namespace plovex
