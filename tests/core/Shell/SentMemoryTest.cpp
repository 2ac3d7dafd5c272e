/*
 * Exercises the store of sent messages against real files in a temporary folder, together with the
 * setting for how many hours back the repeat guard looks. The fixture gives a test its own folder,
 * one instant to count from and the key of one message, so records are placed at offsets from that
 * instant and then asked for with a chosen start time. Claims about the file itself are checked
 * from outside the class, through the sqlite3 shell or stat. The last test needs no store: it
 * writes a settings file and reads the hours back.
 */
#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Platform/DateTime.h"
#include "Platform/Files.h"
#include "Shell/Progress.h"
#include "Shell/SentMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plovex {
namespace {

using Phones = std::set<std::string>;

constexpr int64_t kHourMs = 3600 * 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SentMemory : public ::testing::Test {
protected:
  std::string Path() const { return dir.File(kSentMemoryFileName); }
  test::TempDir dir;
  // Taken once per fixture object and used for opening, recording and asking alike, so a boundary
  // can be tested to the exact millisecond.
  const int64_t now = NowMs();
  const std::string key = MessageKey("{\"code\":\"1\"}");
};

// A send is found by its message's key and its phone, from its time on.
TEST_F(SentMemory, FindsASendByKeyPhoneAndTime) {
  TSentMemory memory(Path(), now);
  memory.Record(key, "13800000001", now - 2 * kHourMs);
  memory.Record(MessageKey("other"), "13800000002", now - kHourMs);
  // The start time is inclusive: the send at now - 2 h is found when asked from that same
  // millisecond and missed when asked from one later. Cases with a start of 0 leave time out of
  // it, so only the key or the phone can decide them.
  const struct {
    const char* name;
    std::string key;
    std::vector<std::string> phones;
    int64_t since;
    Phones found;
  } cases[] = {
      {"within the span", key, {"13800000001", "13800000002"}, now - 24 * kHourMs, {"13800000001"}},
      {"at its very time", key, {"13800000001"}, now - 2 * kHourMs, {"13800000001"}},
      {"older than the span", key, {"13800000001"}, now - 2 * kHourMs + 1, {}},
      {"another message", MessageKey("{\"code\":\"2\"}"), {"13800000001"}, 0, {}},
      {"the other message's phone", MessageKey("other"), {"13800000001", "13800000002"}, 0, {"13800000002"}},
      {"a phone as its text, no prefix", key, {"1380000000", "138000000011"}, 0, {}},
      {"listed twice", key, {"13800000001", "13800000001"}, 0, {"13800000001"}},
  };
  for (const auto& c : cases) EXPECT_EQ(memory.SentSince(c.key, c.phones, c.since), c.found) << c.name;
}

// Kept across opens and for as long as a guard may look back; what is older
// is forgotten when the file is next opened.
TEST_F(SentMemory, KeepsWhatItMustAndForgetsTheOld) {
  {
    TSentMemory memory(Path(), now);
    // One hour past the keep span, yet the check below still finds it: recording and asking drop
    // nothing, only the next opening does.
    memory.Record(key, "old", now - kSentMemoryKeepMs - kHourMs);
    // Sits at the furthest point a guard may look back to, so the keep span must not be shorter
    // than kRepeatGuardMaxHours.
    memory.Record(key, "week", now - int64_t(kRepeatGuardMaxHours) * kHourMs);
    memory.Record(key, "recent", now - kHourMs);
    EXPECT_EQ(memory.SentSince(key, {"old", "week", "recent"}, 0), (Phones{"old", "week", "recent"}));
  }
  TSentMemory reopened(Path(), now);
  EXPECT_EQ(reopened.SentSince(key, {"old", "week", "recent"}, 0), (Phones{"week", "recent"}));
  // Reads the table directly, since SentSince could also hide an old row that was still stored.
  const auto rows = test::Sqlite3Shell({Path(), "SELECT phone FROM sent ORDER BY rowid"});
  EXPECT_EQ(rows.out, "week\nrecent\n") << rows.err;
}

// A look never makes the file; a missing file is no error.
TEST_F(SentMemory, OpeningToLookMakesNoFile) {
  EXPECT_EQ(TSentMemory::OpenExisting(Path(), now), nullptr);
  EXPECT_FALSE(FileExists(Path()));
  { TSentMemory made(Path(), now); }
  EXPECT_NE(TSentMemory::OpenExisting(Path(), now), nullptr);
}

#ifndef _WIN32
// Phones of the shop: the owner's only, and never written through a link.
TEST_F(SentMemory, IsTheOwnersOnlyAndNeverALink) {
  {
    TSentMemory memory(Path(), now);
    memory.Record(key, "13800000001", now);
    // Checked while the store is open, because SQLite normally removes the -wal file when the last
    // connection closes.
    for (const std::string& file : {Path(), Path() + "-wal"}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  // The link leads to a valid store made above, so the refusal is for the link and not for the
  // content.
  const std::string link = dir.File("link.db3");
  ASSERT_EQ(::symlink(Path().c_str(), link.c_str()), 0);
  EXPECT_THROW(TSentMemory(link, now), ESentMemoryError);
}
#endif

// Another process sees a send the moment Record returns (a kill after it
// loses nothing), and its own sends are seen by a memory already open.
TEST_F(SentMemory, TwoProcessesShareIt) {
  TSentMemory memory(Path(), now);
  memory.Record(key, "13800000001", now);
  const auto seen = test::Sqlite3Shell({Path(), "SELECT phone FROM sent"});
  EXPECT_EQ(seen.out, "13800000001\n") << seen.err;
  const auto wrote = test::Sqlite3Shell(
      {Path(), "INSERT INTO sent(key, phone, at) VALUES('" + key + "', '13800000002', " + std::to_string(now) + ")"});
  ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
  // The second phone was inserted after this object opened, so the answer has to come from the
  // file and not from a list loaded at opening.
  EXPECT_EQ(memory.SentSince(key, {"13800000001", "13800000002"}, now - kHourMs),
            (Phones{"13800000001", "13800000002"}));
}

TEST_F(SentMemory, AFileThatIsNoMemoryIsAnErrorThatSaysWhich) {
  // These bytes lack the SQLite header, so the file exists but is no database.
  test::WriteAll(Path(), std::string(4096, 'x'));
  try {
    TSentMemory memory(Path(), now);
    FAIL() << "opened";
  } catch (const ESentMemoryError& e) {
    EXPECT_NE(std::string(e.what()).find(kSentMemoryFileName), std::string::npos) << e.what();
  }
}

// Sends made before the memory existed are in this folder's sms.db3: the
// guard asks both, and only accepted rows of the same text count.
TEST_F(SentMemory, AcceptedEarlierAlsoReadsTheSendLog) {
  const std::string content = "{\"code\":\"1\"}";
  TSMSSqlLite store(dir.File("sms.db3"));
  // ASSERT_EQ needs a function returning void, and a failure in here leaves only the lambda, not
  // the test.
  const auto row = [&](const std::string& phone, const std::string& text, const std::string& state, double daysAgo) {
    auto r = std::make_unique<TSQLSMSLog>();
    r->phone = phone;
    r->content = text;
    r->state = state;
    // The time is counted in days: 0.5 is twelve hours ago, inside the 24 hours asked for below,
    // and 2 is outside.
    r->datetime = NowLocal() - daysAgo;
    ASSERT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
  };
  row("2", content, "OK", 0.5);
  row("3", content, "FAIL", 0.5);
  row("4", "other", "OK", 0.5);
  row("5", content, "OK", 2);
  TSentMemory memory(Path(), now);
  memory.Record(MessageKey(content), "1", now - kHourMs);
  const std::vector<std::string> phones{"1", "2", "3", "4", "5"};
  // Phone 1 is known only to the memory and 2 only to the log; 3 failed, 4 had another text and 5
  // is too old. Passing null for either source leaves the other one's answer.
  EXPECT_EQ(AcceptedEarlier(&memory, &store, content, phones, now - 24 * kHourMs, now), (Phones{"1", "2"}));
  EXPECT_EQ(AcceptedEarlier(nullptr, &store, content, phones, now - 24 * kHourMs, now), (Phones{"2"}));
  EXPECT_EQ(AcceptedEarlier(&memory, nullptr, content, phones, now - 24 * kHourMs, now), (Phones{"1"}));
}

TEST(RepeatGuardHours, FromSMSJsonOrTheDefault) {
  test::TempDir dir;
  const std::string path = dir.File("SMS.json");
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  const std::string json = cfg.ToJsonText();
  // Adds only the opening quote, so the argument brings the closing one: repeatGuardHours": 0
  // becomes {"repeatGuardHours": 0, before the existing members. Working on text allows values of
  // the wrong type.
  const auto with = [&](const std::string& member) {
    std::string text = json;
    text.insert(text.find('{') + 1, "\"" + member + ",");
    return text;
  };
  // Numbers out of range are clamped, 1000 to the maximum and -3 to 0, while a value of the wrong
  // type gives the default: the text "0" does not turn the guard off.
  const struct {
    const char* name;
    std::string text; // empty: no file
    int hours;
  } cases[] = {
      {"no file", "", kRepeatGuardDefaultHours},
      {"no member", json, kRepeatGuardDefaultHours},
      {"off", with("repeatGuardHours\": 0"), 0},
      {"two days", with("repeatGuardHours\": 48"), 48},
      {"the name in any case", with("RepeatGuardHOURS\": 12"), 12},
      {"at most a week", with("repeatGuardHours\": 1000"), kRepeatGuardMaxHours},
      {"below zero is off", with("repeatGuardHours\": -3"), 0},
      {"text is not a number", with("repeatGuardHours\": \"0\""), kRepeatGuardDefaultHours},
      {"the encoded form has none", cfg.ToEncodedText(), kRepeatGuardDefaultHours},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, without which "no file" would depend on the order of the
    // cases.
    std::remove(path.c_str());
    if (!c.text.empty()) test::WriteAll(path, c.text);
    EXPECT_EQ(RepeatGuardHours(path), c.hours) << c.name;
  }
  // The account dialog's save writes the account only: the setting stays.
  test::WriteAll(path, with("repeatGuardHours\": 48"));
  TSMSConfig changed = cfg;
  changed.account = {"shop2", "secret2"};
  ASSERT_TRUE(changed.SaveAccountToFile(path));
  EXPECT_EQ(RepeatGuardHours(path), 48);
  // Loading into a fresh object shows the new account reached the file; the kept hours alone would
  // also pass if nothing had been saved.
  TSMSConfig read;
  read.LoadFromFile(path);
  EXPECT_EQ(read.account.username, "shop2");
}

} // namespace
} // namespace plovex
