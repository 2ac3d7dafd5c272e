/*
 * Gives gateway tests a fresh simulator process and an HTTP client bound to its port, plus helpers
 * to build send bodies and open raw sockets. A test's calls go through getJson and postJson, which
 * check the status and parse the answer; the helpers for faults, state and logged requests are
 * thin calls on those two. Each fixture object starts its own simulator, so tests share no gateway
 * state.
 */
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "SimProcess.h"

namespace plovex::sim::test {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The send body exactly as the client lays it out: tab-indented, CR LF lines.
inline std::string sendBody(const std::string& user, const std::string& password, const std::string& phone,
                            const std::string& code, const std::string& param) {
  // dump() adds the quotes and escapes the text, so a param that is itself JSON travels as a
  // string: {"a":1} becomes "{\"a\":1}".
  auto quoted = [](const std::string& text) { return json(text).dump(); };
  return "{\r\n\t\"account_name\": " + quoted(user) + ",\r\n\t\"account_password\": " + quoted(password) +
         ",\r\n\t\"telphone\": " + quoted(phone) + ",\r\n\t\"sms_template_code\": " + quoted(code) +
         ",\r\n\t\"sms_param\": " + quoted(param) + "\r\n}";
}

inline const std::string kParam = R"({"sms_template_code":"SMS_01","name":"张三","amount":"5"})";

class GatewaySimTest : public ::testing::Test {
protected:
  explicit GatewaySimTest(std::vector<std::string> args = {})
      : sim_(std::move(args)), client_("127.0.0.1", sim_.port()) {
    client_.set_connection_timeout(2);
    client_.set_read_timeout(5);
    // Targets go out exactly as the tests write them.
    client_.set_url_encode(false);
  }

  // A failed transfer fails the test and yields a null json. After a wrong status the body is
  // still parsed and returned; a body that is not JSON throws.
  json getJson(const std::string& target, int expectedStatus = 200) {
    const auto res = client_.Get(target.c_str());
    EXPECT_TRUE(res) << target;
    if (!res) return {};
    EXPECT_EQ(res->status, expectedStatus) << target << " " << res->body;
    return json::parse(res->body);
  }

  json postJson(const std::string& target, const std::string& body, int expectedStatus = 200) {
    const auto res = client_.Post(target.c_str(), body, "application/json");
    EXPECT_TRUE(res) << target;
    if (!res) return {};
    EXPECT_EQ(res->status, expectedStatus) << target << " " << res->body;
    return json::parse(res->body);
  }

  void addFault(const json& fault) { postJson("/__sim/fault", fault.dump()); }
  json state() { return getJson("/__sim/state"); }
  json requests() { return getJson("/__sim/requests"); }
  void seed(const json& document) { postJson("/__sim/state", document.dump()); }

  // Must stay declared before client_, whose construction needs the port sim_ has read by then.
  RunningSim sim_;
  httplib::Client client_;
};

// The caller owns the returned socket and must close it; -1 when the connection is refused.
inline int connectTo(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// Wall-clock time, unlike the steady Clock above, so it compares with epoch stamps.
inline std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace plovex::sim::test
