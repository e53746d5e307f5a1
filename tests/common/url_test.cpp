#include "common/url.h"

#include <gtest/gtest.h>

namespace talvenoro {
namespace {

TEST(Url, ReadsHierarchicalAddresses) {
  auto u = parse_url("HTTPS://WWW.Figma.com:8443/oauth?client=1&x=%20#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "www.figma.com");
  EXPECT_EQ(u->port, 8443u);
  EXPECT_EQ(u->path, "/oauth");
  EXPECT_EQ(u->query, "client=1&x=%20");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_FALSE(u->opaque);
  EXPECT_EQ(u->text(), "https://www.figma.com:8443/oauth?client=1&x=%20#frag");
  EXPECT_EQ(u->origin(), "https://www.figma.com:8443");
}

TEST(Url, DropsDefaultPortsAndGivesAnEmptyPathAsSlash) {
  auto u = parse_url("https://app.talvenoro.com:443");
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->port.has_value());
  EXPECT_EQ(u->path, "/");
  EXPECT_EQ(u->text(), "https://app.talvenoro.com/");
}

TEST(Url, KeepsOpaqueAddressesWhole) {
  auto d = parse_url("data:text/plain;base64,SGk=");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->opaque);
  EXPECT_EQ(d->text(), "data:text/plain;base64,SGk=");
  auto b = parse_url("blob:https://app.talvenoro.com/5f1c");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->opaque);
}

TEST(Url, ABackslashEndsTheAuthorityOfWebAddresses) {
  struct Case {
    const char* text;
    const char* host;
    const char* path;
  } cases[] = {
      {"https://evil.com\\@app.talvenoro.com/", "evil.com", "/@app.talvenoro.com/"},
      {"https://evil.com\\app.talvenoro.com", "evil.com", "/app.talvenoro.com"},
      {"https:\\\\evil.com\\x", "evil.com", "/x"},
      {"http://a.b\\c?q=\\", "a.b", "/c"},
      {"wss://h.example:8443\\p", "h.example", "/p"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.text);
    ASSERT_TRUE(u.has_value()) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
    EXPECT_TRUE(u->username.empty()) << c.text;
  }
  EXPECT_EQ(parse_url("http://a.b\\c?q=\\")->query, "q=\\");
}

TEST(Url, RefusesWhatIsNoAddress) {
  for (const char* bad : {"", "no scheme", "1http://x/", "https://", "http://host:99999/", "http://h:1x/",
                          "tetps://u:p@w:1x:/y", "https://a b/", "https://a<b/", "http://[::1/",
                          "http://[]/", "http://a]/"})
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

}  // namespace
}  // namespace talvenoro
