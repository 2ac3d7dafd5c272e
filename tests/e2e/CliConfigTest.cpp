#include "Base/JSONConfig.h"
#include "GatewaySim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace plovex {
namespace {

using test::ReadAll;
using test::RunProcess;
using test::WriteAll;

class CliConfig : public ::testing::Test {
protected:
  test::ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {PLOVEX_CLI_PATH, "--dir", dir.Path()});
    return RunProcess(args, input);
  }
  std::string Path() const { return dir.File("SMS.json"); }
  test::TempDir dir;
};

TEST_F(CliConfig, ShowHidesThePasswordUnlessAsked) {
  TSMSConfig c;
  c.account = {"shop01", "s3cret"};
  c.pageSize = 20;
  // Starts from the encoded form, so show has to decode the file before it can print JSON.
  WriteAll(Path(), c.ToEncodedText());

  auto r = Run({"config", "show"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\t\t\"password\": \"******\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_NE(r.out.find("\t\"pageSize\": 20,\n"), std::string::npos);

  r = Run({"config", "show", "--show-password"});
  EXPECT_NE(r.out.find("\"password\": \"s3cret\""), std::string::npos);
}

TEST_F(CliConfig, ShowFailsOnMissingOrBrokenFile) {
  auto r = Run({"config", "show"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("短信配置文件SMS.json不存在"), std::string::npos);
  WriteAll(Path(), "{broken");
  r = Run({"config", "show"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("读取短信配置失败"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
}

TEST_F(CliConfig, DecodeAndEncode) {
  TSMSConfig c;
  c.account.username = "店";
  WriteAll(Path(), c.ToEncodedText());
  auto r = Run({"config", "decode"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "已解码\n");
  EXPECT_EQ(ReadAll(Path()), "\xEF\xBB\xBF" + c.ToJsonText());
  r = Run({"config", "encode"});
  EXPECT_EQ(r.out, "已编码\n");
  r = Run({"config", "encode"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "编码失败\n");
  std::remove(Path().c_str());
  r = Run({"config", "decode"});
  EXPECT_EQ(r.exitCode, 1);
  // Without a file, the folder it was looked for in is named.
  EXPECT_EQ(r.err, "解码失败\n程序文件夹 " + test::DisplayedPath(dir.Path() + "/") +
                       " 中没有 SMS.json (另一个文件夹: plovex-cli --dir DIR)\n");
}

// A file copied in readable by all (as a demo or another machine leaves it)
// is the operator's alone once set-account puts a password into it.
TEST_F(CliConfig, SetAccountLeavesTheFileForItsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "no permission bits on Windows";
#else
  // Both forms are tried, as set-account writes back the form it found.
  for (const bool encoded : {false, true}) {
    TSMSConfig c;
    c.pageSize = 30;
    WriteAll(Path(), encoded ? c.ToEncodedText() : c.ToJsonText());
    ::chmod(Path().c_str(), 0644);
    const auto r = Run({"config", "set-account", "shop01"}, "secret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // 07777 drops the file type bits of st_mode and keeps the permissions; 0600 is read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << (encoded ? "encoded" : "JSON");
  }
#endif
}

TEST_F(CliConfig, SetAccountTrimsAndKeepsTheOtherSettings) {
  // No file yet: a new encoded file.
  auto r = Run({"config", "set-account", "  shop01 "}, " pass word \r\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TSMSConfig c;
  ASSERT_TRUE(c.ReadEncodedText(ReadAll(Path()).substr(3)));
  EXPECT_EQ(c.account.username, "shop01");
  EXPECT_EQ(c.account.password, "pass word");

  // A JSON file stays JSON and keeps its other members.
  c.pageSize = 30;
  WriteAll(Path(), c.ToJsonText());
  r = Run({"config", "set-account", "shop02"}, "pw2\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TSMSConfig back;
  ASSERT_TRUE(back.ReadJsonText(ReadAll(Path()).substr(3)));
  EXPECT_EQ(back.pageSize, 30);
  EXPECT_EQ(back.account.password, "pw2");

  const std::string before = ReadAll(Path());
  for (const auto& [user, pw] : {std::pair{"shop03", "   \n"}, std::pair{"  ", "pw\n"}, std::pair{"shop03", ""}}) {
    r = Run({"config", "set-account", user}, pw);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "用户名/密码 为空!\n");
  }
  WriteAll(Path(), "{broken");
  r = Run({"config", "set-account", "shop04"}, "pw\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadAll(Path()), "{broken");
}

TEST_F(CliConfig, UsageErrorsExitTwo) {
  // The empty list leaves just --dir, so a run without a command is a usage error too.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"bogus"}, {"config"}, {"config", "zap"}, {"config", "set-account"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.err.empty());
  }
  auto r = RunProcess({PLOVEX_CLI_PATH, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("set-account"), std::string::npos);
}

// The set-up person's way to the gateway: the address is checked as a send
// checks it, and only it changes in the file as it stands.
TEST_F(CliConfig, SetGatewayWritesOnlyTheAddress) {
  test::GatewaySim sim;
  // Written by hand: its own layout and a member the record does not hold.
  const std::string handWritten =
      "\xEF\xBB\xBF{ \"account\": {\"username\": \"demo\", \"password\": \"demo123\"},\n"
      "  \"repeatGuardHours\": 0,\n"
      "  \"api\": {\"baseUri\": \"http://old.example\", \"sendApi\": \"sms/send\",\n"
      "          \"checkApi\": \"sms/check\", \"templateApi\": \"sms/template/%/%\",\n"
      "          \"listDetail\": \"sms/listDetail\"} }\n";
  WriteAll(Path(), handWritten);
  auto r = Run({"config", "set-gateway", " " + sim.BaseUrl() + " "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = handWritten;
  expected.replace(expected.find("http://old.example"), 18, sim.BaseUrl());
  EXPECT_EQ(ReadAll(Path()), expected);
  // The address it wrote is the one the gateway is reached at.
  r = Run({"account"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // set-account writes the same way: the account alone.
  r = Run({"config", "set-account", "shop09"}, "pw9\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expected.replace(expected.find("\"demo\""), 6, "\"shop09\"");
  expected.replace(expected.find("\"demo123\""), 9, "\"pw9\"");
  EXPECT_EQ(ReadAll(Path()), expected);

  // An encoded file stays encoded, its other settings as they were.
  TSMSConfig c = test::GatewayConfig("http://old.example");
  WriteAll(Path(), "\xEF\xBB\xBF" + c.ToEncodedText());
  r = Run({"config", "set-gateway", "https://gw.example:8443/api/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TSMSConfig back;
  ASSERT_TRUE(back.ReadEncodedText(ReadAll(Path()).substr(3)));
  c.api.baseUri = "https://gw.example:8443/api/";
  EXPECT_EQ(back, c);
}

TEST_F(CliConfig, SetGatewayRefusesAnAddressNoSendCouldUse) {
  const TSMSConfig c = test::GatewayConfig("http://127.0.0.1:1");
  WriteAll(Path(), c.ToJsonText());
  const std::string before = ReadAll(Path());
  const struct {
    std::string url;
    std::string why;
  } cases[] = {
      {"htp:/127.0.0.1:40175", "请写成 http://主机:端口 或 https://主机:端口"},
      {"http:/127.0.0.1:40175", "请写成 http://主机:端口 或 https://主机:端口"},
      {"ftp://127.0.0.1", "只能用 http:// 或 https:// 开头的地址"},
      {"http://", "没有主机名"},
      {"http://:8080/x", "没有主机名"},
      {"http://127.0.0.1:0", "端口 0 无效"},
      {"http://127.0.0.1:65536", "端口 65536 无效"},
      {"127.0.0.1:80x", "端口 80x 无效"},
      {"http://gw example", "主机名 gw example 无效"},
      {"  ", "地址为空"},
  };
  for (const auto& k : cases) {
    const auto r = Run({"config", "set-gateway", k.url});
    EXPECT_EQ(r.exitCode, 2) << k.url;
    EXPECT_EQ(r.err, "网关地址无效: " + k.why + " (" + k.url + ")\n") << k.url;
  }
  EXPECT_EQ(ReadAll(Path()), before);
  // Without a host:port's scheme the program takes http, as set-gateway does.
  for (const char* url : {"127.0.0.1:40175", "gw.example/api", "[::1]:8080"}) {
    const auto r = Run({"config", "set-gateway", url});
    EXPECT_EQ(r.exitCode, 0) << url << ": " << r.err;
  }

  // No file to put it in, or one that cannot be read: nothing is written.
  WriteAll(Path(), "{broken");
  auto r = Run({"config", "set-gateway", "http://127.0.0.1:8080"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadAll(Path()), "{broken");
  std::remove(Path().c_str());
  r = Run({"config", "set-gateway", "http://127.0.0.1:8080"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("短信配置文件SMS.json不存在"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(test::U8Path(Path())));
  EXPECT_EQ(Run({"config", "set-gateway"}).exitCode, 2);
}

} // namespace
} // namespace plovex
