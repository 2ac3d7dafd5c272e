#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plovex::sim {

// Ordered, so answers keep the member order a real gateway writes.
using Json = nlohmann::ordered_json;

struct Account {
  std::string username;
  std::string password;
  std::string shopName;
  long long amount = 0;
  long long sendAmount = 0;
  long long totalAmount = 0;
  std::optional<std::int64_t> lastSendDate; // Unix ms
};

struct Template {
  std::string content;
  std::string type;
};

struct SendRecord {
  Json fields; // as the record list shows it
  // The exact time of a send; for a seeded record, that of its "date" (none
  // when it has no such date).
  std::optional<std::int64_t> unixMs;
  // When a send was taken, by the true clock; none for a seeded record.
  std::optional<std::int64_t> takenAt;
};

// How this gateway differs from the usual one, for tests of a client that
// must cope with other gateways.
struct Behaviour {
  // Its clock minus the true time: send records, lastSendDate and the Date
  // header run this far ahead (behind when negative).
  std::int64_t clockOffsetMs = 0;
  // The form of a send record's "date"; one of recordDateForms().
  std::string recordDates = "iso";
  bool dateHeader = true; // answers carry an HTTP Date header
  // False: the record list never says "last" nor how many pages it has, and
  // pages past its end start over from the first.
  bool listEnds = true;
  // A send shows in the record list only this long after it was taken
  // (a gateway whose record is filled behind its sends).
  std::int64_t recordLagMs = 0;
};

// "iso" (YYYY-MM-DDTHH:MM:SS, UTC+8, the default), "space" (a blank for the
// "T"), "slash" (YYYY/MM/DD HH:MM:SS), "offset" (iso with "+08:00"),
// "unixMs" and "unixS" (JSON numbers), "unixMsText" (the digits as a string).
const std::vector<std::string>& recordDateForms();
// A send's time written in one of those forms.
Json recordDate(std::int64_t unixMs, const std::string& form);

struct GatewayData {
  Behaviour behaviour;
  Account account;
  std::map<std::string, Template> templates;
  std::vector<SendRecord> records; // oldest first
  long long nextRecordId = 1;
};

// The state used when no seed file is given.
GatewayData defaultData();

// Overlays a seed document: each section it holds replaces that section;
// account members it lacks keep their values. Throws std::invalid_argument.
void applySeed(GatewayData& data, const Json& seed);

Json dataToJson(const GatewayData& data);

// One HTTP answer, independent of the server library.
struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply jsonReply(int status, const Json& document);

// The gateway's error shape; an empty exception name leaves that member out,
// as the gateway does for unmapped paths.
Reply errorReply(int status, const std::string& exception, const std::string& message, const std::string& path);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The four gateway operations over one shared, locked state.
class Gateway {
public:
  explicit Gateway(GatewayData startup);

  Reply send(const std::string& body, const std::string& remoteAddr, const std::string& path);
  Reply check(const std::string& body, const std::string& path);
  Reply listDetail(const QueryPairs& query, const std::string& path);
  Reply templateOf(const std::string& username, const std::string& id, const std::string& path);

  // The records whose recNum is phone exactly (any when absent) and whose
  // time is at or after since, oldest first, each with its time as "unixMs".
  Json recordsOf(const std::optional<std::string>& phone, const std::optional<std::int64_t>& since) const;

  Json snapshot() const;
  // Back to the start-up state, then the given seed on top.
  void reset(const Json& seed);
  // Adds or replaces templates (a seed's "templates" section) and keeps the
  // rest: a template edited after sends were made. Throws
  // std::invalid_argument and then changes nothing.
  void putTemplates(const Json& templates);

  // The gateway's present time and its Date header value (none when its
  // answers carry none).
  std::int64_t clockNow() const;
  std::optional<std::string> dateHeader() const;

private:
  void indexRecords();

  mutable std::mutex mutex_;
  const GatewayData startup_;
  GatewayData data_;
  // Positions in data_.records by recNum, each list oldest first: a query is
  // answered from its phone's records, as a real gateway's index does, not
  // by a scan of every record.
  std::map<std::string, std::vector<std::size_t>> byPhone_;
};

} // namespace plovex::sim
