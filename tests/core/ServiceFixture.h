#pragma once

#include "Base/JSONConfig.h"
#include "GatewaySim.h"

#include <gtest/gtest.h>

namespace plovex::test {

// One test gateway for a suite; each test starts with a configuration that
// points at it with the gateway's demo account, no faults and no records.
class ServiceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sim = new GatewaySim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override {
    sim->ClearFaults();
    sim->ClearRequests();
    TSMSConfig& cfg = SMSConfig();
    cfg = TSMSConfig{};
    cfg.account = {"demo", "demo123"};
    cfg.pageSize = 20;
    cfg.api = {sim->BaseUrl(), "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  }
  void TearDown() override { SMSConfig() = TSMSConfig{}; }

  // The requests the gateway received, control requests excluded.
  static nlohmann::json Received() { return sim->Requests(); }

  static inline GatewaySim* sim = nullptr;
};

} // namespace plovex::test
