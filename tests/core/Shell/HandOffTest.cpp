#include "Platform/Paths.h"
#include "Shell/HandOff.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace plovex {
namespace {

// Two shops on one PC: the host's message reaches the window opened last,
// which may be the other shop's. Only the window whose batch changed comes
// forward; a message meant for this window always brings it.
struct ForwardCase {
  const char* name;
  THandOffRoute route;
  bool changed;
  bool otherWindows;
  bool comesForward;
};

class HandOffForward : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(HandOffForward, OnlyTheWindowWhoseBatchChangedComesForward) {
  const ForwardCase& c = GetParam();
  EXPECT_EQ(ComesForward(c.route, c.changed, c.otherWindows), c.comesForward);
}

INSTANTIATE_TEST_SUITE_P(Routes, HandOffForward,
                         ::testing::Values(
                             // A second start in the same folder: the person asked for this window.
                             ForwardCase{"AddressedUnchanged", THandOffRoute::Addressed, false, true, true},
                             ForwardCase{"AddressedChanged", THandOffRoute::Addressed, true, true, true},
                             // The host's message reached another shop's window, which passes it on.
                             ForwardCase{"ByClassUnchangedBesideOthers", THandOffRoute::ByClass, false, true, false},
                             ForwardCase{"ByClassChangedBesideOthers", THandOffRoute::ByClass, true, true, true},
                             // One shop on the PC: as before, its window comes forward.
                             ForwardCase{"ByClassUnchangedAlone", THandOffRoute::ByClass, false, false, true},
                             ForwardCase{"ByClassChangedAlone", THandOffRoute::ByClass, true, false, true},
                             ForwardCase{"PassedOnUnchanged", THandOffRoute::PassedOn, false, true, false},
                             ForwardCase{"PassedOnChanged", THandOffRoute::PassedOn, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class HandOffIntake : public ::testing::Test {
protected:
  void SetUp() override { SetProgramDir(dir.Path()); }
  void TearDown() override { SetProgramDir(""); }
  test::TempDir dir;
};

TEST_F(HandOffIntake, ChangedWhenSmsTxtIsNotWhatTheWindowLoaded) {
  const std::string path = dir.File("sms.txt");
  // No file then, none now: nothing new.
  EXPECT_FALSE(IntakeChanged(std::nullopt));
  test::WriteAll(path, "13800000001\r\n\xb7\xa2\xcb\xcd\xc4\xda\xc8\xdd\r\nA\r\n");
  EXPECT_TRUE(IntakeChanged(std::nullopt)); // the host wrote the first batch
  const std::string shown = test::ReadAll(path);
  EXPECT_FALSE(IntakeChanged(shown));
  EXPECT_TRUE(IntakeChanged(std::string()));
  // One byte of difference is another batch.
  test::WriteAll(path, "13800000001\r\n\xb7\xa2\xcb\xcd\xc4\xda\xc8\xdd\r\nB\r\n");
  EXPECT_TRUE(IntakeChanged(shown));
  // The file gone is no batch to offer.
  std::filesystem::remove(test::U8Path(path));
  EXPECT_FALSE(IntakeChanged(shown));
}

} // namespace
} // namespace plovex
