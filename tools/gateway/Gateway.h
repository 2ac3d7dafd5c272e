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
};

struct GatewayData {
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

private:
  mutable std::mutex mutex_;
  const GatewayData startup_;
  GatewayData data_;
};

} // namespace plovex::sim
