#pragma once

#include "HTTP/HttpDSSM.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plovex {

class IAccountCheck;

// The message types the gateway's send record is kept under.
inline constexpr std::array<const char*, 3> kRecordTypes = {"通知", "验证码", "营销"};

// How far a gateway record may lie before our own mark of the same send and
// still be that send: the two clocks are set independently (a shop PC that
// syncs weekly drifts by minutes; 5 minutes is the usual tolerance between
// hosts), and the record keeps whole seconds only.
inline constexpr std::chrono::milliseconds kRecordSkew{5 * 60 * 1000 + 1000};

// One entry of the gateway's send record.
struct TGatewayRecord {
  std::string phone;   // recNum
  std::string type;    // type
  std::string content; // the text as the recipient got it
  bool success = false;
  std::string dateText; // date as the gateway gave it
  // date as Unix milliseconds; nothing when it cannot be read. A text with a
  // zone offset is read exactly. One without is the gateway's wall clock: it
  // is read both as UTC+8 (the gateway's zone) and as this machine's zone,
  // and the later of the two is kept unless it lies in the future (a record
  // is of a send already made): a zone mix-up can make a record look newer
  // (never sent twice), and only as far as the present.
  std::optional<int64_t> unixMs;
  std::string json; // the entry as compact JSON, for reports and rows
};

// A record answer (or a template answer) that cannot be read as one.
class EGatewayRecordUnreadable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a gateway record time (see TGatewayRecord::unixMs).
std::optional<int64_t> GatewayRecordUnixMs(const std::string& dateText);

// Every reading of a record time: one for a text with a zone offset; for one
// without, the UTC+8 reading first, then this machine's zone's when it
// differs. Empty when the text is no record time.
std::vector<int64_t> GatewayRecordReadings(const std::string& dateText);

// True when the record is at or after markUnixMs, less kRecordSkew.
bool RecordAtOrAfter(const TGatewayRecord& record, int64_t markUnixMs);

// The gateway's send record, read through one service (one connection),
// with a pause between requests so a long read does not hammer the gateway.
class TGatewayRecordReader {
public:
  explicit TGatewayRecordReader(HttpLimits limits = {}, std::chrono::milliseconds pace = std::chrono::milliseconds(50));
  ~TGatewayRecordReader();

  // Every page of the record for this phone and type, only entries whose
  // recNum is exactly the phone. Throws (transport, gateway error, an answer
  // without the record's shape): the record is then unreachable.
  std::vector<TGatewayRecord> Records(const std::string& phone, const std::string& type);
  // Every type of kRecordTypes.
  std::vector<TGatewayRecord> Records(const std::string& phone);

  // The text a message content becomes at the gateway: its template (fetched
  // once per template id) filled from the content's values. Throws when the
  // template cannot be fetched or the content is unusable.
  std::string FilledText(const std::string& content);

private:
  void Pace();

  std::shared_ptr<IAccountCheck> FService;
  std::chrono::milliseconds FPace;
  std::chrono::steady_clock::time_point FLast{};
  std::map<std::string, std::string> FTemplates;
};

// This machine's local wall-clock time (as sms.db3 rows hold it) as Unix ms.
int64_t LocalDateTimeToUnixMs(double localDateTime);

} // namespace plovex
