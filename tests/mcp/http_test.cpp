// The request reader's small parts, as pure functions.
#include "mcp/http.h"

#include <gtest/gtest.h>

namespace talvenoro {
namespace {

TEST(McpHeaderValue, FirstMatchingLineTrimmed) {
  const std::vector<std::string> lines = {
      "POST /mcp HTTP/1.1", "no colon here", "  Host  :  a:1 ", "host: second", "X-\xc3\x84: umlaut", "Empty:",
  };
  EXPECT_EQ(header_value(lines, "host"), "a:1");
  EXPECT_EQ(header_value(lines, "empty"), "");
  EXPECT_EQ(header_value(lines, "x-\xc3\x84"), "umlaut");
  EXPECT_EQ(header_value(lines, "x-\xc3\xa4"), "") << "only A to Z are lowered";
  EXPECT_EQ(header_value(lines, "post /mcp http/1.1"), "") << "the request line is no header";
  EXPECT_EQ(header_value({"GET / HTTP/1.1", "Host:\xe3\x80\x80" "127.0.0.1\xc2\xa0"}, "host"), "127.0.0.1")
      << "Unicode white space is trimmed";
}

TEST(McpRequestLine, MethodTargetAndPath) {
  struct Case {
    std::string line, method, target, path;
  };
  const Case cases[] = {
      {"POST /mcp?x=1 HTTP/1.1", "POST", "/mcp?x=1", "/mcp"},
      {"GET", "GET", "/", "/"},
      {"GET /a", "GET", "/a", "/a"},
      {"GET  /a HTTP/1.1", "GET", "", ""},
      {"GET ?q /x", "GET", "?q", ""},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.lines = {c.line};
    split_request_line(r);
    EXPECT_EQ(r.method, c.method) << c.line;
    EXPECT_EQ(r.target, c.target) << c.line;
    EXPECT_EQ(r.path, c.path) << c.line;
  }
}

TEST(McpNumbers, DecimalAndHexadecimal) {
  EXPECT_EQ(parse_unsigned("+12", 10), 12u);
  EXPECT_EQ(parse_unsigned("18446744073709551615", 10), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("18446744073709551616", 10), std::nullopt);
  EXPECT_EQ(parse_unsigned("ffffffffffffffff", 16), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("10000000000000000", 16), std::nullopt);
  EXPECT_EQ(parse_unsigned("aF", 16), 175u);
  for (const char* bad : {"", "+", "-1", "++1", " 1", "1 ", "0x1", "1a"}) EXPECT_EQ(parse_unsigned(bad, 10), std::nullopt) << bad;
  EXPECT_EQ(parse_unsigned("g", 16), std::nullopt);
}

TEST(McpLoopback, HostsOriginsAndExpect) {
  for (const char* host : {"localhost", "localhost:8790", "LOCALHOST", "127.0.0.1:1", "[::1]:8790", "[::1]", "[::1"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"", "::1", "localhost.", "127.0.0.2", "[::2]", "evil.example", "localhost.evil.example"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
  for (const char* origin : {"http://localhost:3000", "https://127.0.0.1", "http://[::1]:1", "http://localhost:3000/"})
    EXPECT_TRUE(is_loopback_origin(origin)) << origin;
  for (const char* origin : {"null", "http://localhost/", "HTTP://localhost", "ftp://localhost", "localhost", "http://evil.example"})
    EXPECT_FALSE(is_loopback_origin(origin)) << origin;
  EXPECT_TRUE(is_100_continue("100-Continue"));
  EXPECT_FALSE(is_100_continue("100-continue "));
  EXPECT_FALSE(is_100_continue("100-continued"));
}

}  // namespace
}  // namespace talvenoro
