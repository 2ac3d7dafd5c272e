/*
 * Tables of input and expected text pin down the exact spelling the URL helpers produce. A base is
 * normalised, a resource is joined to it, and three separate encoders handle single values. The
 * rows use EXPECT, so a failing row prints its input and the rest still run.
 */
#include "HTTP/Url.h"

#include <gtest/gtest.h>

namespace plovex::url {
namespace {

TEST(Url, BaseUrlNormalisation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A port is dropped only when it is its own scheme's default (80 for http, 443 for https, 21 for
  // ftp), so 8443 stays. User info and the fragment go, and backslashes turn into slashes in the
  // path but not in the query. Blank input stays empty instead of becoming a bare scheme.
  const Case cases[] = {
      {"host:8080/api", "http://host:8080/api"},
      {"  http://host:80  ", "http://host/"},
      {"HTTP://host:80/x", "HTTP://host/x"},
      {"https://h:443/a/", "https://h/a/"},
      {"https://h:8443", "https://h:8443/"},
      {"ftp://h:21/f", "ftp://h/f"},
      {"http://user:pw@h:81/p?q=1#frag", "http://h:81/p?q=1"},
      {"http://[::1]:8080/a", "http://[::1]:8080/a"},
      {"http://h\\a\\b?x=\\", "http://h/a/b?x=\\"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeBaseUrl(c.in), c.out) << c.in;
}

TEST(Url, RequestUrlComposition) {
  struct Case {
    const char* base;
    const char* resource;
    const char* out;
  };
  // The first "?" parts path from query, and the two follow different rules: "+" becomes %2B in
  // the path but stays in the query.
  const Case cases[] = {
      {"http://host:8080/api", "sms/send", "http://host:8080/api/sms/send"},
      {"http://host:8080/api/", "sms/send", "http://host:8080/api/sms/send"},
      {"http://host/", "", "http://host/"},
      {"http://h/", "list?phone=138&smsType=通知", "http://h/list?phone=138&smsType=%E9%80%9A%E7%9F%A5"},
      {"http://h/", "a b+c*<>", "http://h/a%20b%2Bc%2A%3C%3E"},
      {"http://h/", "q?a=b+c d&x={y}|^`[]\"", "http://h/q?a=b+c%20d&x=%7By%7D%7C%5E%60%5B%5D%22"},
      {"http://h/", "p#frag?x", "http://h/p%23frag?x"},
      {"http://h/", "t\\u?x=\\", "http://h/t%5Cu?x=%5C"},
      // An escape already present is kept; a stray "%" is encoded.
      {"http://h/", "a%20b?x=%2F&y=100%", "http://h/a%20b?x=%2F&y=100%25"},
      {"http://h/", "50%off/%zz/%4", "http://h/50%25off/%25zz/%254"},
      {"http://h/", "ok/:=&?", "http://h/ok/:=&?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeRequestUrl(c.base, c.resource), c.out) << c.resource;
}

// An escape is kept wherever it stands, also as the last three characters of
// the path, of the query or of the whole URL; a "%" with fewer than two hex
// digits after it is encoded.
TEST(Url, EscapesAtTheEndOfAPart) {
  struct Case {
    const char* base;
    const char* resource;
    const char* out;
  };
  // In the last row "%2%" is no escape, so its first "%" becomes %25, while the %41 after it is
  // kept: %252%41.
  const Case cases[] = {
      {"http://h/", "a/b%2F", "http://h/a/b%2F"},
      {"http://h/", "%20", "http://h/%20"},
      {"http://h/", "a%2F?x=1", "http://h/a%2F?x=1"},
      {"http://h/", "q?x=%2F", "http://h/q?x=%2F"},
      {"http://h/", "q?x=%2f", "http://h/q?x=%2f"},
      {"http://h/", "q?x=%E9%80%9A", "http://h/q?x=%E9%80%9A"},
      {"http://h/", "q?%41", "http://h/q?%41"},
      {"http://h/a%20", "", "http://h/a%20"},
      {"http://h/", "q?x=%2", "http://h/q?x=%252"},
      {"http://h/", "q?x=%", "http://h/q?x=%25"},
      {"http://h/", "a%", "http://h/a%25"},
      {"http://h/", "a%4?x", "http://h/a%254?x"},
      {"http://h/", "q?x=%2%41", "http://h/q?x=%252%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeRequestUrl(c.base, c.resource), c.out) << c.base << " + " << c.resource;
}

TEST(Url, ComponentEncoders) {
  // A space becomes "+" here but %20 in the two encoders below.
  EXPECT_EQ(EncodeQueryValue("a b&c=d+e/f%~._-通"), "a+b%26c%3Dd%2Be%2Ff%25~._-%E9%80%9A");
  EXPECT_EQ(EncodeUriComponent("../x y/通"), "..%2Fx%20y%2F%E9%80%9A");
  EXPECT_EQ(EncodeAuthToken("Bearer a.b-c_d~/é"), "Bearer%20a.b-c_d%7E%2F%C3%A9");
}

} // namespace
} // namespace plovex::url
