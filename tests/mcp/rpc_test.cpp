// The JSON-RPC methods and the forwarding of tool calls to the page.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "host/app.h"
#include "config/settings.h"
#include "mcp/icons.h"
#include "mcp/rpc.h"
#include "mcp_fixture.h"

namespace talvenoro::testing {
namespace {

using McpRpc = McpFixture;

std::string answer_text(App& app, const std::string& message) {
  auto reply = handle_rpc_message(app, parse_json(message).value());
  return reply ? to_json_text(*reply) : "(none)";
}

TEST_F(McpRpc, ClassifiesMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":5})", R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", R"({"id":[1],"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "(none)"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"a"}})", "(none)"},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":5})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"result":{}})", "(none)"},
      {"42", R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {"[1]", R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":""}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: nope"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", R"({"id":4,"jsonrpc":"2.0","result":{"tools":[]}})"},
  };
  for (const auto& [message, reply] : cases) EXPECT_EQ(answer_text(*t.app, message), reply) << message;
  EXPECT_TRUE(t.shell.evals().empty()) << "nothing reached the page";
}

TEST_F(McpRpc, InitializeChoosesTheRevision) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":20250326})", "2025-11-25"},
      {R"({})", "2025-11-25"},
      {R"(null)", "2025-11-25"},
  };
  for (const auto& [params, version] : cases) {
    Json reply = *handle_rpc_message(
        *t.app, parse_json(R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":)" + params + "}").value());
    EXPECT_EQ(reply["result"]["protocolVersion"], version) << params;
  }
  Json result = initialize_result(Json::object(), settings::REMOTE_ORIGIN);
  std::string instructions = result["instructions"];
  EXPECT_EQ(instructions.size(), 314u);
  EXPECT_EQ(instructions.rfind("Controls the open Talvenoro window, a creative suite", 0), 0u);
  Json expected_info = {{"icons", server_icons()}, {"name", "talvenoro"}, {"title", "Talvenoro"},
                        {"version", "0.7.0"}, {"websiteUrl", std::string(settings::REMOTE_ORIGIN)}};
  EXPECT_EQ(result["serverInfo"], expected_info);
  EXPECT_EQ(to_json_text(result["capabilities"]), R"({"tools":{"listChanged":false}})");
  std::string text = to_json_text(result);
  EXPECT_LT(text.find("\"capabilities\""), text.find("\"instructions\""));
  EXPECT_LT(text.find("\"protocolVersion\""), text.find("\"serverInfo\""));
}

TEST_F(McpRpc, BatchesAnswerInOrderUpToSixtyFour) {
  start();
  std::string pings = "[";
  for (int i = 1; i <= 70; ++i) pings += std::string(i > 1 ? "," : "") + R"({"jsonrpc":"2.0","method":"ping","id":)" + std::to_string(i) + "}";
  RawResponse seventy = rpc(pings + "]");
  Json replies = parse_json(seventy.body).value();
  ASSERT_EQ(replies.size(), 64u);
  EXPECT_EQ(replies[63]["id"], 64);
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  RawResponse notes = rpc("[" + note + "," + note + "," + note + "]");
  EXPECT_EQ(notes.status, "202 Accepted");
  EXPECT_EQ(notes.header("Content-Length"), "0");
  RawResponse mixed = rpc(R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)" + note +
                          R"(,{"jsonrpc":"2.0","id":"b","method":"nope"}])");
  EXPECT_EQ(mixed.body,
            R"([{"id":"a","jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found: nope"},"id":"b","jsonrpc":"2.0"}])");
}

// The call ids the page was sent, in order, from the scripts evaluated in window "main".
std::vector<Json> page_calls(const shell::FakeShell& shell) {
  std::vector<Json> calls;
  const std::string prefix = "window.talvenoroMcp&&window.talvenoroMcp(";
  for (const auto& e : shell.evals()) {
    if (e.script.rfind(prefix, 0) != 0) continue;
    EXPECT_EQ(e.webview, "main");
    calls.push_back(parse_json(e.script.substr(prefix.size(), e.script.size() - prefix.size() - 1)).value());
  }
  return calls;
}

std::string tool_call(int id, const std::string& name, const std::string& args = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         "\"" + (args.empty() ? "" : ",\"arguments\":" + args) + "}}";
}

TEST_F(McpRpc, AToolCallIsAnsweredByThePageThroughMcpReply) {
  start(R"([{"name":"get_state","inputSchema":{"type":"object"}},"odd"])");
  for (int round = 1; round <= 2; ++round) {
    auto answer = std::async(std::launch::async, [&] { return rpc(tool_call(round, "get_state", R"({"bench":"design"})")); });
    // The page sees the call, numbered across all calls of the run.
    ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == static_cast<size_t>(round); }));
    Json call = page_calls(t.shell).back();
    EXPECT_EQ(call, Json({{"args", {{"bench", "design"}}}, {"id", round}, {"name", "get_state"}, {"t", "call"}}));
    // A reply without isError is refused and leaves the call waiting.
    shell::Answer bad = run("mcp_reply", R"({"id":)" + std::to_string(round) + R"(,"text":"x"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "invalid args `isError` for command `mcp_reply`: command mcp_reply missing required key isError");
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    bool is_error = round == 2;
    std::string reply = R"({"id":)" + std::to_string(round) + R"(,"text":"layers: 3\n\"ok\"","isError":)" +
                        (is_error ? "true" : "false") + "}";
    EXPECT_EQ(run("mcp_reply", reply).json, "null");
    RawResponse r = answer.get();
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.body, R"({"id":)" + std::to_string(round) +
                          R"(,"jsonrpc":"2.0","result":{"content":[{"text":"layers: 3\n\"ok\"","type":"text"}],"isError":)" +
                          (is_error ? "true" : "false") + "}}");
    // A second reply for the same call changes nothing and is no error.
    EXPECT_EQ(run("mcp_reply", reply).json, "null");
  }
  EXPECT_TRUE(mcp().pending.empty());
  // Arguments absent are sent as null.
  auto answer = std::async(std::launch::async, [&] { return rpc(tool_call(9, "get_state")); });
  ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == 3; }));
  EXPECT_TRUE(page_calls(t.shell).back()["args"].is_null());
  EXPECT_EQ(page_calls(t.shell).back()["id"], 3);
  run("mcp_reply", R"({"id":3,"text":"","isError":false})");
  EXPECT_EQ(parse_json(answer.get().body).value()["result"]["content"][0]["text"], "");
}

TEST_F(McpRpc, HalfASurrogatePairOnEitherSideReadsAsTheReplacementCharacter) {
  const std::string R = "\xef\xbf\xbd";
  start(R"([{"name":"say"}])");
  // The assistant's arguments hold a lone escape: the page is sent U+FFFD in its place.
  auto answer = std::async(std::launch::async,
                           [&] { return rpc(tool_call(1, "say", R"({"text":"smile \ud83d","odd":"\udc00!"})")); });
  ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == 1; }));
  EXPECT_EQ(page_calls(t.shell)[0]["args"], Json({{"odd", R + "!"}, {"text", "smile " + R}}));
  // 'smile 😀'.slice(0, 7), as JSON.stringify writes it: the reply reaches the waiting call.
  shell::Answer replied = run("mcp_reply", R"({"id":1,"text":"smile \ud83d","isError":false})");
  EXPECT_TRUE(replied.ok) << replied.error;
  RawResponse r = answer.get();
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"smile )" + R +
                        R"(","type":"text"}],"isError":false}})");
  EXPECT_TRUE(mcp().pending.empty());
}

TEST_F(McpRpc, AClosedWindowIsAnsweredAtOnce) {
  start(R"([{"name":"get_state"}])");
  t.shell.close_window("main");
  RawResponse r = rpc(tool_call(1, "get_state"));
  EXPECT_EQ(r.body,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"error: The Talvenoro window is closed","type":"text"}],"isError":true}})");
  EXPECT_TRUE(mcp().pending.empty());
  EXPECT_TRUE(page_calls(t.shell).empty());
}

TEST_F(McpRpc, APageThatNeverAnswersTimesOut) {
  mcp().limits.reply_wait = std::chrono::milliseconds(150);
  start(R"([{"name":"get_state"}])");
  auto answer = std::async(std::launch::async, [&] { return rpc(tool_call(1, "get_state")); });
  ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == 1; }));
  RawResponse r = answer.get();
  EXPECT_EQ(r.body,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"error: Talvenoro did not answer within 60 seconds","type":"text"}],"isError":true}})");
  EXPECT_EQ(std::string(kNoAnswerText).size(), 49u);
  EXPECT_EQ(std::string(kWindowClosedText).size(), 37u);
  EXPECT_TRUE(mcp().pending.empty());
  // A late reply is ignored.
  EXPECT_EQ(run("mcp_reply", R"({"id":1,"text":"late","isError":false})").json, "null");
}

TEST_F(McpRpc, CallsInOneBatchRunOneAfterAnother) {
  start(R"([{"name":"a"},{"name":"b"}])");
  auto answer = std::async(std::launch::async, [&] { return rpc("[" + tool_call(1, "a") + "," + tool_call(2, "b") + "]"); });
  ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == 1; }));
  // The second call is not sent before the first is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  t.shell.run_pending();
  EXPECT_EQ(page_calls(t.shell).size(), 1u);
  run("mcp_reply", R"({"id":1,"text":"A","isError":false})");
  ASSERT_TRUE(t.shell.run_until([&] { return page_calls(t.shell).size() == 2; }));
  EXPECT_EQ(page_calls(t.shell)[1]["name"], "b");
  run("mcp_reply", R"({"id":2,"text":"B","isError":true})");
  Json replies = parse_json(answer.get().body).value();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], "A");
  EXPECT_EQ(replies[1]["result"]["isError"], true);
}

}  // namespace
}  // namespace talvenoro::testing
