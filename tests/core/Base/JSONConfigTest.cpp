#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "Platform/Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

namespace plovex {
namespace {

using test::ReadAll;
using test::WriteAll;

// Saves and conversions that write the file put these three bytes first, even if the old file had
// none or was UTF-16. Loads accept text with or without them.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kMissing = "短信配置文件SMS.json不存在";
// Unlike the message for a missing file, which stands alone, this one is followed by a colon, the
// shown path, a line break and the reason.
const std::string kFailed = "读取短信配置失败";

// Each test gets its own fixture object. Members are built before SetUp and destroyed after
// TearDown, so the program directory never points at a temporary directory that is already gone.
class ConfigFile : public ::testing::Test {
protected:
  void SetUp() override { SetProgramDir(dir.Path()); }
  void TearDown() override { SetProgramDir(""); }

  std::string Path() const { return dir.File("SMS.json"); }

  // Tests depend on these literal values: the UTF-16 load case spells out the same account by
  // hand, and the account save test searches the JSON text for "shop01" and "secret". Change them
  // together. One api member is left empty so that an empty text goes through the round trips too.
  static TSMSConfig Sample() {
    TSMSConfig c;
    c.account = {"shop01", "secret"};
    c.pageSize = 20;
    c.api = {"http://127.0.0.1:8080", "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
    c.params = {{"name", "会员姓名", "vipname", "通知", "张三"}};
    c.template_.sms_template_code = "SMS_001";
    return c;
  }

  test::TempDir dir;
  test::ScopedRecorder recorder;
};

TEST_F(ConfigFile, MissingFileIsReportedAndRecordUnchanged) {
  TSMSConfig c = Sample();
  c.LoadFromFile("");
  // The folder looked in is named: a start from the desktop menu looks in
  // one the set-up person may not know of.
  EXPECT_EQ(recorder.Messages(),
            std::vector<std::string>{kMissing + "\n查找的文件夹: " + test::DisplayedPath(ProgramDir())});
  EXPECT_EQ(c, Sample());
}

TEST_F(ConfigFile, SaveKeepsTheFormTheFileHas) {
  const TSMSConfig c = Sample();
  // New file: encoded, with BOM, no line break, owner-only.
  ASSERT_TRUE(c.SaveToFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + c.ToEncodedText());
#ifndef _WIN32 // no mode bits on Windows
  // Also used by the second mode check further down, so both blocks need the same platform
  // condition.
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Existing JSON file (here UTF-16LE with BOM) stays JSON.
  WriteAll(Path(), std::string("\xFF\xFE{\0}\0", 6));
  // The six bytes just written are FF FE 7B 00 7D 00, an empty object in UTF-16LE; the explicit
  // length is needed because a zero byte would otherwise end the literal. Only the form is kept,
  // not the encoding: the result is UTF-8.
  ASSERT_TRUE(c.SaveToFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + c.ToJsonText());

  // An explicit name is honoured, and an existing file keeps its mode while
  // no password goes into it.
  const std::string other = dir.File("other.json");
  WriteAll(other, "{}");
#ifndef _WIN32
  ::chmod(other.c_str(), 0640);
#endif
  // The password has to go, since writing one would narrow the mode to 0600 and hide whether 0640
  // was preserved.
  TSMSConfig noPassword = c;
  noPassword.account.password.clear();
  ASSERT_TRUE(noPassword.SaveToFile(other));
#ifndef _WIN32
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  EXPECT_EQ(ReadAll(other), kBom + noPassword.ToJsonText());
  EXPECT_TRUE(recorder.Messages().empty());
}

// A file readable by other local users would hand them the account: every
// writer that puts a password into SMS.json leaves it for its owner only,
// whatever mode it had (as a demo or a copy from another machine leaves it).
TEST_F(ConfigFile, EveryWriteOfAPasswordLeavesTheFileForItsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "no permission bits on Windows";
#else
  namespace fs = std::filesystem;
  const TSMSConfig c = Sample();
  const std::string json = c.ToJsonText(), encoded = c.ToEncodedText();
  fs::create_directories(dir.File("shared"));
  const std::string target = dir.File("shared/SMS.json");
  // The write step is a callable so that one table can cover saving, account saving and both
  // conversions. With throughLink set, SMS.json is a link and the mode is checked on the file
  // behind it.
  struct Case {
    const char* what;
    std::string before;
    std::function<bool()> write;
    bool throughLink = false;
  };
  const Case cases[] = {
      {"save over JSON", json, [&] { return c.SaveToFile(""); }},
      {"save over encoded", encoded, [&] { return c.SaveToFile(""); }},
      {"account save, JSON", json, [&] { return c.SaveAccountToFile(""); }},
      {"account save, encoded", encoded, [&] { return c.SaveAccountToFile(""); }},
      {"account save over an unreadable file", "<html>", [&] { return c.SaveAccountToFile(""); }},
      {"account save through a link", json, [&] { return c.SaveAccountToFile(""); }, true},
      {"decode", encoded, [&] { return c.DecodeFile(""); }},
      {"encode", json, [&] { return c.EncodeFile(""); }},
  };
  for (const auto& k : cases) {
    // Removing a link deletes the link and not its target, so both paths are cleared. Otherwise
    // the link case would leave SMS.json as a link for the cases after it.
    fs::remove(Path());
    fs::remove(target);
    const std::string file = k.throughLink ? target : Path();
    WriteAll(file, k.before);
    // The mode is set explicitly because the umask decides what a new file gets. Starting from
    // 0644 makes the final 0600 proof that the write itself narrowed it.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    if (k.throughLink) fs::create_symlink(target, Path());
    ASSERT_TRUE(k.write()) << k.what;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << k.what;
    // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of those may
    // remain either.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << k.what;
  }
#endif
}

TEST_F(ConfigFile, SaveAndLoadRoundTripInBothForms) {
  // The encoded pass has to come first: with no file present the save picks the encoded form. A
  // JSON file left by the other pass would make it write JSON again.
  for (bool json : {false, true}) {
    if (json) WriteAll(Path(), "{}");
    ASSERT_TRUE(Sample().SaveToFile(""));
    TSMSConfig back;
    back.LoadFromFile("");
    EXPECT_EQ(back, Sample()) << (json ? "json" : "encoded");
  }
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ConfigFile, SaveFailsWithoutTouchingAnythingWhenTheDirectoryIsMissing) {
  // The parent directory is not created on demand. The failure shows only in the return value,
  // with no message recorded.
  EXPECT_FALSE(Sample().SaveToFile(dir.File("nope/SMS.json")));
  EXPECT_TRUE(recorder.Messages().empty());
}

// A shop may keep SMS.json elsewhere and link to it: a save must change the
// file the link points to and leave the link in place.
TEST_F(ConfigFile, SaveWritesThroughSymbolicLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "a shop's SMS.json behind a symbolic link is a Linux setup";
#endif
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("shared/conf"));
  const std::string target = dir.File("shared/conf/SMS.json");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // link -> what it holds
    bool targetExists;
  };
  // A relative link is resolved against the directory that holds it, here the temporary directory
  // for both SMS.json and middle.json. In the chain the save has to follow two links before it
  // reaches the real file.
  const Case cases[] = {
      {"relative link", {{Path(), "shared/conf/SMS.json"}}, true},
      {"absolute link", {{Path(), target}}, true},
      {"chain of links", {{Path(), "middle.json"}, {dir.File("middle.json"), "shared/conf/SMS.json"}}, true},
      {"link to a file not there yet", {{Path(), "shared/conf/SMS.json"}}, false},
  };
  for (const auto& c : cases) {
    // A target left by the previous case would turn "not there yet" into an ordinary overwrite.
    fs::remove(target);
    for (const auto& [link, to] : c.links) {
      fs::remove(link);
      fs::create_symlink(to, link);
    }
    if (c.targetExists) {
      ASSERT_TRUE(Sample().SaveToFile(target)) << c.name;
    }
    TSMSConfig changed = Sample();
    // The user name differs from the one seeded and from those of other cases, so reading it back
    // from the target proves that this very save arrived there.
    changed.account.username = std::string("changed by ") + c.name;
    ASSERT_TRUE(changed.SaveToFile("")) << c.name;

    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link)) << c.name;
      // The stored link text is compared as written, so a relative link may not come back as an
      // absolute one.
      EXPECT_EQ(fs::read_symlink(link), to) << c.name;
    }
    TSMSConfig back;
    back.LoadFromFile(target);
    EXPECT_EQ(back, changed) << c.name;
    std::size_t files = 0; // no temporary file left beside the target
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.File("shared/conf"))) ++files;
    EXPECT_EQ(files, 1u) << c.name;
    // Needed for the next step too: create_symlink fails if the name exists, and the loop below is
    // built at the same SMS.json path.
    for (const auto& [link, to] : c.links) fs::remove(link);
  }

  // Links in a loop: the save fails and nothing is written.
  fs::create_symlink("loop-b", Path());
  // SMS.json now leads to loop-b and loop-b back to SMS.json, so following the links never reaches
  // a file.
  fs::create_symlink("SMS.json", dir.File("loop-b"));
  EXPECT_FALSE(Sample().SaveToFile(""));
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ConfigFile, FailedWriteLeavesTheOldFileWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit for a process to make a write fail part-way";
#else
  ASSERT_TRUE(Sample().SaveToFile(""));
  const std::string before = ReadAll(Path());
  // A child whose file-size limit is below the new content: the write fails
  // part-way, as on a full disk.
  const pid_t pid = ::fork();
  // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the child,
  // so the save can answer false. The child leaves through _exit, which runs no destructors; a
  // normal return would remove the temporary directory the parent still checks.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes are fewer than the mark and the encoded text together, so the write can begin
    // but not finish. The limit is set in the child and does not affect the parent.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TSMSConfig changed = Sample();
    changed.account.username = "someone else entirely";
    ::_exit(changed.SaveToFile("") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Separates a child that ended by itself from one killed by a signal, for which the exit status
  // below would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadAll(Path()), before);
  // No temporary file left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 1u);
#endif
}

TEST_F(ConfigFile, LoadAcceptsEveryTextFormAndReportsBadOnes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string why = {}; // what the message says after the file's name
  };
  const std::string encoded = Sample().ToEncodedText();
  const std::string json = Sample().ToJsonText();
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(R"({"account":{"username":"shop01","password":"secret"}})")) utf16 += {c, '\0'};
  const Case cases[] = {
      {"encoded with bom", kBom + encoded, true},
      {"encoded without bom", encoded, true},
      {"json with bom", kBom + json, true},
      {"json utf16", utf16, true},
      {"encoded plus line break", encoded + "\r\n", false, "编码格式的内容前后不能有换行或空格"},
      {"empty", "", false, "文件是空的"},
      {"bom only", kBom, false, "文件内容应为一个JSON对象(以“{”开头), 也不是编码格式"},
      {"html", "<html></html>", false, "文件内容应为一个JSON对象(以“{”开头), 也不是编码格式"},
      {"quoted page size", R"({"pageSize": "20"})", false, "“pageSize”的值不能是文字(不要加双引号)"},
      {"number for text", R"({"account": {"username": 1}})", false, "“username”的值应为文字(放在双引号中)"},
      {"object for params", R"({"params": {"name": "x"}})", false, "“params”的值应为对象的列表(“[...]”)"},
      {"text in params", R"({"params": ["x"]})", false, "“params”的每一项都应为对象(“{...}”)"},
      {"not utf-8", "{\"account\": {\"username\": \"\xB5\xEA\"}}", false,
       "第1行第27列: 文字不是有效的UTF-8编码(文件可能以其他编码保存)"},
      {"comma missing", "{\r\n\t\"pageSize\": 20\r\n\t\"log\": true\r\n}", false,
       "第3行第6列: 此处不应是文字, 应为“}”(可能缺少“,”)"},
      {"brace missing", "{\r\n\t\"log\": true\r\n", false, "第3行第1列: 文件提前结束(缺少结尾的括号或引号)"},
      {"misspelt literal", "{\"log\": ture}", false, "第1行第10列: 无法识别的内容"},
      {"Chinese before the fault", "{\"account\": {\"username\": \"汉字\" \"password\": \"\"}}", false,
       "第1行第40列: 此处不应是文字, 应为“}”(可能缺少“,”)"},
      {"encoded, bad checksum", "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAB", false, "编码内容的校验和不符(文件被改动或损坏)"},
  };
  for (const auto& c : cases) {
    test::ScopedRecorder local;
    WriteAll(Path(), c.bytes);
    TSMSConfig cfg;
    cfg.LoadFromFile("");
    if (c.ok) {
      EXPECT_TRUE(local.Messages().empty()) << c.what;
      EXPECT_EQ(cfg.account, Sample().account) << c.what;
    } else {
      // Which file and why, after the fixed text.
      EXPECT_EQ(local.Messages(), std::vector<std::string>{kFailed + ": " + test::DisplayedPath(Path()) + "\n" + c.why})
          << c.what;
    }
  }
}

TEST_F(ConfigFile, HugeFileFailsWithoutReadingItAll) {
  {
    std::string chunk(1 << 20, ' ');
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    std::fputc('{', f);
    for (int i = 0; i < 50; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  TSMSConfig cfg;
  cfg.LoadFromFile("");
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_EQ(recorder.Messages()[0].rfind(kFailed + ": " + test::DisplayedPath(Path()) + "\n文件无法读取", 0), 0u)
      << recorder.Messages()[0];
  EXPECT_FALSE(cfg.DecodeFile(""));
  EXPECT_FALSE(cfg.EncodeFile(""));
}

TEST_F(ConfigFile, DecodeAndEncodeConvertTheFileOnly) {
  const TSMSConfig untouched = Sample();
  const std::string encoded = Sample().ToEncodedText();
  WriteAll(Path(), kBom + encoded);

  ASSERT_TRUE(untouched.DecodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + Sample().ToJsonText());
  // Already JSON: true, file untouched.
  WriteAll(Path(), "{ }");
  EXPECT_TRUE(untouched.DecodeFile(""));
  // The space between the braces and the absent byte-order mark would both be lost in a rewrite,
  // so equal bytes mean that nothing was written.
  EXPECT_EQ(ReadAll(Path()), "{ }");

  WriteAll(Path(), kBom + Sample().ToJsonText());
  ASSERT_TRUE(untouched.EncodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + encoded);
  // Already encoded: false, untouched.
  EXPECT_FALSE(untouched.EncodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + encoded);
  EXPECT_EQ(untouched, Sample());
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ConfigFile, DecodeThenEncodeGivesBackTheSameText) {
  TSMSConfig c = Sample();
  // Quote, backslash, tab and line breaks must be escaped in JSON, and the emoji takes a surrogate
  // pair in UTF-16. Both conversions have to restore them exactly for the encoded text to match.
  c.account.username = "汉字😀\"\\\t\r\n";
  const std::string encoded = c.ToEncodedText();
  WriteAll(Path(), encoded);
  ASSERT_TRUE(c.DecodeFile(""));
  ASSERT_TRUE(c.EncodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + encoded);
}

TEST_F(ConfigFile, UnreadableContentIsRewrittenWithItsOwnTextAndFalse) {
  // Differs from the encoding of an empty record in its last character, which turns the final byte
  // from 0 to 1. The length and alphabet still fit, so it is taken as encoded text and fails only
  // at the checksum.
  const std::string badEncoded = "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAB"; // CRC no longer matches
  WriteAll(Path(), badEncoded);
  EXPECT_FALSE(TSMSConfig{}.DecodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + badEncoded);

  // Well-formed JSON whose page size is a text: parsing succeeds, but the record cannot be filled
  // from it, so there is nothing to encode.
  WriteAll(Path(), "{\"pageSize\": \"x\"}");
  EXPECT_FALSE(TSMSConfig{}.EncodeFile(""));
  EXPECT_EQ(ReadAll(Path()), kBom + "{\"pageSize\": \"x\"}");

  std::remove(Path().c_str());
  EXPECT_FALSE(TSMSConfig{}.DecodeFile(""));
  EXPECT_FALSE(TSMSConfig{}.EncodeFile(""));
  EXPECT_FALSE(test::ReadAll(Path()).size());
}

// The file's members as read back in order, the account group left out.
json MembersBesideTheAccount(std::string text) {
  if (text.rfind(kBom, 0) == 0) text.erase(0, kBom.size());
  std::istringstream in(text); // read as the program does: what follows the object is ignored
  json root;
  in >> root;
  // Starts as an object so that a file holding only an account gives "{}" and not null.
  json rest = json::object();
  for (auto& [name, value] : root.items())
    if (!SameNameIgnoringAsciiCase(name, "account")) rest[name] = value;
  return rest;
}

// The copy in memory is stale (here: empty, as when the program started
// without SMS.json); the file as it is now keeps everything but the account.
TEST_F(ConfigFile, AccountSaveChangesOnlyTheAccountOfAJsonFile) {
  TSMSConfig memory;
  memory.account = {"新用户", "p\"w\\"};
  // These are the same two values as JSON source text, with the quote and the backslash escaped,
  // ready to be pasted into the expected files.
  const std::string user = R"("新用户")", password = R"("p\"w\\")";
  const std::string layout = Sample().ToJsonText();
  // Swaps the first occurrence of each text. Every text must be present, since replace throws when
  // given the position of a failed search.
  const auto replaced = [](std::string text, const std::vector<std::pair<std::string, std::string>>& swaps) {
    for (const auto& [from, to] : swaps) text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(R"({"log": true, "account": {"username": "u", "password": "p"}})")) utf16 += {c, '\0'};
  struct Case {
    const char* what;
    std::string before; // the file's bytes
    std::string after;  // its text after the save, without the byte-order mark
  };
  // Existing values are replaced where they stand, and spacing, order, unknown members and
  // trailing text survive. A missing member goes in right after the group's opening brace:
  // {"username": "a"} gets the password first, then a comma. An empty or null group is replaced
  // whole, and a missing one becomes the first member. When the account appears twice, each half
  // is updated where it is and nothing is added. Names match without regard to case and after
  // escapes are decoded.
  const Case cases[] = {
      {"the writer's layout", kBom + layout, replaced(layout, {{R"("shop01")", user}, {R"("secret")", password}})},
      {"hand-edited: order, case, unknown members, line breaks, trailing text",
       "{\n  \"api\": {\"BaseUri\": \"http://gw\", \"extra\": [1, {\"username\": \"x\"}]},\n  \"pageSize\": 20.7,\n"
       "  \"ACCOUNT\" : { \"PassWord\":\"old\" , \"note\": \"keep\", \"userName\": null },\n  \"host\": {}\n} tail",
       "{\n  \"api\": {\"BaseUri\": \"http://gw\", \"extra\": [1, {\"username\": \"x\"}]},\n  \"pageSize\": 20.7,\n"
       "  \"ACCOUNT\" : { \"PassWord\":" +
           password + " , \"note\": \"keep\", \"userName\": " + user + " },\n  \"host\": {}\n} tail"},
      {"escaped member name", R"({"acc\u006Funt": {"username": "a", "password": "b"}, "log": false})",
       R"({"acc\u006Funt": {"username": )" + user + R"(, "password": )" + password + R"(}, "log": false})"},
      {"account given twice", R"({"account": {"username": "a"}, "log": 1, "account": {"password": "b"}})",
       R"({"account": {"username": )" + user + R"(}, "log": 1, "account": {"password": )" + password + "}}"},
      {"no account group", R"({"pageSize": 30})",
       "{\r\n\t\"account\": {\r\n\t\t\"username\": " + user + ",\r\n\t\t\"password\": " + password + "\r\n\t}," +
           R"("pageSize": 30})"},
      {"empty object", "{}",
       "{\r\n\t\"account\": {\r\n\t\t\"username\": " + user + ",\r\n\t\t\"password\": " + password + "\r\n\t}\r\n}"},
      {"null account group", R"({"account": null, "log": true})",
       "{\"account\": {\r\n\t\t\"username\": " + user + ",\r\n\t\t\"password\": " + password +
           "\r\n\t}, \"log\": true}"},
      {"account without password", R"({"account": {"username": "a"}})",
       "{\"account\": {\r\n\t\t\"password\": " + password + ",\"username\": " + user + "}}"},
      {"empty account group", R"({"account": {}, "pageSize": 5})",
       "{\"account\": {\r\n\t\t\"username\": " + user + ",\r\n\t\t\"password\": " + password +
           "\r\n\t}, \"pageSize\": 5}"},
      {"UTF-16LE", utf16, R"({"log": true, "account": {"username": )" + user + R"(, "password": )" + password + "}}"},
  };
  for (const auto& c : cases) {
    WriteAll(Path(), c.before);
    std::string beforeText;
    ASSERT_TRUE(ReadConfigFileText(Path(), beforeText)) << c.what;
    // Built from the file's own text plus the account in memory, so a default value from the stale
    // record that slipped into the file would show as a difference.
    TSMSConfig expected;
    ASSERT_TRUE(expected.ReadJsonText(beforeText)) << c.what;
    expected.account = memory.account;

    ASSERT_TRUE(memory.SaveAccountToFile("")) << c.what;
    const std::string file = ReadAll(Path());
    EXPECT_EQ(file, kBom + c.after) << c.what;
    // Catches what comparing records cannot: members the record does not know, such as "extra" and
    // "host".
    EXPECT_EQ(MembersBesideTheAccount(file).dump(), MembersBesideTheAccount(beforeText).dump()) << c.what;
    TSMSConfig back;
    back.LoadFromFile("");
    EXPECT_EQ(back, expected) << c.what;
  }
  EXPECT_TRUE(recorder.Messages().empty());
}

// The gateway address goes into the file the same way: the api group's
// baseUri alone, added where the group or the member is missing.
TEST_F(ConfigFile, AddressSaveChangesOnlyTheBaseUri) {
  TSMSConfig memory;
  memory.api.baseUri = "https://gw.example/新";
  const std::string uri = "\"https://gw.example/新\"";
  const struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"in place", R"({"api": {"sendApi": "s", "BaseUri": "http://old"}, "log": true})",
       R"({"api": {"sendApi": "s", "BaseUri": )" + uri + R"(}, "log": true})"},
      {"member missing", R"({"api": {"sendApi": "s"}})",
       "{\"api\": {\r\n\t\t\"baseUri\": " + uri + ",\"sendApi\": \"s\"}}"},
      {"group missing", R"({"log": true})", "{\r\n\t\"api\": {\r\n\t\t\"baseUri\": " + uri + "\r\n\t},\"log\": true}"},
      {"null group", R"({"api": null})", "{\"api\": {\r\n\t\t\"baseUri\": " + uri + "\r\n\t}}"},
  };
  for (const auto& c : cases) {
    WriteAll(Path(), c.before);
    TSMSConfig expected;
    ASSERT_TRUE(expected.ReadJsonText(c.before)) << c.what;
    expected.api.baseUri = memory.api.baseUri;
    ASSERT_TRUE(memory.SaveBaseUriToFile("")) << c.what;
    EXPECT_EQ(ReadAll(Path()), kBom + c.after) << c.what;
    TSMSConfig back;
    back.LoadFromFile("");
    EXPECT_EQ(back, expected) << c.what;
  }
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ConfigFile, AccountSaveChangesOnlyTheAccountOfAnEncodedFile) {
  TSMSConfig onDisk = Sample();
  onDisk.log = true;
  onDisk.params.push_back({"money", "金额", "Money", "消费", "100"});
  TSMSConfig memory;
  memory.account = {"新用户", "pw2"};
  for (const std::string& bom : {kBom, std::string()}) {
    WriteAll(Path(), bom + onDisk.ToEncodedText());
    ASSERT_TRUE(memory.SaveAccountToFile(""));
    std::string text;
    ASSERT_TRUE(ReadConfigFileText(Path(), text));
    ASSERT_TRUE(IsEncodedConfigText(text));
    TSMSConfig back;
    ASSERT_TRUE(back.ReadEncodedText(text));
    EXPECT_EQ(back.account, memory.account);
    // Putting the old account back lets a single comparison of whole records show that nothing
    // else changed.
    back.account = onDisk.account;
    EXPECT_EQ(back, onDisk);
  }
  EXPECT_TRUE(recorder.Messages().empty());
}

// Nothing usable on disk: the record in memory is written, in the form the
// file would have.
TEST_F(ConfigFile, AccountSaveWritesTheWholeRecordWithoutAUsableFile) {
  TSMSConfig memory = Sample();
  memory.account = {"新用户", "pw2"};
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  };
  // The form follows the look of the old text, not whether it can be read: the text with the bad
  // checksum still has the encoded shape and stays encoded, while the HTML does not and becomes
  // JSON. Nothing is merged from the "wrong kinds" file; its baseUri is lost.
  const Case cases[] = {
      {"missing", std::nullopt, memory.ToEncodedText()},
      {"not JSON", "<html></html>", memory.ToJsonText()},
      {"wrong kinds", R"({"pageSize": "20", "api": {"baseUri": "http://gw"}})", memory.ToJsonText()},
      {"encoded with a bad checksum", "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAB", memory.ToEncodedText()},
  };
  for (const auto& c : cases) {
    std::remove(Path().c_str());
    if (c.before) WriteAll(Path(), *c.before);
    ASSERT_TRUE(memory.SaveAccountToFile("")) << c.what;
    EXPECT_EQ(ReadAll(Path()), kBom + c.after) << c.what;
  }
  EXPECT_FALSE(memory.SaveAccountToFile(dir.File("nope/SMS.json")));
  EXPECT_TRUE(recorder.Messages().empty());
}

// What someone wrote by hand into a file the program could not read is kept
// beside it before the account save writes the file anew.
TEST_F(ConfigFile, AccountSaveKeepsACopyOfAFileItCouldNotRead) {
  namespace fs = std::filesystem;
  TSMSConfig memory = Sample();
  memory.account = {"新用户", "pw2"};
  // Lists everything in the directory except SMS.json. The names are collected first, so callers
  // can delete the files without disturbing a directory walk in progress.
  const auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
      if (e.path().filename() != "SMS.json") names.push_back(e.path().string());
    return names;
  };
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool copied;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"readable JSON", Sample().ToJsonText(), false},
      {"readable encoded", Sample().ToEncodedText(), false},
      {"not JSON", "<html>\xB5\xEA</html>", true},
      {"wrong kinds", R"({"pageSize": "20", "api": {"baseUri": "http://gw"}})", true},
      {"encoded with a bad checksum", "Ih5jxwAAAAAAAAAAAAAAAAAAAAAUDgAB", true},
  };
  for (const auto& c : cases) {
    // Copies from the previous case would spoil the check for exactly one new file.
    for (const std::string& old : copies()) fs::remove(old);
    fs::remove(Path());
    if (c.before) WriteAll(Path(), *c.before);
    // Receives the path of the copy and stays empty when none was needed. The argument is
    // optional; other tests leave it out.
    std::string backup;
    ASSERT_TRUE(memory.SaveAccountToFile("", &backup)) << c.what;
    const std::vector<std::string> made = copies();
    if (!c.copied) {
      EXPECT_TRUE(backup.empty()) << c.what;
      EXPECT_TRUE(made.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(made.size(), 1u) << c.what;
    ASSERT_EQ(test::ShownPath(made.front()), test::ShownPath(backup)) << c.what;
    const std::string name = fs::path(backup).filename().string();
    EXPECT_EQ(name.rfind("SMS.json.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bak") << name;
    EXPECT_EQ(ReadAll(backup), *c.before) << c.what;
#ifndef _WIN32 // it may hold the password
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
#endif
    TSMSConfig back;
    back.LoadFromFile("");
    EXPECT_EQ(back.account, memory.account) << c.what;
  }

  // Twice within a second: the second copy does not replace the first.
  for (const std::string& old : copies()) fs::remove(old);
  // The first save leaves a readable file, so unreadable content has to be written again before
  // the second, or no second copy would be made.
  std::string first, second;
  WriteAll(Path(), "first <html>");
  ASSERT_TRUE(memory.SaveAccountToFile("", &first));
  WriteAll(Path(), "second <html>");
  ASSERT_TRUE(memory.SaveAccountToFile("", &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadAll(first), "first <html>");
  EXPECT_EQ(ReadAll(second), "second <html>");

  // No copy can be made (the folder takes no new file): the file stays.
#ifndef _WIN32
  if (::geteuid() != 0) { // the administrator writes into any folder
    // Mode 0500 takes away the right to create files in the folder. The save must then give up
    // rather than overwrite the only copy of the text. The mode is restored before any further
    // check so that the temporary directory can be cleaned up.
    WriteAll(Path(), "third <html>");
    ::chmod(dir.Path().c_str(), 0500);
    std::string none;
    EXPECT_FALSE(memory.SaveAccountToFile("", &none));
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(ReadAll(Path()), "third <html>");
  }
#endif
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(ConfigFile, ProcessWideRecordReloadsWithoutClearing) {
  // The record is shared by the whole process, so it is reset here against leftovers from other
  // tests, and again at the end for those that follow.
  SMSConfig() = TSMSConfig{};
  WriteAll(Path(), Sample().ToJsonText());
  ReloadSMSConfig();
  EXPECT_EQ(GetSMSConfig(), Sample());

  WriteAll(Path(), R"({"account": {"username": "changed"}})");
  ReloadSMSConfig();
  // The second file names only the user. Members absent from it keep what the first load put
  // there, so the password, api and params of the sample are still expected.
  TSMSConfig expected = Sample();
  expected.account.username = "changed";
  EXPECT_EQ(GetSMSConfig(), expected);

  TSMSConfig copy = GetSMSConfig();
  SMSConfig().pageSize = 99;
  EXPECT_EQ(copy.pageSize, 20); // a copy does not follow
  SMSConfig() = TSMSConfig{};
  EXPECT_TRUE(recorder.Messages().empty());
}

} // namespace
} // namespace plovex
