#include "Platform/Files.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>

namespace plovex {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

#ifndef _WIN32
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Another account, for what only the administrator can stage (chown).
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
#endif

// Who may add names to the program folder, or to a folder above it, decides
// whether a link can be put where the program writes by name.
TEST(ProgramFolder, RefusedWhenAnotherUserCanChangeItOrWhatHoldsIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows side asks the access list; the lead's cross-build covers it";
#else
  test::TempDir base; // mkdtemp: 0700, in the sticky shared temporary folder
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<std::string()> stage; // makes the folder, returns its path
    bool refused;
    const char* says; // part of the reason
    bool needsRoot = false;
  };
  int n = 0;
  const auto folder = [&](unsigned mode) {
    const std::string dir = base.File("f" + std::to_string(++n));
    fs::create_directory(dir);
    ::chmod(dir.c_str(), mode);
    return dir;
  };
  const Case cases[] = {
      {"own, 0700", [&] { return folder(0700); }, false, ""},
      {"own, 0755 (plovex-cli init, mkdir under umask 022)", [&] { return folder(0755); }, false, ""},
      {"writable by all", [&] { return folder(0777); }, true, "其他用户可以在"},
      {"sticky and writable by all, as /tmp", [&] { return folder(01777); }, true, "其他用户可以在"},
      {"inside a sticky folder open to all",
       [&] {
         const std::string shared = folder(01777);
         fs::create_directory(shared + "/shop");
         ::chmod((shared + "/shop").c_str(), 0755);
         return shared + "/shop";
       },
       false, ""},
      {"inside a folder open to all, not sticky",
       [&] {
         const std::string open = folder(0777);
         fs::create_directory(open + "/shop");
         return open + "/shop";
       },
       true, "其他用户可以在"},
      {"writable by a group of others",
       [&] {
         const std::string dir = folder(0775);
         ::chown(dir.c_str(), ::geteuid(), kOtherGroup);
         ::chmod(dir.c_str(), 0775);
         return dir;
       },
       true, "其他用户可以在", true},
      {"another user's",
       [&] {
         const std::string dir = folder(0755);
         ::chown(dir.c_str(), kOtherUser, kOtherGroup);
         return dir;
       },
       true, "属于另一个用户(uid 65534)", true},
      {"own, inside another user's folder",
       [&] {
         const std::string theirs = folder(0755);
         fs::create_directory(theirs + "/shop");
         ::chown(theirs.c_str(), kOtherUser, kOtherGroup);
         return theirs + "/shop";
       },
       true, "属于另一个用户(uid 65534)", true},
      {"through a link another user made in a shared folder",
       [&] {
         const std::string shared = folder(01777);
         const std::string mine = folder(0700);
         ::symlink(mine.c_str(), (shared + "/shop").c_str());
         ::lchown((shared + "/shop").c_str(), kOtherUser, kOtherGroup);
         return shared + "/shop/";
       },
       true, "路径中的链接", true},
      {"through a link of one's own",
       [&] {
         const std::string mine = folder(0700);
         ::symlink(mine.c_str(), base.File("mylink").c_str());
         return base.File("mylink") + "/";
       },
       false, ""},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !root) continue; // only the administrator can hand a folder to another
    const std::string dir = c.stage();
    const std::string problem = ProgramFolderProblem(dir);
    if (!c.refused) {
      EXPECT_EQ(problem, "") << c.what;
      continue;
    }
    // Names the folder as given and says why.
    EXPECT_EQ(problem.rfind("程序文件夹 " + dir + " 不能使用: ", 0), 0u) << c.what << ": " << problem;
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.what << ": " << problem;
  }
  EXPECT_NE(ProgramFolderProblem(base.File("missing")).find("无法打开"), std::string::npos);
#endif
}

// A name in the program folder is written as a new file under that name: a
// link put there leads nowhere, and the mode asked for is the mode it gets.
TEST(Files, AtomicWriteByNameNeverFollowsALink) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows";
#else
  test::TempDir dir;
  const std::string privateFile = dir.File("private");
  WriteAll(privateFile, "operator's own");
  ::chmod(privateFile.c_str(), 0644);
  const std::string name = dir.File("sms.progress");
  ASSERT_EQ(::symlink(privateFile.c_str(), name.c_str()), 0);
  const TAtomicWriteOptions byName{.newFileMode = 0600, .followLinks = false, .mode = 0600};
  EXPECT_FALSE(WriteFileAtomically(name, "record", byName));
  EXPECT_EQ(ReadAll(privateFile), "operator's own");
  EXPECT_EQ(ModeOf(privateFile), 0644u);
  EXPECT_TRUE(fs::is_symlink(name));

  fs::remove(name);
  WriteAll(name, "old");
  ::chmod(name.c_str(), 0666);
  ASSERT_TRUE(WriteFileAtomically(name, "record", byName));
  EXPECT_EQ(ReadAll(name), "record");
  EXPECT_EQ(ModeOf(name), 0600u);
  std::size_t files = 0; // no temporary file left
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 2u);

  // A new file: never over a name that is there, link or not.
  const std::string copy = dir.File("copy.bak");
  ASSERT_TRUE(WriteNewFile(copy, "secret", 0600));
  EXPECT_EQ(ModeOf(copy), 0600u);
  EXPECT_FALSE(WriteNewFile(copy, "other", 0600));
  EXPECT_EQ(ReadAll(copy), "secret");
  ASSERT_EQ(::symlink(privateFile.c_str(), dir.File("link.bak").c_str()), 0);
  EXPECT_FALSE(WriteNewFile(dir.File("link.bak"), "other", 0600));
  EXPECT_EQ(ReadAll(privateFile), "operator's own");
#endif
}

} // namespace
} // namespace plovex
