#pragma once

#include "HTTP/HttpDSSM.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex {

// The message types the gateway's send record is kept under.
inline constexpr std::array<const char*, 3> kRecordTypes = {"通知", "验证码", "营销"};

// How far a gateway record may lie before our own mark of the same send and
// still be that send: the two clocks are set independently (a shop PC that
// syncs weekly drifts by minutes; 5 minutes is the usual tolerance between
// hosts), and the record keeps whole seconds only.
inline constexpr std::chrono::milliseconds kRecordSkew{5 * 60 * 1000 + 1000};

// An entry up to this long before the window's start leaves the verdict open
// rather than count as an older send: this machine's clock or the gateway's
// may have been set right after the mark (a restart after a power cut).
inline constexpr std::chrono::milliseconds kRecordNearMargin{10 * 60 * 1000};
// The window's start before the mark when the gateway's clock could not be
// measured (no Date header): clocks set by hand are minutes apart, and an
// entry of the same text within the hour before is most likely an earlier
// run of the same batch anyway.
inline constexpr std::chrono::milliseconds kUnmeasuredRecordSkew{60 * 60 * 1000};
// With a measured clock: the record's whole seconds and the drift of the
// two clocks since the mark.
inline constexpr std::chrono::milliseconds kMeasuredRecordSlack{3000};
// The most pages one record query is followed through; a list that has not
// ended by then is not taken as read.
inline constexpr int kMaxRecordPages = 200;

// How much longer than the witness's a send may take to reach the record
// (the request on its way, the gateway's own handling): the open
// recipient's absence counts only in a read this much later than the
// witness's lag after its mark. The record is taken to show sends in about
// the order and lag they were taken with.
inline constexpr std::chrono::milliseconds kWitnessSlack{100};
// Zone-less dates whose zone nothing fixes are read in every zone in use.
inline constexpr std::chrono::milliseconds kEarliestZone{-12 * 3600 * 1000};
inline constexpr std::chrono::milliseconds kLatestZone{14 * 3600 * 1000};

// A recipient of the same batch whose send the gateway accepted before the
// open one's request went out. Its entry in the record shows the record is
// current, and the entry's date against these times gives the record
// clock's offset and zone, zone-less dates included.
struct TRecordWitness {
  std::string phone;
  int64_t begunAt = 0; // its request went out (this machine's clock, Unix ms)
  int64_t doneAt = 0;  // its acceptance was written
};

// One entry of the gateway's send record.
struct TGatewayRecord {
  std::string id;      // id as text; empty when the entry has none
  std::string phone;   // recNum
  std::string type;    // type
  std::string content; // the text as the recipient got it
  bool success = false;
  std::string dateText; // date as the gateway gave it
  // date as Unix milliseconds; nothing when it cannot be read. A text with a
  // zone offset, or a Unix time, is read exactly. One without is the
  // gateway's wall clock: it is read both as UTC+8 (the gateway's zone) and
  // as this machine's zone, and the later of the two is kept unless it lies
  // in the future (a record is of a send already made): a zone mix-up can
  // make a record look newer (never sent twice), and only as far as the
  // present.
  std::optional<int64_t> unixMs;
  std::string json; // the entry as compact JSON, for reports and rows

  // What claims this entry for one recipient: its id, else its JSON.
  const std::string& Key() const { return id.empty() ? json : id; }
};

enum class TRecordVerdictKind { Sent, Refused, NotSent, Unknown };

// What the gateway's send record says of one send.
struct TRecordVerdict {
  TRecordVerdictKind kind = TRecordVerdictKind::Unknown;
  std::string detail;     // for staff, in Chinese
  std::string recordJson; // the entry that decided Sent/Refused, compact JSON; empty otherwise
  std::string recordKey;  // that entry's TGatewayRecord::Key(), for claiming
  // Unknown only: reading again later may settle it (the record lags, the
  // gateway answered with an error, a page lost entries).
  bool retry = false;
};

// A record answer (or a template answer) that cannot be read as one.
class EGatewayRecordUnreadable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a gateway record time (see TGatewayRecord::unixMs).
std::optional<int64_t> GatewayRecordUnixMs(const std::string& dateText);

// Every reading of a record time: one for a text with a zone offset or a
// Unix time; for one without, the UTC+8 reading first, then this machine's
// zone's when it differs. Empty when the text is no record time. Read are
// "yyyy-MM-dd HH:mm[:ss[.fff]]" with "-" or "/" in the date and " " or "T"
// before the time, optionally followed by "Z", "+08", "+0800" or "+08:00";
// and 9 to 11 digits as Unix seconds, 12 to 14 as Unix milliseconds.
std::vector<int64_t> GatewayRecordReadings(const std::string& dateText);

// True when a record time carries its zone: a Unix time or an offset.
bool RecordDateIsZoned(const std::string& dateText);

// An HTTP Date header value (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT")
// as Unix ms; nothing when it has another form.
std::optional<int64_t> HttpDateUnixMs(const std::string& value);

// True when the record is at or after markUnixMs, less kRecordSkew.
bool RecordAtOrAfter(const TGatewayRecord& record, int64_t markUnixMs);

// The gateway's send record, read through one service (one connection),
// with a pause between requests (none when 0) so a long read does not
// hammer the gateway.
class TGatewayRecordReader {
public:
  explicit TGatewayRecordReader(HttpLimits limits = {}, std::chrono::milliseconds pace = std::chrono::milliseconds(50));
  ~TGatewayRecordReader();

  // Every page of the record for this phone and type, only entries whose
  // recNum is exactly the phone. Throws (transport, gateway error, an answer
  // without the record's shape, a list not ended within kMaxRecordPages):
  // the record is then unreachable.
  std::vector<TGatewayRecord> Records(const std::string& phone, const std::string& type);
  // The same, read only as far back as notBeforeMs: the list is newest
  // first, so the pages after one whose last entry is older hold nothing
  // newer. Entries before it may still come back. A page out of that order,
  // or with a date that cannot be read, is no proof: reading goes on.
  std::vector<TGatewayRecord> Records(const std::string& phone, const std::string& type, int64_t notBeforeMs);
  // Every type of kRecordTypes.
  std::vector<TGatewayRecord> Records(const std::string& phone);

  // The text a message content becomes at the gateway: its template (fetched
  // once per template id) filled from the content's values. Throws when the
  // template cannot be fetched or the content is unusable.
  std::string FilledText(const std::string& content);

  // What the gateway's record says of a send of `content` (the message JSON
  // as sms.txt holds it) to `phone` made at or after markUnixMs (this
  // machine's clock). Entries whose Key() is in `claimed` are passed over
  // (one entry speaks for one recipient: a phone listed twice in a batch).
  // NotSent only when every type the send can be kept under (kRecordTypes
  // and the template's own) was read to its end and holds no entry since the
  // mark; Sent or Refused on an entry since the mark with our filled text;
  // Unknown otherwise. Never throws: a record that cannot be read is Unknown.
  //
  // NotSent needs proof that the record would show the send had it been
  // made: the witness's entry, read at least the witness's own lag before
  // the phone's (the read waits for that, never past waitUntilMs, this
  // machine's clock), or the account's last send (its check answer, on a
  // clock measured by Date headers) older than the mark. A zone-less date
  // is read in every zone from UTC-12 to UTC+14 unless the witness or a
  // Date header fixes the gateway's clock: an entry that could then be this
  // batch's leaves the verdict open.
  TRecordVerdict Judge(const std::string& phone, const std::string& content, int64_t markUnixMs,
                       const std::set<std::string>& claimed, const TRecordWitness* witness = nullptr,
                       int64_t waitUntilMs = 0);

  // The gateway's clock minus this machine's, as low as the Date headers of
  // its answers so far allow; nothing before an answer with one.
  std::optional<int64_t> ClockOffsetMs() const { return FOffsetLow; }

private:
  class TService;
  struct TTemplate {
    std::string text;
    std::string type;
  };

  // Every entry of the phone under the types, each once, unclaimed.
  std::vector<TGatewayRecord> Entries(const std::string& phone, const std::vector<std::string>& types,
                                      const std::set<std::string>& claimed);
  // The account's last send on the gateway's clock (its check answer);
  // nothing when it cannot be had.
  std::optional<int64_t> LastSendUnixMs();
  std::vector<TGatewayRecord> ReadRecords(const std::string& phone, const std::string& type,
                                          std::optional<int64_t> notBeforeMs);
  void Pace();
  const TTemplate& Template(const std::string& code);
  // Keeps the bounds of the gateway's clock offset the last answer shows.
  void Measure();

  std::unique_ptr<TService> FService;
  std::chrono::milliseconds FPace;
  std::chrono::steady_clock::time_point FLast{};
  std::map<std::string, TTemplate> FTemplates;
  std::optional<int64_t> FOffsetLow, FOffsetHigh;
};

// This machine's local wall-clock time (as sms.db3 rows hold it) as Unix ms.
int64_t LocalDateTimeToUnixMs(double localDateTime);

} // namespace plovex
