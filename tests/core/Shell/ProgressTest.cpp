#include "Platform/Files.h"
#include "Platform/Sha256.h"
#include "Shell/Progress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace plovex {
namespace {

using test::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Published SHA-256 values (FIPS 180-2 examples and the empty text).
TEST(Sha256, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // SHA-256 works on 64-byte blocks, which steps of 7 do not divide, so pieces straddle block
    // ends. The empty text gets no Update call at all and must still give its digest.
    TSha256 sha;
    // Fed in uneven pieces: block boundaries must not matter.
    for (std::size_t at = 0; at < c.input.size(); at += 7) sha.Update(std::string_view(c.input).substr(at, 7));
    EXPECT_EQ(sha.HexDigest(), c.digest) << c.input.size() << " bytes";
  }
}

TEST(BatchKey, ChangesWithTextOrderAndBoundaries) {
  const std::string base = BatchKey("msg", {"138", "139"});
  EXPECT_EQ(base, BatchKey("msg", {"138", "139"}));
  EXPECT_NE(base, BatchKey("msg2", {"138", "139"}));
  EXPECT_NE(base, BatchKey("msg", {"139", "138"}));
  // Joined without boundaries, both phone lists read 138139; the key has to tell them apart.
  EXPECT_NE(base, BatchKey("msg", {"1381", "39"}));
  // Here the digit moves between message and first phone: "msg1" and "38" against "msg" and "138".
  EXPECT_NE(base, BatchKey("msg1", {"38", "139"}));
  // Even an empty entry at the end makes another batch.
  EXPECT_NE(base, BatchKey("msg", {"138", "139", ""}));
}

class ProgressTest : public ::testing::Test {
protected:
  TempDir dir;
  // Members are initialized in the order they are declared: path needs dir, and key needs phones.
  std::string path = dir.File(kProgressFileName);
  // The third phone contains a tab, which is also what separates the fields of a record line, so
  // writing and reading it back must not split the field.
  std::vector<std::string> phones{"13800000001", "13800000002", "138\t03", "13800000004", "13800000005"};
  std::string key = BatchKey("hello", phones);

  // A record with three recipients reserved, two done and the third in flight.
  void WriteTypicalRecord() {
    TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000);
    // The range includes both ends: 0 to 2 reserves three recipients and leaves 3 and 4 untouched.
    log.Mark(0, 2, 2000);
    log.Begin(0, phones[0], 2000);
    log.Outcome(0, phones[0], TProgressState::Accepted, 2100);
    log.Begin(1, phones[1], 2100);
    log.Outcome(1, phones[1], TProgressState::Refused, 2200);
    log.Begin(2, phones[2], 2200);
    // False means the batch is unfinished and the file stays, as after a run that was cut short.
    log.Close(false);
  }
  // The default boot is the current one, the same as the writer's; passing another name stands for
  // a restart of the machine.
  TProgressReadOptions Options(int64_t nowMs, const std::string& boot = BootId()) const {
    TProgressReadOptions o;
    o.nowMs = nowMs;
    o.bootId = boot;
    return o;
  }
};

TEST_F(ProgressTest, NoRecordMeansNothingStarted) {
  // With no file the result still has one state per phone, so a caller can index it without
  // checking found first.
  const TProgressRecovery r = ReadProgress(path, key, phones, 5000);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.states, std::vector<TProgressState>(5, TProgressState::NeverStarted));
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(ProgressTest, ReadsBackMarksAndOutcomes) {
  WriteTypicalRecord();
  const TProgressRecovery r = ReadProgress(path, key, phones, 5000);
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.startedAt, 1000);
  const std::vector<TProgressState> expected{TProgressState::Accepted, TProgressState::Refused, TProgressState::Sending,
                                             TProgressState::NeverStarted, TProgressState::NeverStarted};
  EXPECT_EQ(r.states, expected);
  // The time of the start line, 2200, replaces that of the reservation, 2000.
  EXPECT_EQ(r.markedAt[2], 2200);
}

// Within the boot that wrote it, a reserved recipient without a start line
// was never sent; after a power cut the unsynced start lines may be gone, so
// every reserved one may have been.
TEST_F(ProgressTest, ReservedButNotStartedIsUnsentOnlyWithinTheSameBoot) {
  {
    TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000);
    // Four recipients are reserved; the first gets an outcome, the second only a start line, and
    // the last two nothing more.
    log.Mark(0, 3, 2000);
    log.Begin(0, phones[0], 2000);
    log.Outcome(0, phones[0], TProgressState::Accepted, 2100);
    log.Begin(1, phones[1], 2100);
    log.Close(false);
  }
  const TProgressRecovery same = ReadProgress(path, key, phones, Options(5000));
  EXPECT_EQ(same.states[1], TProgressState::Sending);
  EXPECT_EQ(same.states[2], TProgressState::NeverStarted);
  EXPECT_EQ(same.states[3], TProgressState::NeverStarted);
  const TProgressRecovery rebooted = ReadProgress(path, key, phones, Options(5000, "another-boot"));
  EXPECT_EQ(rebooted.states[0], TProgressState::Accepted);
  for (std::size_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(rebooted.states[k], TProgressState::Sending) << k;
    // Recipient 1 has its own start line at 2100; for 2 and 3 the reservation at 2000 is the best
    // time known.
    EXPECT_EQ(rebooted.markedAt[k], k == 1 ? 2100 : 2000) << k;
  }
  EXPECT_EQ(rebooted.states[4], TProgressState::NeverStarted) << "never reserved: never sent";
}

// A record of the earlier format has no start lines: every reserved one may have gone.
TEST_F(ProgressTest, AnEarlierFormatRecordIsStillTakenUp) {
  // Built by hand: format 1, five recipients, started at 1000, with 0 and 1 reserved at 2000 and
  // an outcome for 0. Recipient 1 therefore reads as Sending even within the same boot, while 2
  // was not reserved and is unsent.
  Spit(path, ProgressLine({"plovex-progress", "1", key, "5", "1000"}) + ProgressLine({"S", "0", "1", "2000"}) +
                 ProgressLine({"D", "0", phones[0], "accepted", "2100"}));
  const TProgressRecovery r = ReadProgress(path, key, phones, Options(5000));
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.states[0], TProgressState::Accepted);
  EXPECT_EQ(r.states[1], TProgressState::Sending);
  EXPECT_EQ(r.states[2], TProgressState::NeverStarted);
}

// A record is taken up only when it is of this batch, younger than a day,
// and taking up was not declined; otherwise it is kept aside, never lost.
TEST_F(ProgressTest, ARecordNotToBeTakenUpIsSetAside) {
  constexpr int64_t kDay = 24LL * 3600 * 1000;
  const struct {
    const char* name;
    int64_t now;
    bool takeUp;
    const char* noteWord;
  } cases[] = {
      {"a day and a minute old", 1000 + kDay + 60000, true, "超过24小时"},
      {"declined", 5000, false, "全部重新发送"},
  };
  for (const auto& c : cases) {
    WriteTypicalRecord();
    const std::string bytes = Slurp(path);
    TProgressReadOptions o = Options(c.now);
    o.takeUp = c.takeUp;
    const TProgressRecovery r = ReadProgress(path, key, phones, o);
    EXPECT_FALSE(r.found) << c.name;
    EXPECT_EQ(r.states, std::vector<TProgressState>(5, TProgressState::NeverStarted)) << c.name;
    // An assertion that ends the test, because the path is read through r.aside further down.
    ASSERT_TRUE(r.aside) << c.name;
    ASSERT_EQ(r.notes.size(), 1u) << c.name;
    EXPECT_NE(r.notes[0].find(c.noteWord), std::string::npos) << r.notes[0];
    EXPECT_FALSE(FileExists(path)) << c.name;
    EXPECT_EQ(Slurp(r.aside->path), bytes) << c.name;
    // Both passes use the same batch key, so the file set aside by the first is removed before the
    // second sets its own aside.
    std::remove(r.aside->path.c_str());
  }
  WriteTypicalRecord();
  EXPECT_TRUE(ReadProgress(path, key, phones, Options(1000 + kDay - 60000)).found) << "just under a day";
}

// The host rewrote sms.txt after a cut-short run: the old record names the
// phones it was sending to, for the new batch to settle.
TEST_F(ProgressTest, AnotherBatchOfTheSameMessageNamesItsOpenPhones) {
  {
    TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000, MessageKey("hello"));
    log.Mark(0, 4, 2000);
    log.Begin(0, phones[0], 2000);
    log.Outcome(0, phones[0], TProgressState::Accepted, 2100);
    log.Begin(1, phones[1], 2100);
    log.Close(false);
  }
  std::vector<std::string> longer = phones;
  // One more phone changes the batch key but not the message key, which is what links the old
  // record to the new batch.
  longer.push_back("13900000009");
  TProgressReadOptions o = Options(5000);
  o.messageKey = MessageKey("hello");
  const TProgressRecovery r = ReadProgress(path, BatchKey("hello", longer), longer, o);
  EXPECT_FALSE(r.found);
  ASSERT_TRUE(r.aside);
  EXPECT_TRUE(r.aside->sameMessage);
  EXPECT_FALSE(r.aside->allOpen);
  EXPECT_EQ(r.aside->startedAt, 1000);
  // Phone 0 has an outcome, and 2 to 4 were reserved without a start line in this same boot, so
  // phone 1 alone is in doubt.
  EXPECT_EQ(r.aside->openPhones, std::vector<std::string>{phones[1]});

  // The same after a power cut: the record cannot say who else was sent.
  std::rename(r.aside->path.c_str(), path.c_str());
  o.bootId = "another-boot";
  EXPECT_TRUE(ReadProgress(path, BatchKey("hello", longer), longer, o).aside->allOpen);
  // Another message: nothing of it concerns the new batch.
  std::rename((path + "." + key.substr(0, 12)).c_str(), path.c_str());
  o.messageKey = MessageKey("other");
  EXPECT_FALSE(ReadProgress(path, BatchKey("other", longer), longer, o).aside->sameMessage);
}

// What the replaced batch did for each recipient it names goes with it, so
// the new batch need not find it in a sms.db3 of its own.
TEST_F(ProgressTest, AnotherBatchsRecordCarriesTheOutcomeOfEveryPhoneItNames) {
  const std::vector<std::string> old{"13800000001", "138\t03",     "13800000001", "13800000004",
                                     "13800000005", "13800000006", "13800000007", "13800000008"};
  {
    TProgressLog log(path, BatchKey("hello", old), old, TProgressRecovery{}, 1000, MessageKey("hello"));
    log.Mark(0, 7, 1000);
    const TProgressState outcomes[] = {TProgressState::Accepted, TProgressState::SentNotRecorded,
                                       TProgressState::Refused, TProgressState::Settled, TProgressState::Uncertain};
    for (std::size_t k = 0; k < 5; ++k) {
      log.Begin(k, old[k], 1000 + 100 * int64_t(k));
      log.Outcome(k, old[k], outcomes[k], 1050 + 100 * int64_t(k));
    }
    log.Begin(5, old[5], 1500); // in flight when it was cut short
    log.Outcome(6, old[6], TProgressState::Stopped, 1600);
    log.Close(false);
  }
  TProgressReadOptions o = Options(5000);
  o.messageKey = MessageKey("hello");
  const TProgressRecovery r = ReadProgress(path, key, phones, o);
  ASSERT_TRUE(r.aside);
  EXPECT_TRUE(r.aside->otherBatch);
  EXPECT_TRUE(r.aside->sameMessage);
  EXPECT_FALSE(r.aside->allOpen);
  EXPECT_EQ(r.aside->count, 8u);
  std::vector<std::pair<std::string, TProgressState>> named;
  for (const TAsideRecipient& a : r.aside->recipients) named.emplace_back(a.phone, a.state);
  EXPECT_EQ(named, (std::vector<std::pair<std::string, TProgressState>>{
                       {old[0], TProgressState::Accepted},
                       {old[1], TProgressState::SentNotRecorded},
                       {old[2], TProgressState::Refused},
                       {old[3], TProgressState::Settled},
                       {old[4], TProgressState::Uncertain},
                       {old[5], TProgressState::Sending},
                       {old[6], TProgressState::Stopped},
                       {old[7], TProgressState::NeverStarted},
                   }));
  EXPECT_EQ(r.aside->recipients[5].at, 1500);

  // A record of an older build names only whom it started.
  std::string older;
  std::istringstream lines(Slurp(r.aside->path));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("P\t", 0) != 0) older += line + "\n";
  Spit(path, older);
  const TProgressRecovery o2 = ReadProgress(path, key, phones, o);
  ASSERT_TRUE(o2.aside);
  EXPECT_FALSE(o2.aside->allOpen);
  EXPECT_EQ(o2.aside->count, 8u);
  ASSERT_EQ(o2.aside->recipients.size(), 7u);
  EXPECT_EQ(o2.aside->recipients.back().phone, old[6]);
  std::remove(o2.aside->path.c_str());

  // reconcile asks for the phones of records set aside, within its window.
  using Phones = std::vector<std::string>;
  EXPECT_EQ(AsideRecordPhones(dir.Path(), 0, 10000), (Phones{old[0], old[1], old[3], old[4], old[5], old[6]}))
      << "each phone once";
  EXPECT_EQ(AsideRecordPhones(dir.Path(), 1420, 1550), (Phones{old[4], old[5]}));
  EXPECT_TRUE(AsideRecordPhones(dir.Path(), 2000, 10000).empty());
  std::remove(r.aside->path.c_str());
  WriteTypicalRecord();
  EXPECT_TRUE(AsideRecordPhones(dir.Path(), 0, 10000).empty()) << "the current record is no aside one";
}

TEST_F(ProgressTest, APeekCountsWithoutTouchingTheFile) {
  WriteTypicalRecord();
  const std::string bytes = Slurp(path);
  // The three counts cover the batch: two with an outcome, one in flight and two unsent make five.
  const auto summary = PeekProgress(path, key, phones, Options(5000));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->startedAt, 1000);
  EXPECT_EQ(summary->done, 2u);
  EXPECT_EQ(summary->toSettle, 1u);
  EXPECT_EQ(summary->unsent, 2u);
  EXPECT_EQ(summary->unsentIndexes, (std::vector<std::size_t>{3, 4}));
  EXPECT_FALSE(summary->tooOld);
  // Another batch's record gives no summary, and the comparison below shows that it was not moved
  // aside either.
  EXPECT_FALSE(PeekProgress(path, BatchKey("other", phones), phones, Options(5000))) << "another batch's record";
  EXPECT_EQ(Slurp(path), bytes);
}

TEST_F(ProgressTest, AMarkNeverUndoesAnOutcome) {
  {
    TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000);
    log.Mark(0, 0, 2000);
    log.Outcome(0, phones[0], TProgressState::Accepted, 2100);
    log.Mark(0, 4, 2200); // a mark ahead that also spans a done recipient
    log.Close(false);
  }
  // Read as if after a restart, so that a reservation alone counts as Sending; within the same
  // boot recipient 4 would read as unsent and the second mark would not show.
  const TProgressRecovery r = ReadProgress(path, key, phones, Options(5000, "another-boot"));
  EXPECT_EQ(r.states[0], TProgressState::Accepted);
  EXPECT_EQ(r.states[4], TProgressState::Sending);
}

TEST_F(ProgressTest, ContinuingKeepsWhatWasKnownInAFreshFile) {
  WriteTypicalRecord();
  {
    // The record has to be read before the log is opened, since the new log starts the file afresh
    // from what known holds.
    const TProgressRecovery known = ReadProgress(path, key, phones, 5000);
    TProgressLog log(path, key, phones, known, 5000);
    // No new Mark or Begin is needed: recipient 2 was carried over as Sending, and the outcome
    // closes it.
    log.Outcome(2, phones[2], TProgressState::Settled, 5100);
    log.Close(false);
  }
  const TProgressRecovery r = ReadProgress(path, key, phones, 6000);
  EXPECT_TRUE(r.notes.empty());
  // The second log was opened at 5000, but the start found in the old record wins.
  EXPECT_EQ(r.startedAt, 1000) << "the first start stays the earliest moment";
  EXPECT_EQ(r.states[0], TProgressState::Accepted);
  EXPECT_EQ(r.states[1], TProgressState::Refused);
  EXPECT_EQ(r.states[2], TProgressState::Settled);
  EXPECT_EQ(r.states[3], TProgressState::NeverStarted);
}

// Every outcome that stands outlives the record being written afresh (each
// resume starts a new file from what it read): "sent, not recorded" above
// all, which was sent and has no row, so only the record keeps it from
// being sent again.
TEST_F(ProgressTest, EveryFinalOutcomeSurvivesRewrites) {
  const TProgressState finals[] = {TProgressState::Accepted, TProgressState::Refused,
                                   TProgressState::Failed,   TProgressState::SentNotRecorded,
                                   TProgressState::Settled,  TProgressState::SentEarlier};
  for (const TProgressState state : finals) {
    // Removes the record of the previous pass, whose outcome for recipient 0 would otherwise be
    // carried into this one.
    std::remove(path.c_str());
    {
      TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000);
      log.Mark(0, 1, 1100);
      log.Begin(0, phones[0], 1100);
      log.Outcome(0, phones[0], state, 1200);
      log.Begin(1, phones[1], 1200); // cut short here
      log.Close(false);
    }
    // Two resumes, each cut short before doing anything: the outcome is
    // carried from file to file.
    for (int rewrite = 1; rewrite <= 2; ++rewrite) {
      const TProgressRecovery known = ReadProgress(path, key, phones, 2000 * rewrite);
      ASSERT_TRUE(known.found) << ProgressStateWord(state);
      EXPECT_EQ(known.states[0], state) << ProgressStateWord(state) << ", rewrite " << rewrite;
      // The recipient in flight must be carried along as well; lost in a rewrite, it would look
      // unsent and be sent twice.
      EXPECT_EQ(known.states[1], TProgressState::Sending) << ProgressStateWord(state) << ", rewrite " << rewrite;
      TProgressLog log(path, key, phones, known, 2000 * rewrite);
      log.Close(false);
    }
    const TProgressRecovery r = ReadProgress(path, key, phones, 9000);
    EXPECT_EQ(r.states[0], state) << ProgressStateWord(state);
    EXPECT_TRUE(IsFinalProgressState(r.states[0])) << ProgressStateWord(state);
    EXPECT_EQ(r.states[1], TProgressState::Sending) << ProgressStateWord(state);
    const auto summary = PeekProgress(path, key, phones, Options(9000));
    ASSERT_TRUE(summary);
    // Whatever the final state, it counts as done, and the recipient cut short is the one left to
    // settle.
    EXPECT_EQ(summary->done, 1u) << ProgressStateWord(state);
    EXPECT_EQ(summary->toSettle, 1u) << ProgressStateWord(state);
  }
}

// The record is written by name in the program folder: a link another user
// put there is never written through, and the record is its owner's alone.
TEST_F(ProgressTest, ARecordIsNeverWrittenThroughALinkAndIsForItsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows";
#else
  // Read while nothing is there yet, so that the constructor below is the first to meet the link.
  const TProgressRecovery none = ReadProgress(path, key, phones, 1000);
  const std::string privateFile = dir.File("operator-private");
  test::WriteAll(privateFile, "keys");
  ASSERT_EQ(::symlink(privateFile.c_str(), path.c_str()), 0);
  EXPECT_THROW(TProgressLog(path, key, phones, none, 1000), EProgressWriteError);
  EXPECT_EQ(test::ReadAll(privateFile), "keys");

  // Removes the link itself, not the file it points to.
  std::remove(path.c_str());
  test::WriteAll(path, ""); // left by an older run, readable by all
  ::chmod(path.c_str(), 0644);
  {
    TProgressLog log(path, key, phones, none, 1000);
    log.Mark(0, 0, 1000);
    log.Close(false);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. The file existed with mode 0644, so this shows that rights
  // are narrowed on an existing file and not just set on a new one.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
}

TEST_F(ProgressTest, AFinishedBatchLeavesNoRecord) {
  TProgressLog log(path, key, phones, ReadProgress(path, key, phones, 1000), 1000);
  log.Mark(0, 4, 1000);
  // True means the batch is complete, and the record goes although no recipient here has an
  // outcome.
  log.Close(true);
  EXPECT_FALSE(FileExists(path));
}

// Damage: whatever the record can no longer vouch for is settled, never sent
// blind; good outcomes before the damage still hold.
TEST_F(ProgressTest, DamageTurnsEveryOpenRecipientIntoOneToSettle) {
  WriteTypicalRecord();
  const std::string whole = Slurp(path);
  // Searching from the last but one byte skips the final line break, so this is where the last
  // line begins: the start line of recipient 2.
  const std::size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut inside the last line", whole.substr(0, whole.size() - 5)},
      {"a flipped byte",
       [&] {
         std::string b = whole;
         // Flipping one bit leaves the length and the line breaks as they were, so the content of
         // the line has to give the damage away.
         b[lastLine + 3] ^= 0x01;
         return b;
       }()},
      {"a line from nowhere", whole + "S\t4\t4\t9999\t00000000\n"},
  };
  for (const auto& c : cases) {
    Spit(path, c.bytes);
    const TProgressRecovery r = ReadProgress(path, key, phones, 5000);
    ASSERT_EQ(r.notes.size(), 1u) << c.name;
    EXPECT_EQ(r.states[0], TProgressState::Accepted) << c.name;
    // Recipients 0 and 1 have outcomes in intact lines. 3 and 4 were not even reserved, yet they
    // become Sending, because a lost line might have reserved them.
    for (std::size_t k = 2; k < phones.size(); ++k) {
      EXPECT_EQ(r.states[k], TProgressState::Sending) << c.name << " recipient " << k;
      EXPECT_GE(r.markedAt[k], 1000) << c.name;
      // For recipient 2 the limit is 2200, since its start line is intact when a stray line
      // follows it; the others have nothing later than the mark at 2000 to go by.
      EXPECT_LE(r.markedAt[k], k == 2 ? 2200 : 2000) << c.name << ": no later than the send could have started";
    }
  }
}

TEST_F(ProgressTest, AnUnreadableFirstLineTrustsNothing) {
  WriteTypicalRecord();
  std::string bytes = Slurp(path);
  // Damages the first line, the one that ties the record to its batch, so even the intact outcomes
  // of 0 and 1 no longer count.
  bytes[2] = 'X';
  Spit(path, bytes);
  const TProgressRecovery r = ReadProgress(path, key, phones, 5000);
  ASSERT_EQ(r.notes.size(), 1u);
  for (std::size_t k = 0; k < phones.size(); ++k) EXPECT_EQ(r.states[k], TProgressState::Sending) << k;
  EXPECT_EQ(r.markedAt[0], 2000) << "the earliest good line bounds when it began";
}

TEST_F(ProgressTest, AnotherBatchsRecordIsMovedAsideAndNotInherited) {
  WriteTypicalRecord();
  const std::string other = Slurp(path);
  std::vector<std::string> changed = phones;
  changed[4] = "13900000000";
  const std::string otherKey = BatchKey("hello", changed);
  const TProgressRecovery r = ReadProgress(path, otherKey, changed, 5000);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.states, std::vector<TProgressState>(5, TProgressState::NeverStarted));
  ASSERT_EQ(r.notes.size(), 1u);
  const std::string aside = path + "." + key.substr(0, 12);
  EXPECT_NE(r.notes[0].find(test::DisplayedPath(aside)), std::string::npos) << r.notes[0];
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(Slurp(aside), other);
}

TEST_F(ProgressTest, ANewerFormatIsLeftAloneAndRefused) {
  // Format 1 is still read, while 3 raises an error instead of being treated as damage, and the
  // file keeps its bytes and its place.
  const std::string newer = ProgressLine({"plovex-progress", "3", key, "5", "1000"}) + "future lines\n";
  Spit(path, newer);
  EXPECT_THROW(ReadProgress(path, key, phones, 5000), EProgressFormatError);
  EXPECT_EQ(Slurp(path), newer);
}

TEST_F(ProgressTest, AnOutcomeForAnotherPhoneAtThatPlaceIsDamage) {
  WriteTypicalRecord();
  std::string bytes = Slurp(path);
  // The line itself is well formed; what fails is that place 3 belongs to 13800000004. The
  // recipient becomes one to settle instead of accepted.
  bytes += ProgressLine({"D", "3", "13999999999", "accepted", "3000"});
  Spit(path, bytes);
  const TProgressRecovery r = ReadProgress(path, key, phones, 5000);
  EXPECT_EQ(r.states[3], TProgressState::Sending);
  EXPECT_EQ(r.notes.size(), 1u);
}

TEST_F(ProgressTest, AnUnwritableFolderRefusesToStart) {
  // The folders in between do not exist, so the file cannot be created. The constructor raises,
  // which stops a batch before anything is sent without a record.
  const std::string nowhere = dir.File("missing/sub/") + kProgressFileName;
  EXPECT_THROW(TProgressLog(nowhere, key, phones, TProgressRecovery{}, 1000), EProgressWriteError);
}

} // namespace
} // namespace plovex
