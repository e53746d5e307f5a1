// The page's assistant-server commands.
#include <gtest/gtest.h>

#include <zlib.h>

#include "common/base64.h"
#include "mcp/icons.h"
#include "mcp_fixture.h"

namespace talvenoro::testing {
namespace {

using McpCommands = McpFixture;

TEST_F(McpCommands, StartStoresTheToolsWithIconsAndAnswersThePort) {
  uint16_t port = start(R"([{"name":"a"},"b",{"name":"c","icons":[]},3,null,[1]])");
  EXPECT_NE(port, 0) << "port 0 is read back from the listener";
  EXPECT_EQ(mcp().port, port);
  Json icons = server_icons();
  Json expected = Json::array({Json{{"icons", icons}, {"name", "a"}}, "b", Json{{"icons", icons}, {"name", "c"}}, 3,
                               nullptr, Json::array({1})});
  EXPECT_EQ(mcp().tools, expected);
  RawResponse list = rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(parse_json(list.body).value()["result"]["tools"], expected);
}

TEST_F(McpCommands, StartWhileRunningKeepsThePortAndReplacesTheTools) {
  uint16_t port = start(R"([{"name":"a"}])");
  shell::Answer again = run("mcp_start", R"({"tools":[{"name":"z"}],"port":9000})");
  EXPECT_EQ(again.json, std::to_string(port));
  EXPECT_EQ(mcp().tools.size(), 1u);
  EXPECT_EQ(mcp().tools[0]["name"], "z");
  RawResponse list = rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(parse_json(list.body).value()["result"]["tools"][0]["name"], "z");
  run("mcp_start", R"({"tools":[],"port":0})");
  EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body,
            R"({"id":1,"jsonrpc":"2.0","result":{"tools":[]}})");
}

TEST_F(McpCommands, AHeldPortIsInUseAndTheToolsAreReplacedAllTheSame) {
  auto other = listen_loopback(0);
  ASSERT_TRUE(other);
  uint16_t held = *local_port(other->get());
  shell::Answer a = run("mcp_start", R"({"tools":[{"name":"n"}],"port":)" + std::to_string(held) + "}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Port " + std::to_string(held) + " is already in use");
  EXPECT_EQ(mcp().tools[0]["name"], "n");
  EXPECT_FALSE(mcp().stop);
  EXPECT_EQ(mcp().port, 0);
}

TEST_F(McpCommands, BadArgumentsAreRefusedAndChangeNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"port":0})", "invalid args `tools` for command `mcp_start`: command mcp_start missing required key tools"},
      {R"({"tools":{},"port":0})", "invalid args `tools` for command `mcp_start`: invalid type: map, expected a sequence"},
      {R"({"tools":[]})", "invalid args `port` for command `mcp_start`: command mcp_start missing required key port"},
      {R"({"tools":[],"port":65536})", ""},
      {R"({"tools":[],"port":-1})", ""},
      {R"({"tools":[],"port":"80"})", ""},
  };
  for (const auto& [args, error] : cases) {
    shell::Answer a = run("mcp_start", args);
    EXPECT_FALSE(a.ok) << args;
    if (!error.empty()) {
      EXPECT_EQ(a.error, error);
    }
    EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
  }
  EXPECT_FALSE(mcp().stop);
  EXPECT_EQ(mcp().tools, Json::array());
  // mcp_reply needs all three; a waiting call is not answered by a bad one.
  for (std::string args : {R"({"id":1,"text":"x"})", R"({"id":1,"isError":true})", R"({"text":"x","isError":true})",
                           R"({"id":-1,"text":"x","isError":true})", R"({"id":1,"text":5,"isError":true})"}) {
    shell::Answer a = run("mcp_reply", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
  }
  EXPECT_EQ(run("mcp_reply", R"({"id":77,"text":"never issued","isError":false})").json, "null");
}

TEST(McpLimitsDefaults, AreTheProductsWaits) {
  // Tests shorten these; the program itself waits a minute for the page and 20 s per read.
  EXPECT_EQ(McpLimits{}.reply_wait, std::chrono::seconds(60));
  EXPECT_EQ(McpLimits{}.socket_timeout, std::chrono::seconds(20));
  EXPECT_EQ(Mcp{}.limits.reply_wait, std::chrono::seconds(60));
}

TEST_F(McpCommands, StopWithoutAServerDoesNothing) {
  EXPECT_EQ(run("mcp_stop", "{}").json, "null");
  uint16_t port = start();
  EXPECT_EQ(run("mcp_stop", "{}").json, "null");
  EXPECT_EQ(run("mcp_stop", "{}").json, "null");
  EXPECT_FALSE(mcp().stop);
  EXPECT_EQ(mcp().port, port) << "the port survives a stop";
}

TEST_F(McpCommands, StartStopStartOnOnePort) {
  uint16_t port = start();
  stop();
  // Either the new server is up, or the old listener had not closed yet.
  shell::Answer a = run("mcp_start", R"({"tools":[],"port":)" + std::to_string(port) + "}");
  if (a.ok) {
    EXPECT_EQ(a.json, std::to_string(port));
    EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, "200 OK");
  } else {
    EXPECT_EQ(a.error, "Port " + std::to_string(port) + " is already in use");
  }
}

// The PNG's chunks, in order, with the checks a decoder makes.
TEST(ServerIcon, IsAnOpaque64By64RgbaPng) {
  std::string png(server_icon_png());
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto be32 = [&](size_t at) {
    return (uint32_t{static_cast<unsigned char>(png[at])} << 24) | (uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(png[at + 3])};
  };
  std::vector<std::string> chunks;
  std::string idat;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(at);
    std::string type = png.substr(at + 4, 4);
    chunks.push_back(type);
    if (type == "IHDR") {
      EXPECT_EQ(be32(at + 8), 64u);
      EXPECT_EQ(be32(at + 12), 64u);
      EXPECT_EQ(png[at + 16], 8) << "bit depth";
      EXPECT_EQ(png[at + 17], 6) << "RGBA";
      EXPECT_EQ(png[at + 20], 0) << "not interlaced";
    }
    if (type == "IDAT") idat = png.substr(at + 8, len);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  std::string raw(64 * (1 + 64 * 4), '\0');
  uLongf size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  ASSERT_EQ(size, raw.size());
  // Alpha survives every filter only as 255 when each row's filter is undone; rows here use
  // filter 0 or predictors over opaque neighbours, so decode fully.
  std::vector<unsigned char> prev(256, 0), row(256);
  for (int y = 0; y < 64; ++y) {
    unsigned char filter = static_cast<unsigned char>(raw[y * 257]);
    for (int i = 0; i < 256; ++i) {
      unsigned char x = static_cast<unsigned char>(raw[y * 257 + 1 + i]);
      int a = i >= 4 ? row[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c) : 0;
      row[i] = static_cast<unsigned char>(x + pred);
    }
    for (int px = 0; px < 64; ++px) ASSERT_EQ(row[px * 4 + 3], 255) << "pixel " << px << "," << y;
    if (y == 0) {
      EXPECT_EQ((std::vector<int>{row[0], row[1], row[2]}), (std::vector<int>{22, 22, 24})) << "corner";
    }
    prev = row;
  }
  // The icon value carries the same bytes.
  Json icons = server_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(to_json_text(icons).rfind(R"([{"mimeType":"image/png","sizes":["64x64"],"src":"data:image/png;base64,)", 0), 0u);
  std::string src = icons[0]["src"];
  EXPECT_EQ(base64_decode(src.substr(std::string("data:image/png;base64,").size())), png);
}

}  // namespace
}  // namespace talvenoro::testing
