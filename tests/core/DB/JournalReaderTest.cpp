#include "DB/JournalReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace plovex {
namespace {

constexpr int64_t kDay = 86400;
// 2026-03-01 00:00 on the wall clock.
const int64_t kMarch1 = DaysFromCivil(2026, 3, 1) * kDay;

struct Verdict {
  TJournalVerdict verdict;
  const char* phone;
};

// What one failure line of the journal (after "发送短信: (失败) ") says: who was
// refused or failed, and whether it was the account the gateway refused.
TEST(JournalReader, EachFailureLineIsReadForItsVerdictAndPhone) {
  using V = TJournalVerdict;
  struct Case {
    const char* text;
    std::optional<Verdict> want;
  };
  const Case cases[] = {
      // The account refused: the gateway's own words, with and without the
      // phone (a batch of one names none), and what staff read for them.
      {"用户名或密码错误 13800000001", Verdict{V::AccountRefused, "13800000001"}},
      {"用户名或密码错误", Verdict{V::AccountRefused, ""}},
      {"账号或密码错误", Verdict{V::AccountRefused, ""}},
      {"短信账号或密码不正确, 请在短信账号设置中核对(网关: 用户名或密码错误) 13800000002",
       Verdict{V::AccountRefused, "13800000002"}},
      {"短信账号或密码不正确, 请在短信账号设置中核对(网关: bad password)", Verdict{V::AccountRefused, ""}},
      {"短信网关上没有这个短信账号, 请在短信账号设置中核对用户名 13800000003",
       Verdict{V::AccountRefused, "13800000003"}},
      // Older journals: the gateway's error answer as it came.
      {"请求路径: /sms/send\r\n错误: Unauthorized \r\n异常: sim.gateway.AccountException \r\n信息: 用户名或密码错误 ",
       Verdict{V::AccountRefused, ""}},
      // The recipient refused, a batch of one refused, no answer.
      {"余额不足 13800000004", Verdict{V::Refused, "13800000004"}},
      {"手机号码格式不正确: abc abc", Verdict{V::Refused, "abc"}},
      {"短信网关上没有这个短信模板, 请核对模板编号(网关: 短信模板不存在: SMS_02)", Verdict{V::Refused, ""}},
      {"请求路径: /sms/send\r\n错误: Bad Request \r\n异常: x \r\n信息: 模板不存在 ", Verdict{V::Refused, ""}},
      {"类型转换失败 13800000005", Verdict{V::Refused, "13800000005"}},
      {"无法连接短信网关 127.0.0.1:9 13800000006", Verdict{V::Failed, "13800000006"}},
      {"短信网关10秒内没有应答 13800000007", Verdict{V::Failed, "13800000007"}},
      // Not a send of a recipient.
      {"短信账号未配置", std::nullopt},
      {"已停止 13800000008", std::nullopt},
      {"另一个Plovex正在发送本文件夹的短信, 本次什么也没有发送", std::nullopt},
      {"没有号码的说明", std::nullopt},
  };
  test::TempDir dir;
  const std::string file = dir.File("smsLog.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::WriteAll(file, test::ToGbk(std::string("2026-03-01 10:00:00 Log: [发送短信: (失败) ") + c.text + "]\r\n"));
    const auto got = ReadJournalFailures({file, {}}, kMarch1, kMarch1 + kDay - 1);
    if (!c.want) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].verdict, c.want->verdict);
    EXPECT_EQ(got[0].phone, c.want->phone);
    EXPECT_EQ(got[0].when, kMarch1 + 10 * 3600);
  }
}

} // namespace
} // namespace plovex
