// The ISO8601 collation of the send log, and the log's reading of its
// date-time texts.
//
// Input: "<a>\0<b>\0<c>", three texts (missing ones are empty).
//
// Checked: every text equals itself; swapping two texts turns the order
// round; two texts that both read as points in time compare as those points,
// otherwise as SYSTEMNOCASE; the order is transitive among texts that all read
// as points in time and among texts that all read as zero (a mix of the two
// kinds need not be: that follows from the rule itself); and a text that reads
// as a point in time, turned into a date-time value and written in the stored
// form, reads back as the same point to the second.

#include "FuzzSupport.h"

#include "DB/Collations.h"

#include <string>
#include <vector>

namespace {

using plovex::fuzz::Show;
using plovex::fuzz::Sign;

int Cmp(const std::string& a, const std::string& b) { return Sign(plovex::CompareIso8601(a, b)); }

int64_t FloorToSecond(int64_t ms) {
  const int64_t rest = ((ms % 1000) + 1000) % 1000;
  return ms - rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> t = plovex::fuzz::SplitFields(data, size, 3);
  plovex::fuzz::CheckOrderTurnsRound(t, Cmp);
  int64_t ms[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& x = t[i];
    ms[i] = x.empty() ? 0 : plovex::Iso8601ToMilliseconds(x);
    if (ms[i] == 0) continue;

    const std::string stored = plovex::DateTimeToIso8601(plovex::Iso8601ToDateTime(x));
    const bool shape = stored.size() == 10 || (stored.size() == 19 && stored[10] == 'T');
    FUZZ_CHECK(shape, Show(x) + " is stored as " + Show(stored));
    const int64_t back = plovex::Iso8601ToMilliseconds(stored);
    FUZZ_CHECK(back == FloorToSecond(ms[i]), Show(x) + " (" + std::to_string(ms[i]) + " ms) is stored as " +
                                                 Show(stored) + ", which reads as " + std::to_string(back) + " ms");
  }

  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j) {
      const int ab = Cmp(t[i], t[j]);
      const int want = ms[i] != 0 && ms[j] != 0 ? (ms[i] < ms[j] ? -1 : ms[i] > ms[j] ? 1 : 0)
                                                : Sign(plovex::CompareSystemNoCase(t[i], t[j]));
      FUZZ_CHECK(ab == want, Show(t[i]) + " vs " + Show(t[j]) + ": " + std::to_string(ab) + ", not " +
                                 std::to_string(want));
    }

  const bool allTimes = ms[0] != 0 && ms[1] != 0 && ms[2] != 0;
  const bool noTimes = ms[0] == 0 && ms[1] == 0 && ms[2] == 0;
  if (allTimes || noTimes) plovex::fuzz::CheckOrderIsTransitive(t, Cmp);
  return 0;
}
