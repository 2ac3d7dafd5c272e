#include "Service/StaffText.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(StaffErrorText, GatewayAnswerErrorsReadInChinese) {
  const struct {
    std::string what;
    std::string staff;
  } cases[] = {
      {"Response content is not valid JSON", "短信网关的应答不是有效的JSON"},
      {"Response content is nested deeper than 512 levels", "短信网关的应答嵌套超过512层, 无法读取"},
      {"Adapter RootElement, \"sendMessageDTOS.content\", is not a valid path for the response JSON",
       "短信网关的应答缺少sendMessageDTOS.content"},
      {"Adapter RootElement, \"\", is not a valid path for the response JSON", "短信网关的应答缺少"},
      {"'abc' is not a valid integer value for column amount", "短信网关的应答中amount的值'abc'不是有效的整数"},
      {"'2024-13-99' is not a valid date and time value for column date",
       "短信网关的应答中date的值'2024-13-99'不是有效的日期时间"},
      {"'x' is not a valid Boolean value for column success", "短信网关的应答中success的值'x'不是有效的是/否值"},
      {"'1e999' is not a valid decimal value for column money", "短信网关的应答中money的值'1e999'不是有效的数字"},
      {"'it's' is not a valid integer value", "'it's'不是有效的整数"}, // a quote inside the value
      {"'12a' is not a valid currency value", "'12a'不是有效的金额"},
      {"-922337203685478 is out of the currency range", "金额-922337203685478超出范围"},
      {"Could not convert variant of type (Null) into type (String): member path", "短信网关的错误应答无法读取"},
      {"Could not convert variant of type (Array) into type (String)", "短信网关的错误应答无法读取"},
      {"Invalid variant operation: the answer is not a JSON document", "短信网关的应答不是JSON"},
      // Texts that are already the staff's, or not one of these, stay.
      {"短信账号未配置", "短信账号未配置"},
      {"'abc' is valid", "'abc' is valid"},
      {"' is not a valid integer value", "' is not a valid integer value"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StaffErrorText(c.what), c.staff) << c.what;
}

} // namespace
} // namespace plovex
