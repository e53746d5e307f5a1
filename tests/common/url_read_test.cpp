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
      {"https://evil.com;@accounts.google.com/o", "accounts.google.com", "/o", "https://evil.com%3B@accounts.google.com/o"},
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

struct Parts {
  const char* input;
  const char* host;
  const char* path;
  const char* query;     // nullptr: none
  const char* fragment;  // nullptr: none
  const char* text;
};

// Escapes are judged as written: only the host is decoded; elsewhere an escape stays in its
// own case, and only what the standard escapes is escaped.
TEST(UrlRead, KeepsEscapesAsWrittenOutsideTheHost) {
  const Parts cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/%61uth", "accounts.google.com", "/o/oauth2/v2/%61uth", nullptr,
       nullptr, "https://accounts.google.com/o/oauth2/v2/%61uth"},
      {"https://x.test/p?state=%7e%41", "x.test", "/p", "state=%7e%41", nullptr, "https://x.test/p?state=%7e%41"},
      {"https://x.test/%6Fauth", "x.test", "/%6Fauth", nullptr, nullptr, "https://x.test/%6Fauth"},
      {"https://x.test/a%2fb%2Fc", "x.test", "/a%2fb%2Fc", nullptr, nullptr, "https://x.test/a%2fb%2Fc"},
      {"https://x.test/%7E%7e~#%41%61", "x.test", "/%7E%7e~", nullptr, "%41%61", "https://x.test/%7E%7e~#%41%61"},
      {"https://x.test/%zz%4?%#%", "x.test", "/%zz%4", "%", "%", "https://x.test/%zz%4?%#%"},
      {"https://x.test/%25%32%35", "x.test", "/%25%32%35", nullptr, nullptr, "https://x.test/%25%32%35"},
      {"https://x.test/r?u=http%3a%2f%2f127.0.0.1%3A1%2Flogin", "x.test", "/r", "u=http%3a%2f%2f127.0.0.1%3A1%2Flogin",
       nullptr, "https://x.test/r?u=http%3a%2f%2f127.0.0.1%3A1%2Flogin"},
      // Escaped dots are dot segments, as in every browser.
      {"https://x.test/a/%2e/b/%2E%2e/c", "x.test", "/a/c", nullptr, nullptr, "https://x.test/a/c"},
      {"https://x.test/a/.%2E", "x.test", "/", nullptr, nullptr, "https://x.test/"},
      {"https://x.test/a/%2e%2e%2e", "x.test", "/a/%2e%2e%2e", nullptr, nullptr, "https://x.test/a/%2e%2e%2e"},
      // What the standard escapes, per part.
      {"https://x.test/a'b{}^`|?c'd{}`#e'`{}", "x.test", "/a'b%7B%7D%5E%60|", "c%27d{}`", "e'%60{}",
       "https://x.test/a'b%7B%7D%5E%60|?c%27d{}`#e'%60{}"},
      {"https://x.test/caf\xc3\xa9?caf\xc3\xa9#\x7f", "x.test", "/caf%C3%A9", "caf%C3%A9", "%7F",
       "https://x.test/caf%C3%A9?caf%C3%A9#%7F"},
      {"https://u%41:p%7e@x.test/", "x.test", "/", nullptr, nullptr, "https://u%41:p%7e@x.test/"},
      {"https://u:p:q@x.test/", "x.test", "/", nullptr, nullptr, "https://u:p%3Aq@x.test/"},
      // Hosts are decoded and normalised.
      {"https://x%2Etest/", "x.test", "/", nullptr, nullptr, "https://x.test/"},
      {"https://%78.TEST/%78", "x.test", "/%78", nullptr, nullptr, "https://x.test/%78"},
      {"https://h%C3%A9.test/", "xn--h-bga.test", "/", nullptr, nullptr, "https://xn--h-bga.test/"},
      {"https://0x7f.1/", "127.0.0.1", "/", nullptr, nullptr, "https://127.0.0.1/"},
      {"https://%31%32%37.0.0.1./", "127.0.0.1", "/", nullptr, nullptr, "https://127.0.0.1/"},
      {"https://2130706433/", "127.0.0.1", "/", nullptr, nullptr, "https://127.0.0.1/"},
      {"https://0177.0.0.01/", "127.0.0.1", "/", nullptr, nullptr, "https://127.0.0.1/"},
      {"https://[0:0::1]/", "[::1]", "/", nullptr, nullptr, "https://[::1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", "/", nullptr, nullptr, "https://[1:0:0:2::3]/"},
      {"https://[::FFFF:1.2.3.4]/", "[::ffff:102:304]", "/", nullptr, nullptr, "https://[::ffff:102:304]/"},
      // Other schemes keep their host as written too.
      {"foo://H%41ST/%61?%62#%63", "H%41ST", "/%61", "%62", "%63", "foo://H%41ST/%61?%62#%63"},
      {"foo://h", "h", "", nullptr, nullptr, "foo://h"},
      {"file://LOCALHOST/a/%2e/b", "", "/a/b", nullptr, nullptr, "file:///a/b"},
  };
  for (const auto& c : cases) {
    auto url = read_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    EXPECT_EQ(url->query, c.query ? std::optional<std::string>(c.query) : std::nullopt) << c.input;
    EXPECT_EQ(url->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt) << c.input;
    EXPECT_EQ(url->text(), c.text) << c.input;
    // What it gives reads again to itself.
    auto again = read_url(url->text());
    ASSERT_TRUE(again.ok()) << c.text;
    EXPECT_EQ(again->text(), c.text);
  }
  auto data = read_url("data:text/plain,%41%zz%7e");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->text(), "data:text/plain,%41%zz%7e");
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
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://[::1.2.3]/", "invalid IPv6 address"},
      {"https://[::01.2.3.4]/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://x.09/", "invalid IPv4 address"},
      {"https://4294967296/", "invalid IPv4 address"},
      {"https://x%25y.test/", "invalid domain character"},
      {"https://x%3Ay.test/", "invalid domain character"},
      {"https://%ff.test/", "invalid international domain name"},
      {"foo://u@/x", "empty host"},
      {"foo://a b/", "invalid domain character"},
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
