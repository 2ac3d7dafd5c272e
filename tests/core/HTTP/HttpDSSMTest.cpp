#include "HTTP/HttpDSSM.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

// The libcurl in use never names the URL in its failures, so the query is
// cut out here with descriptions that do hold it.
TEST(TransportFailureMessage, TheQueryNeverShows) {
  const std::string url = "http://127.0.0.1:1/list?username=u&password=SECRET";
  struct Case {
    const char* description;
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"Failed to connect to 127.0.0.1 port 1: Connection refused", nullptr,
       "REST request failed: Failed to connect to 127.0.0.1 port 1: Connection refused"},
      {"Could not open http://127.0.0.1:1/list?username=u&password=SECRET: refused", nullptr,
       "REST request failed: Could not open http://127.0.0.1:1/list: refused"},
      {"URL 'http://127.0.0.1:1/list?username=u&password=SECRET' rejected", nullptr,
       "REST request failed: URL 'http://127.0.0.1:1/list' rejected"},
      {"GET /list?username=u&password=SECRET and again /list?username=u&password=SECRET", nullptr,
       "REST request failed: GET /list and again /list"},
      // Cut short by the transport's buffer inside the query.
      {"Redirect from http://127.0.0.1:1/list?username=u&password=SEC", nullptr,
       "REST request failed: Redirect from http://127.0.0.1:1/list"},
      {"at http://127.0.0.1:1/list?username=u&pass word", nullptr,
       "REST request failed: at http://127.0.0.1:1/list word"},
      // Without a query nothing is cut; an empty query cuts no "?".
      {"Could not open http://h/list?x: why?", "http://h/list",
       "REST request failed: Could not open http://h/list?x: why?"},
      {"why? http://h/list?", "http://h/list?", "REST request failed: why? http://h/list?"},
      {"", nullptr, "REST request failed: "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransportFailureMessage(c.description, c.url ? c.url : url), c.message) << c.description;
}

} // namespace
} // namespace plovex
