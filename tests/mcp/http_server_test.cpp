// The assistant server's HTTP, over real loopback sockets with raw bytes.
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "common/json_text.h"
#include "mcp/icons.h"
#include "mcp/server.h"
#include "mcp_fixture.h"
#include "support/drip_client.h"

namespace talvenoro::testing {
namespace {

using McpHttp = McpFixture;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
const std::string kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// Requests a client trickles in a byte at a time: each byte comes well inside the read
// time-out, the whole head takes far longer than one.
constexpr auto kDripGap = std::chrono::milliseconds(20);
const std::string kPadding = "X-Pad: " + std::string(600, 'a') + "\r\n";
const std::vector<std::string> kTrickledHeads = {
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kPadding + "\r\n",
    "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kPadding + "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
    "GET /" + std::string(600, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
};

std::string get(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

TEST_F(McpHttp, EveryRouteAndItsStatus) {
  uint16_t port = start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string request, status, type, body;
  };
  const Case cases[] = {
      {get("/", host), "200 OK", "text/html; charset=utf-8",
       "<!doctype html><title>Talvenoro</title><link rel=icon type=image/png href=/icon.png><p>Talvenoro server is "
       "running. Connect an MCP client to http://127.0.0.1:" + std::to_string(port) + "/mcp"},
      {get("/?q=1", host), "200 OK", "text/html; charset=utf-8", ""},
      {get("/icon.png", host), "200 OK", "image/png", std::string(server_icon_png())},
      {get("/favicon.ico", host), "200 OK", "image/png", std::string(server_icon_png())},
      {get("/mcp", host), "405 Method Not Allowed", "text/plain; charset=utf-8", "Use POST"},
      {"DELETE /mcp HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed", "text/plain; charset=utf-8", "Use POST"},
      {get("/other", host), "404 Not Found", "text/plain; charset=utf-8", "Not found"},
      {"POST /other HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", "404 Not Found", "text/plain; charset=utf-8",
       "Not found"},
      {"HEAD / HTTP/1.1\r\n" + host + "\r\n", "404 Not Found", "text/plain; charset=utf-8", "Not found"},
      {"get / HTTP/1.1\r\n" + host + "\r\n", "404 Not Found", "text/plain; charset=utf-8", "Not found"},
      {"OPTIONS /anything HTTP/1.1\r\n" + host + "\r\n", "204 No Content", "", ""},
      {McpFixture::post(kPing), "200 OK", "application/json", kPong},
      {"POST /mcp?x=1 HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
       "200 OK", "application/json", kPong},
      {McpFixture::post(R"({"jsonrpc":"2.0","method":"ping"})"), "202 Accepted", "", ""},
      {McpFixture::post("[]"), "202 Accepted", "", ""},
      {McpFixture::post("{not json"), "400 Bad Request", "application/json", kParseError},
      {"POST /mcp HTTP/1.1\r\n" + host + "\r\n", "400 Bad Request", "application/json", kParseError},
      {"POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "400 Bad Request", "application/json", kParseError},
      {"POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 12abc\r\n\r\n", "400 Bad Request", "application/json",
       kParseError},
      {"POST /mcp HTTP/1.1\r\n" + host + "Content-Length: +40\r\n\r\n" + kPing, "200 OK", "application/json", kPong},
      {"POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 4194305\r\n\r\n", "413 Payload Too Large",
       "text/plain; charset=utf-8", "Request too large"},
      {get("/", "Host: evil.example\r\n"), "403 Forbidden", "text/plain; charset=utf-8", "Forbidden origin"},
  };
  for (const Case& c : cases) {
    RawResponse r = exchange(c.request);
    SCOPED_TRACE(c.request.substr(0, 60));
    EXPECT_EQ(r.status, c.status) << r.raw.substr(0, 200);
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0], "Connection: close");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    if (c.type.empty()) {
      EXPECT_FALSE(r.header("Content-Type"));
    } else {
      EXPECT_EQ(r.header("Content-Type"), c.type);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    bool allow = c.status.rfind("405", 0) == 0 || c.status.rfind("204", 0) == 0;
    EXPECT_EQ(r.header("Allow"), allow ? std::optional<std::string>("POST, OPTIONS") : std::nullopt);
    EXPECT_FALSE(r.header("Access-Control-Allow-Origin")) << "no Origin, no cross-origin block";
  }
}

TEST_F(McpHttp, ARequestLineWithoutASpaceIsGetSlash) {
  start();
  RawResponse r = exchange("GET\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(McpHttp, OriginAndHostRules) {
  uint16_t port = start();
  const std::string p = std::to_string(port);
  struct Case {
    std::string headers;
    bool allowed;
    std::string echoed;  // the Access-Control-Allow-Origin value, when allowed with an Origin
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p, true, ""},
      {"Host: LOCALHOST:" + p, true, ""},
      {"Host: [::1]:" + p, true, ""},
      {"Host: localhost", true, ""},
      {"Host: 127.0.0.2:" + p, false, ""},
      {"Host: evil.example", false, ""},
      {"Host: localhost.:" + p, false, ""},
      {"Host: ::1", false, ""},
      {"", false, ""},
      {"Host:", false, ""},
      {"Host: 127.0.0.1\r\nOrigin: http://localhost:3000", true, "http://localhost:3000"},
      {"Host: 127.0.0.1\r\nOrigin: https://127.0.0.1", true, "https://127.0.0.1"},
      {"Host: 127.0.0.1\r\norigin:   http://[::1]:9   ", true, "http://[::1]:9"},
      {"Host: 127.0.0.1\r\nOrigin:", true, ""},
      {"Host: 127.0.0.1\r\nOrigin: null", false, ""},
      {"Host: 127.0.0.1\r\nOrigin: http://localhost/", false, ""},
      {"Host: 127.0.0.1\r\nOrigin: HTTP://localhost", false, ""},
      {"Host: 127.0.0.1\r\nOrigin: http://evil.example", false, ""},
      {"Host: evil.example\r\nOrigin: http://localhost", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    RawResponse r = exchange(McpFixture::post(kPing, c.headers.empty() ? "" : c.headers + "\r\n").replace(
        0, std::string("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n").size(), "POST /mcp HTTP/1.1\r\n"));
    if (c.allowed) {
      EXPECT_EQ(r.status, "200 OK");
      EXPECT_EQ(r.body, kPong);
      if (c.echoed.empty()) {
        EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
      } else {
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.echoed);
        EXPECT_EQ(r.header("Vary"), "Origin");
        EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "POST, OPTIONS");
        EXPECT_EQ(r.header("Access-Control-Allow-Headers"),
                  "content-type, authorization, mcp-session-id, mcp-protocol-version");
      }
    } else {
      EXPECT_EQ(r.status, "403 Forbidden");
      EXPECT_EQ(r.body, "Forbidden origin");
      EXPECT_EQ(r.header("Content-Length"), "16");
      EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
    }
  }
}

TEST_F(McpHttp, PreflightCarriesTheCrossOriginBlock) {
  start();
  RawResponse r = exchange("OPTIONS /mcp HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:3000\r\n\r\n");
  EXPECT_EQ(r.raw,
            "HTTP/1.1 204 No Content\r\nConnection: close\r\nContent-Length: 0\r\nAllow: POST, OPTIONS\r\n"
            "Access-Control-Allow-Origin: http://localhost:3000\r\nVary: Origin\r\n"
            "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: content-type, authorization, mcp-session-id, mcp-protocol-version\r\n\r\n");
}

TEST_F(McpHttp, ExpectContinueComesBeforeTheBodyIsRead) {
  start();
  for (const char* expect : {"100-continue", "100-CONTINUE"}) {
    unique_fd c = connect();
    ASSERT_TRUE(send_all(c.get(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\nExpect: " + std::string(expect) +
                                      "\r\nContent-Length: " + std::to_string(kPing.size()) + "\r\n\r\n"));
    char buf[64];
    ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(send_all(c.get(), kPing));
    RawResponse r = parse_response(read_all(c.get()));
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.body, kPong);
  }
  // Even a body that is too large gets the interim answer first.
  std::string raw = exchange_raw("POST /mcp HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                                 "Content-Length: 4194305\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << raw;
  // Anything but the exact word is no expectation.
  raw = exchange_raw(McpFixture::post(kPing, "Expect: 100-continue, x\r\n"));
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
}

std::string chunked(const std::string& chunks, const std::string& encoding = "chunked") {
  return "POST /mcp HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: " + encoding +
         "\r\nContent-Length: 3\r\n\r\n" + chunks;
}

TEST_F(McpHttp, ChunkSizeLines) {
  start();
  // The ping split in two chunks: 5 bytes, then the rest (35 = 0x23).
  const std::string head = kPing.substr(0, 5), rest = "23\r\n" + kPing.substr(5) + "\r\n0\r\n\r\n";
  for (std::string size : {"5", "+5", "5;name=value", "0005", " 5 ", "5 ; x"}) {
    SCOPED_TRACE(size);
    RawResponse r = exchange(chunked(size + "\r\n" + head + "\r\n" + rest));
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.body, kPong);
  }
  for (std::string size : std::vector<std::string>{"-5", "0x5", "   ", "", "5g", "+", "10000000000000000"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(exchange_raw(chunked(size + "\r\n" + head + "\r\n" + rest)), "") << "closed unanswered";
  }
  // A size line is cut after 1,024 bytes: here what is left is a size of 0, the end.
  EXPECT_EQ(exchange(chunked(std::string(1030, '0') + "5\r\n" + head + "\r\n" + rest)).body, kParseError);
  // Any Transfer-Encoding naming chunked, in any case, and Content-Length is then ignored.
  RawResponse r = exchange(chunked("28\r\n" + kPing + "\r\n0\r\n", "gzip, Chunked"));
  EXPECT_EQ(r.body, kPong);
}

TEST_F(McpHttp, BodyLimit) {
  start();
  // Exactly the limit is read (and is no JSON here); one byte more is refused without a read.
  std::string body(4194304, ' ');
  body[0] = '[';
  body[1] = ']';
  RawResponse at_limit = exchange(post(body));
  EXPECT_EQ(at_limit.status, "202 Accepted");
  RawResponse over = exchange("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4194305\r\n\r\n");
  EXPECT_EQ(over.status, "413 Payload Too Large");
  EXPECT_EQ(over.body, "Request too large");
  // Chunks add up: two of 2 MiB pass, one byte more is too much before it is sent.
  const std::string two_mib(2097152, ' ');
  std::string chunks = "200000\r\n[" + two_mib.substr(1) + "\r\n200000\r\n" + two_mib.substr(1) + "]\r\n0\r\n\r\n";
  EXPECT_EQ(exchange(chunked(chunks)).status, "202 Accepted");
  RawResponse too_many = exchange(chunked("200000\r\n" + two_mib + "\r\n200001\r\n"));
  EXPECT_EQ(too_many.status, "413 Payload Too Large");
  // A body shorter than its Content-Length times out unanswered.
  mcp().limits.socket_timeout = std::chrono::milliseconds(100);
  stop();
  start();
  EXPECT_EQ(exchange_raw("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n{}"), "");
}

TEST_F(McpHttp, HeaderBlockBudget) {
  start();
  // request line + Host line + filler line + empty line, line ends included.
  const std::string line = "GET / HTTP/1.1\r\n", host = "Host: localhost\r\n";
  auto block = [&](size_t total) {
    size_t filler = total - line.size() - host.size() - 2 - std::string("X: \r\n").size();
    return line + host + "X: " + std::string(filler, 'a') + "\r\n\r\n";
  };
  EXPECT_EQ(block(65536).size(), 65536u);
  EXPECT_EQ(exchange(block(65536)).status, "200 OK");
  // Header lines of 65,537 bytes before the empty line: the last one is cut and the block
  // never ends within the budget.
  std::string over = block(65539);
  EXPECT_EQ(over.size() - 2, 65537u);
  EXPECT_EQ(exchange_raw(over), "") << "closed unanswered";
  // Other ways the header block closes the connection unanswered.
  for (std::string bad : {std::string("\r\nGET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                          std::string("GET / HTTP/1.1\r\nHost: loc\xff\r\n\r\n"),
                          std::string("GET / HTTP/1.1\r\nHost: localhost\r\n")}) {
    unique_fd c = connect();
    ASSERT_TRUE(send_all(c.get(), bad));
    ::shutdown(c.get(), SHUT_WR);
    EXPECT_EQ(read_all(c.get()), "");
  }
}

TEST_F(McpHttp, TheThirtyThirdIdleConnectionIsClosedAtOnce) {
  start();
  std::vector<unique_fd> idle;
  for (int i = 0; i < 32; ++i) idle.push_back(connect());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mcp().active.load() < 32 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(mcp().active.load(), 32u);
  unique_fd extra = connect();
  ASSERT_TRUE(send_all(extra.get(), post(kPing)));
  EXPECT_EQ(read_all(extra.get()), "") << "over the cap: closed unanswered";
  EXPECT_EQ(mcp().active.load(), 32u);
  // When one of the 32 ends, the next is served.
  idle.pop_back();
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mcp().active.load() > 31 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(rpc(kPing).body, kPong);
  idle.clear();
}

TEST_F(McpHttp, ATrickledHeadIsClosedUnansweredAtItsDeadline) {
  mcp().limits.socket_timeout = std::chrono::milliseconds(1000);
  start();
  for (const DripResult& r : drip_requests(port_, kTrickledHeads, kDripGap)) {
    EXPECT_FALSE(r.whole) << "the server waited for the whole head (" << r.sent << " bytes)";
    EXPECT_EQ(r.reply, "") << "a trickled head was served";
  }
  // A request that comes at once is served as before.
  EXPECT_EQ(rpc(kPing).body, kPong);
}

TEST_F(McpHttp, ATrickledBodyAfterAQuickHeadIsClosedUnansweredAtTheDeadline) {
  mcp().limits.socket_timeout = std::chrono::milliseconds(1000);
  start();
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(600, 'a') + "\"}}";
  unique_fd c = connect();
  ASSERT_TRUE(send_all(c.get(), "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"));
  size_t sent = 0;
  bool closed = false;
  while (sent < body.size() && !closed) {
    pollfd p{c.get(), POLLIN, 0};
    closed = ::poll(&p, 1, static_cast<int>(kDripGap.count())) > 0;
    if (!closed) closed = !send_all(c.get(), body.substr(sent++, 1));
  }
  EXPECT_LT(sent, body.size()) << "the server waited for the whole trickled body";
  EXPECT_EQ(read_all(c.get()), "") << "a trickled body was served";
  EXPECT_EQ(rpc(kPing).body, kPong);
}

TEST_F(McpHttp, ThirtyTwoTrickledHeadsLockNobodyOutOnceTheirDeadlinesPass) {
  mcp().limits.socket_timeout = std::chrono::milliseconds(1000);
  start();
  std::vector<std::string> heads;
  for (uint32_t i = 0; i < kMaxConnections; ++i) heads.push_back(kTrickledHeads[i % kTrickledHeads.size()]);
  std::vector<DripResult> results = drip_requests(port_, heads, kDripGap);
  ASSERT_EQ(results.size(), heads.size());
  size_t cut = 0;
  for (const DripResult& r : results) cut += !r.whole && r.reply.empty();
  EXPECT_EQ(cut, heads.size()) << "trickled heads still held their slots";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mcp().active.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(mcp().active.load(), 0u);
  EXPECT_EQ(rpc(kPing).body, kPong);
}

TEST_F(McpHttp, StopClosesThePortAndLetsServedConnectionsFinish) {
  uint16_t port = start();
  unique_fd open = connect();  // being served when the stop comes
  ASSERT_TRUE(send_all(open.get(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\n"));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (mcp().active.load() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stop();
  until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (connect_loopback(port) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(connect_loopback(port)) << "the port still listens";
  ASSERT_TRUE(send_all(open.get(), "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing));
  EXPECT_EQ(parse_response(read_all(open.get())).body, kPong);
  // The port is free again for a new server.
  shell::Answer again = run("mcp_start", "{\"tools\":[],\"port\":" + std::to_string(port) + "}");
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.json, std::to_string(port));
}

// n arrays around nothing: "[[[...]]]".
std::string arrays(size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST_F(McpHttp, DeeplyNestedBodiesAreParseErrorsAndTheServerStaysUp) {
  start();
  const std::string ping_with = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)";
  // The ping itself and its params object are two levels.
  struct Case {
    std::string body, status, answer;
  } cases[] = {
      {ping_with + arrays(35000) + "}}", "400 Bad Request", kParseError},
      {ping_with + arrays(100000) + "}}", "400 Bad Request", kParseError},
      {arrays(100000), "400 Bad Request", kParseError},
      {ping_with + arrays(kMaxJsonDepth - 1) + "}}", "400 Bad Request", kParseError},
      {ping_with + arrays(kMaxJsonDepth - 2) + "}}", "200 OK", kPong},
      {"[" + kPing + "," + arrays(kMaxJsonDepth - 1) + "]", "200 OK",
       "[" + kPong + R"(,{"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80) + " of " + std::to_string(c.body.size()) + " bytes");
    RawResponse r = rpc(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(rpc(kPing).body, kPong) << "the server still answers";
  }
}

TEST_F(McpHttp, IdsGoBackWithTheTextTheyWereSentWith) {
  start();
  const std::string ids[] = {
      "123456789012345678901234567890", "-0", "0", "-5", "1.50", "1e2", "1E+2", "-1.0e-5",
      "18446744073709551615", "18446744073709551616", "-9223372036854775809",
      R"("a")", R"("\u0041\/b")", R"("\ud83d")", "\"caf\xc3\xa9\"", R"("")",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // A success, each kind of error, a batch around a client's response that gets no answer,
    // and a repeated id whose last value is the one that counts.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})", R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id" : )" + id + R"( ,"method":"nope"})",
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":)" + id + R"(,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":)" + id + R"(,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid request"},"id":)" + id + R"(,"jsonrpc":"2.0"})"},
        {R"([{"id":)" + id + R"(,"result":{}}, {"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"},)" + kPing + "]",
         R"([{"id":)" + id + R"(,"jsonrpc":"2.0","result":{}},)" + kPong + "]"},
        {R"({"id":7,"jsonrpc":"2.0","method":"ping","id":)" + id + "}", R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})"},
    };
    for (const auto& [request, reply] : cases) {
      const std::string raw = exchange_raw(post(request));
      RawResponse r = parse_response(raw);
      EXPECT_EQ(r.status, "200 OK") << request;
      EXPECT_EQ(r.body, reply) << request;
      EXPECT_EQ(r.header("Content-Length"), std::to_string(reply.size()));
    }
  }
  // Ids of other kinds are written as the server writes any value, as before.
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":[ 1.50 , true ],"method":"ping"})").body,
            R"({"id":[1.5,true],"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":true,"method":"ping"})").body, R"({"id":true,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace talvenoro::testing
