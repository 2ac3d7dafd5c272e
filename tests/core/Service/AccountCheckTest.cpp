/*
 * Runs the account service against a simulated gateway and looks at both ends: the request as the
 * gateway received it, and the table rows and page summary made from the reply. Tests order a
 * particular reply with sim->Fault. They clear the recorded requests between steps, so that
 * Received()[0] is the request just sent. The template expansion at the end is plain text work and
 * needs no gateway.
 */
#include "Service/AccountCheck.h"
#include "Service/ResultTable.h"
#include "ServiceFixture.h"

namespace plovex {
namespace {

using nlohmann::json;

class AccountCheck : public test::ServiceTest {
protected:
  // The account dialog's table and adapter.
  TResultTable info{{{"amount", TFieldType::Decimal},
                     {"sendAmount", TFieldType::Decimal},
                     {"totalAmount", TFieldType::Decimal},
                     {"msg", TFieldType::String, 20},
                     {"success", TFieldType::Boolean},
                     {"lastSendDate", TFieldType::String, 20}}};
  // An adapter refers to its table, so each table is declared before its adapter: members are
  // initialised in the order of declaration. The empty root takes the reply itself as the single
  // row.
  TResultTableAdapter infoAdapter{info, "", {}};
  // The send-record dialog's table and adapter.
  TResultTable records{{{"id", TFieldType::Integer},
                        {"recNum", TFieldType::String, 20},
                        {"date", TFieldType::DateTime},
                        {"type", TFieldType::String, 20},
                        {"success", TFieldType::Boolean},
                        {"content", TFieldType::String, 2000}}};
  // The root is a dotted path to the array in the reply whose elements become the rows.
  TResultTableAdapter recordsAdapter{records, "sendMessageDTOS.content", {}};
};

TEST_F(AccountCheck, CheckPostsTheAccountAndFillsOneRow) {
  auto service = CreateAccountCheck();
  service->CheckAccount(infoAdapter);
  const json got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path"], "/sms/check");
  // Compared as text and not as JSON, so the order of the fields, the tabs and the CR LF line ends
  // count too.
  EXPECT_EQ(got[0]["body"], "{\r\n\t\"username\": \"demo\",\r\n\t\"password\": \"demo123\"\r\n}");
  ASSERT_EQ(info.RowCount(), 1u);
  EXPECT_EQ(std::get<bool>(*info.Cell(0, "success")), true);
  // The decimal keeps its digits as text, so the amount is compared without any rounding.
  EXPECT_EQ(std::get<TDecimal>(*info.Cell(0, "amount")).text,
            std::to_string(sim->State()["account"]["amount"].get<int64_t>()));
  EXPECT_EQ(std::get<std::string>(*info.Cell(0, "lastSendDate")), "1716170400000");
}

TEST_F(AccountCheck, IncompleteAccountSendsNothing) {
  auto service = CreateAccountCheck();
  for (const auto& account : {TSMSConfigAccount{"", "pw"}, TSMSConfigAccount{"demo", ""}}) {
    SMSConfig().account = account;
    try {
      service->CheckAccount(infoAdapter);
      FAIL() << "no exception";
    } catch (const EAccountCheckErr& e) {
      EXPECT_STREQ(e.what(), "用户名/密码 为空!");
    }
  }
  // Both accounts were turned down before a request went out.
  EXPECT_TRUE(Received().empty());
  SMSConfig().account = {"demo", "   "}; // not trimmed here
  service->CheckAccount(infoAdapter);
  EXPECT_EQ(Received()[0]["body"], "{\r\n\t\"username\": \"demo\",\r\n\t\"password\": \"   \"\r\n}");
  // A refused account is an ordinary answer: it fills the row with success false and raises
  // nothing.
  EXPECT_FALSE(std::get<bool>(*info.Cell(0, "success")));
}

TEST_F(AccountCheck, RecordQueryPairsAreOrderedAndEachValueEscaped) {
  auto service = CreateAccountCheck();
  TSendMessageInquiry q;
  q.setPhone("138");
  q.setSmsType("通知");
  q.setUsername("demo");
  q.setPassword("demo123");
  q.setPage(1);
  q.setSize(20);
  TPageResult page;
  service->GetLastDetail(recordsAdapter, q, page);
  // The pairs have a fixed order, and empty ones are sent as well, as in "sortExpression=".
  EXPECT_EQ(Received()[0]["target"],
            "/sms/listDetail?phone=138&smsType=%E9%80%9A%E7%9F%A5&username=demo&password=demo123&page=1&"
            "sortExpression=&sortDirection=&size=20");
  EXPECT_GT(records.RowCount(), 0u);
  EXPECT_EQ(std::get<std::string>(*records.Cell(0, "type")), "通知");
  EXPECT_TRUE(page.page.first);
  EXPECT_GT(page.page.totalElements, 0);
  EXPECT_EQ(page.page.numberOfElements, static_cast<int32_t>(records.RowCount()));

  // A phone cannot replace the password pair any more.
  sim->ClearRequests();
  // The "&" and "=" arrive as %26 and %3D, so the gateway sees one long phone number and a single
  // password pair.
  q.setPhone("138&password=x");
  q.setPassword("p&w=1+2 #%");
  // The request is recorded even though it is refused, so its target can be checked after the
  // exception.
  EXPECT_THROW(service->GetLastDetail(recordsAdapter, q, page), EPlovexHTTPException); // not the password
  EXPECT_EQ(Received()[0]["target"],
            "/sms/listDetail?phone=138%26password%3Dx&smsType=%E9%80%9A%E7%9F%A5&username=demo&"
            "password=p%26w%3D1%2B2%20%23%25&page=1&sortExpression=&sortDirection=&size=20");
}

TEST_F(AccountCheck, PageSummaryFollowsTheIntegerAndBooleanReads) {
  auto service = CreateAccountCheck();
  TSendMessageInquiry q;
  struct Case {
    std::string body;
    std::size_t rows;
    int32_t remaining, totalPages;
    bool first;
  };
  // A missing remainingAmount reads as 0, but one of the wrong type, the text "5", reads as -1,
  // and so does totalPages "2". The number 1 counts as true for first, and a missing first is
  // false. An empty body is accepted and gives no rows and -1 for both numbers.
  const Case cases[] = {
      {R"({"totalSendMessageAmount":3,"sendMessageDTOS":{"content":[],"first":1,"totalPages":"2"}})", 0, 0, -1, true},
      {R"({"remainingAmount":"5","sendMessageDTOS":{"content":[{"id":1},{"id":2}],"last":true,"totalPages":4}})", 2, -1,
       4, false},
      {"", 0, -1, -1, false},
  };
  for (const auto& c : cases) {
    sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", c.body}});
    // One empty cell per column. The expected counts of 0 and 2 hold only if the fill removes this
    // row first.
    records.AppendRow(std::vector<TCell>(records.Columns().size())); // stale row
    TPageResult page;
    service->GetLastDetail(recordsAdapter, q, page);
    EXPECT_EQ(records.RowCount(), c.rows) << c.body;
    EXPECT_EQ(page.remainingAmount, c.remaining) << c.body;
    EXPECT_EQ(page.page.totalPages, c.totalPages) << c.body;
    EXPECT_EQ(page.page.first, c.first) << c.body;
  }

  // Without sendMessageDTOS.content there is nothing to fill the table from. The 77 that survives
  // shows that the summary is not written when the fill fails.
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 200}, {"body", R"({"remainingAmount":9})"}});
  TPageResult untouched;
  untouched.remainingAmount = 77;
  EXPECT_THROW(service->GetLastDetail(recordsAdapter, q, untouched), ETableFillError);
  EXPECT_EQ(untouched.remainingAmount, 77);

  sim->Fault({{"path", "/sms/listDetail"}, {"status", 401}, {"body", R"({"message":"bad"})"}});
  EXPECT_THROW(service->GetLastDetail(recordsAdapter, q, untouched), EPlovexHTTPException);
  EXPECT_EQ(untouched.remainingAmount, 77);
}

TEST_F(AccountCheck, TemplateLookup) {
  auto service = CreateAccountCheck();
  EXPECT_EQ(service->GetTemplateById("SMS_02"), sim->State()["templates"]["SMS_02"]["content"]);
  // The account name in the path comes from the configuration, the last part from the argument.
  EXPECT_EQ(Received()[0]["target"], "/sms/template/demo/SMS_02");

  sim->ClearRequests();
  // The slashes, "?" and "#" are escaped, so the whole id stays one path segment and cannot lead
  // to another address on the gateway.
  EXPECT_THROW(service->GetTemplateById("../../__sim/state?x#y"), EPlovexHTTPException);
  EXPECT_EQ(Received()[0]["target"], "/sms/template/demo/..%2F..%2F__sim%2Fstate%3Fx%23y");

  sim->Fault({{"path", "/sms/template/*"}, {"status", 200}, {"body", ""}});
  // An empty reply is an empty template, not an error.
  EXPECT_EQ(service->GetTemplateById("SMS_02"), "");
}

TEST(TemplateApi, Expansion) {
  struct Case {
    const char* api;
    const char* out;
  };
  // The first "%" takes the user name and the second the id, both escaped; the "%" signs this
  // brings in are not taken for placeholders. In "t/%/%/%/x%" the third is replaced by nothing,
  // which leaves "//", and the fourth stays as it is.
  const Case cases[] = {
      {"t/%/%", "t/u%20s/id%2F1"},          {"t/%", "t/u%20s"},    {"t", "t"},
      {"t/%/%/%/x%", "t/u%20s/id%2F1//x%"}, {"%%", "u%20sid%2F1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTemplateApi(c.api, "u s", "id/1"), c.out) << c.api;
}

} // namespace
} // namespace plovex
