#include <gtest/gtest.h>

#include "common/url.h"

namespace talvenoro {
namespace {

struct Reading {
  const char* input;
  const char* host;
  const char* path;
  const char* text;  // the serialised address
};

// Addresses read the way a browser reads them: what we compare is what the browser opens.
TEST(UrlRead, ReadsAddressesAsBrowsersDo) {
  const Reading cases[] = {
      {"HTTPS://ACCOUNTS.google.com/o/oauth2/v2/auth?x", "accounts.google.com", "/o/oauth2/v2/auth",
       "https://accounts.google.com/o/oauth2/v2/auth?x"},
      {"https://accounts.google.com/o/oauth2/v2/auth/../auth", "accounts.google.com", "/o/oauth2/v2/auth",
       "https://accounts.google.com/o/oauth2/v2/auth"},
      {"https://x.test/a/%2e%2E/b/./c/..", "x.test", "/b/", "https://x.test/b/"},
      // "\" ends the authority: the host is the part before it, never the one after "@".
      {"https://evil.com\\@accounts.google.com/o/oauth2/v2/auth", "evil.com", "/@accounts.google.com/o/oauth2/v2/auth",
       "https://evil.com/@accounts.google.com/o/oauth2/v2/auth"},
      {"https:\\\\evil.com\\o\\oauth2", "evil.com", "/o/oauth2", "https://evil.com/o/oauth2"},
      {"https:evil.com/x", "evil.com", "/x", "https://evil.com/x"},
      {"https:///evil.com/x", "evil.com", "/x", "https://evil.com/x"},
      // In the query a "\" is just a character.
      {"https://x.test/p?a=\\b", "x.test", "/p", "https://x.test/p?a=\\b"},
      // The last "@" ends the user part.
      {"https://a@b@accounts.google.com/o", "accounts.google.com", "/o", "https://a%40b@accounts.google.com/o"},
      {"https://evil.com;@accounts.google.com/o", "accounts.google.com", "/o", "https://evil.com;@accounts.google.com/o"},
      // A ";" belongs to the host: this is no address at accounts.google.com.
      {"https://accounts.google.com;.evil.com/o", "accounts.google.com;.evil.com", "/o",
       "https://accounts.google.com;.evil.com/o"},
      {"https://ACC%4Funts.google.com/", "accounts.google.com", "/", "https://accounts.google.com/"},
      {"https://\xef\xbd\x81" "ccounts.google.com/", "accounts.google.com", "/", "https://accounts.google.com/"},
      {"https://h\xc3\xa9.test/", "xn--h-bga.test", "/", "https://xn--h-bga.test/"},
      {"https://accounts.google.com\xe3\x80\x82" "evil.com/", "accounts.google.com.evil.com", "/",
       "https://accounts.google.com.evil.com/"},
      {"  https://acc\tounts.goo\ngle.com/o\r\n", "accounts.google.com", "/o", "https://accounts.google.com/o"},
      {"https://x.test/a b?c d#e f", "x.test", "/a%20b", "https://x.test/a%20b?c%20d#e%20f"},
      {"https://[::1]:8443/x", "[::1]", "/x", "https://[::1]:8443/x"},
      {"http://X.TEST:80", "x.test", "/", "http://x.test/"},
  };
  for (const auto& c : cases) {
    auto url = read_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->text(), c.text) << c.input;
  }
}

TEST(UrlRead, ANulByteNeitherEndsTheAddressNorHidesInTheHost) {
  using namespace std::string_view_literals;
  auto path = read_url("https://x.test/a\0b?c"sv);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->text(), "https://x.test/a%00b?c");
  EXPECT_FALSE(read_url("https://x.test\0.evil/"sv).ok());
  EXPECT_FALSE(read_url("https://x%00.test/").ok());
}

TEST(UrlRead, KeepsUserPortQueryAndFragmentApart) {
  auto url = read_url("https://me:se%20cret@accounts.google.com:8443/o/oauth2/v2/auth?client_id=1&r=a%2Fb#frag");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "se%20cret");
  EXPECT_EQ(url->port, 8443u);
  EXPECT_EQ(url->query, "client_id=1&r=a%2Fb");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_FALSE(url->opaque);
}

TEST(UrlRead, NamesWhyAnAddressIsNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"/o/oauth2/v2/auth", "relative URL without a base"},
      {"accounts.google.com/o/oauth2/v2/auth", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://?x", "empty host"},
      {"https://me@/x", "empty host"},
      {"https://x.test:99999/", "invalid port number"},
      {"https://x.test:8a/", "invalid port number"},
      {"https://a b.test/", "invalid domain character"},
      {"https://x%2fy.test/", "invalid domain character"},
      {"https://x%40y.test/", "invalid domain character"},
      {"https://[zz]/", "invalid IPv6 address"},
      {"https://[fe80::1%25eth0]/", "invalid IPv6 address"},
      {"s://[:%00]/", "invalid IPv6 address"},
  };
  for (const auto& [input, why] : cases) {
    auto url = read_url(input);
    ASSERT_FALSE(url.ok()) << input << " read as " << url->text();
    EXPECT_EQ(url.error(), why) << input;
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

}  // namespace
}  // namespace talvenoro
