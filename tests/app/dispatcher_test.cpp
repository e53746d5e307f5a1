#include "host/dispatcher.h"
#include "host/command_args.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <future>

#include "app/intake.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using testing::TestApp;

// Bodies that read arguments the way the real commands do and echo what they read.
Result<Json> read_run(CommandCall& call) {
  auto run = command_arg<std::string>(call, "run");
  if (!run) return std::move(run).take_error();
  return Json(*run);
}

Result<Json> read_mcp_start(CommandCall& call) {
  auto tools = command_arg<Json>(call, "tools");
  if (!tools) return std::move(tools).take_error();
  auto port = command_arg<uint16_t>(call, "port");
  if (!port) return std::move(port).take_error();
  return Json(*port);
}

Result<Json> read_clip_run(CommandCall& call) {
  auto run = command_arg<std::string>(call, "run");
  if (!run) return std::move(run).take_error();
  auto args = command_arg<std::vector<std::string>>(call, "args");
  if (!args) return std::move(args).take_error();
  auto input = command_arg<std::optional<std::string>>(call, "input");
  if (!input) return std::move(input).take_error();
  return Json{{"args", *args}, {"input", input->has_value() ? Json(**input) : Json()}};
}

Result<Json> read_clip_read(CommandCall& call) {
  auto offset = command_arg<uint64_t>(call, "offset");
  if (!offset) return std::move(offset).take_error();
  return Json(*offset);
}

Result<Json> read_save_write(CommandCall& call) {
  auto first = command_arg<bool>(call, "first");
  if (!first) return std::move(first).take_error();
  return Json(*first);
}

// Answers only once released, so a test can order the endings of two calls.
std::promise<void> g_release_slow;
std::shared_future<void> g_slow_released;

Result<Json> slow(CommandCall&) {
  g_slow_released.wait();
  return Json("slow");
}

Result<Json> fast(CommandCall&) { return Json("fast"); }

Result<Json> throws(CommandCall&) { throw std::runtime_error("boom"); }

// Stand-in bodies, and the program's own window commands.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = [] {
    std::vector<CommandSpec> t = {
      {"clip_stop", CommandKind::Sync, read_run},
      {"mcp_start", CommandKind::Sync, read_mcp_start},
      {"clip_run", CommandKind::Async, read_clip_run},
      {"clip_read", CommandKind::Async, read_clip_read},
      {"save_write", CommandKind::Async, read_save_write},
      {"tool_do", CommandKind::Async, slow},
      {"clip_put", CommandKind::Async, fast},
      {"mcp_stop", CommandKind::Sync, throws},
    };
    for (const CommandSpec& spec : command_table())
      if (spec.kind == CommandKind::Window) t.push_back(spec);
    return t;
  }();
  return t;
}

struct ArgCase {
  std::string command;
  std::string args;
  std::string answer;  // "ok:<json>" or the error text
};

void PrintTo(const ArgCase& c, std::ostream* out) { *out << c.command << " " << c.args; }

class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

// Dispatches the case's call in an app of its own: "ok:" and the JSON text, or the error.
void expect_answer(const ArgCase& c) {
  TestApp t;
  CommandCall call = t.call(c.command, c.args);
  ASSERT_TRUE(dispatch_command(call, table()));
  ASSERT_TRUE(t.box->wait_for(1));
  shell::Answer a = t.box->answers()[0];
  EXPECT_EQ(a.ok ? "ok:" + a.json : a.error, c.answer);
}

TEST_P(ArgumentErrors, AnswerTheReaderText) { expect_answer(GetParam()); }

const std::string kStop = "invalid args `run` for command `clip_stop`: ";
const std::string kPort = "invalid args `port` for command `mcp_start`: ";
const std::string kOffset = "invalid args `offset` for command `clip_read`: ";

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgCase{"clip_stop", "{}", kStop + "command clip_stop missing required key run"},
        ArgCase{"clip_stop", "[]", kStop + "command clip_stop missing required key run"},
        ArgCase{"clip_stop", "not json", kStop + "command clip_stop missing required key run"},
        ArgCase{"clip_stop", R"({"run":""})", "ok:\"\""},
        ArgCase{"clip_stop", R"({"run":null})", kStop + "invalid type: null, expected a string"},
        ArgCase{"clip_stop", R"({"run":true})", kStop + "invalid type: boolean `true`, expected a string"},
        ArgCase{"clip_stop", R"({"run":5})", kStop + "invalid type: integer `5`, expected a string"},
        ArgCase{"clip_stop", R"({"run":-5})", kStop + "invalid type: integer `-5`, expected a string"},
        ArgCase{"clip_stop", R"({"run":1.5})", kStop + "invalid type: floating point `1.5`, expected a string"},
        ArgCase{"clip_stop", R"({"run":2.0})", kStop + "invalid type: floating point `2.0`, expected a string"},
        ArgCase{"clip_stop", R"({"run":1e20})",
                kStop + "invalid type: floating point `100000000000000000000.0`, expected a string"},
        ArgCase{"clip_stop", R"({"run":-1.5e-7})",
                kStop + "invalid type: floating point `-0.00000015`, expected a string"},
        ArgCase{"clip_stop", R"({"run":[]})", kStop + "invalid type: sequence, expected a string"},
        ArgCase{"clip_stop", R"({"run":{}})", kStop + "invalid type: map, expected a string"},
        ArgCase{"mcp_start", R"({"port":1})",
                "invalid args `tools` for command `mcp_start`: command mcp_start missing required key tools"},
        ArgCase{"mcp_start", R"({"tools":{},"port":1})",
                "invalid args `tools` for command `mcp_start`: invalid type: map, expected a sequence"},
        ArgCase{"mcp_start", R"({"tools":[],"port":70000})", kPort + "invalid value: integer `70000`, expected u16"},
        ArgCase{"mcp_start", R"({"tools":[],"port":-1})", kPort + "invalid value: integer `-1`, expected u16"},
        ArgCase{"mcp_start", R"({"tools":[],"port":"49152"})",
                kPort + "invalid type: string \"49152\", expected u16"},
        ArgCase{"mcp_start", R"({"tools":[],"port":8080.0})",
                kPort + "invalid type: floating point `8080.0`, expected u16"},
        ArgCase{"mcp_start", R"({"tools":[1,"x"],"port":65535})", "ok:65535"},
        ArgCase{"clip_read", R"({"offset":18446744073709551615})", "ok:18446744073709551615"},
        ArgCase{"clip_read", R"({"offset":-3})", kOffset + "invalid value: integer `-3`, expected u64"},
        ArgCase{"clip_read", R"({"offset":18446744073709551616})",
                kOffset + "invalid type: floating point `18446744073709552000.0`, expected u64"},
        ArgCase{"clip_read", R"({"offset":"a\"b\\c"})",
                kOffset + "invalid type: string \"a\\\"b\\\\c\", expected u64"},
        ArgCase{"save_write", R"({"first":"true"})",
                "invalid args `first` for command `save_write`: invalid type: string \"true\", expected a boolean"},
        ArgCase{"clip_run", R"({"run":"r1","args":["look","x"]})", R"(ok:{"args":["look","x"],"input":null})"},
        ArgCase{"clip_run", R"({"run":"r1","args":[],"input":null})", R"(ok:{"args":[],"input":null})"},
        ArgCase{"clip_run", R"({"run":"r1","args":[],"input":"hi"})", R"(ok:{"args":[],"input":"hi"})"},
        ArgCase{"clip_run", R"({"run":"r1","args":[],"input":5})",
                "invalid args `input` for command `clip_run`: invalid type: integer `5`, expected a string"},
        ArgCase{"clip_run", R"({"run":"r1","args":["a",7]})",
                "invalid args `args` for command `clip_run`: invalid type: integer `7`, expected a string"},
        ArgCase{"clip_run", R"({"args":"look"})",
                "invalid args `run` for command `clip_run`: command clip_run missing required key run"}),
    [](const auto& info) { return std::to_string(info.index); });

// n levels of arrays, or of objects, around a number.
std::string nested(size_t n, bool objects = false) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += objects ? "{\"a\":" : "[";
  out += "1";
  out.append(n, objects ? '}' : ']');
  return out;
}

TEST(Dispatcher, ArgumentsNestedPastTheLimitAreAnsweredAsTextThatIsNoJson) {
  // The argument object is a level of its own.
  const std::string run_missing = kStop + "command clip_stop missing required key run";
  const ArgCase cases[] = {
      {"clip_stop", R"({"run":"r","x":)" + nested(kMaxJsonDepth - 1) + "}", "ok:\"r\""},
      {"clip_stop", R"({"run":"r","x":)" + nested(kMaxJsonDepth - 1, true) + "}", "ok:\"r\""},
      {"clip_stop", R"({"run":"r","x":)" + nested(kMaxJsonDepth) + "}", run_missing},
      {"clip_stop", R"({"run":"r","x":)" + nested(kMaxJsonDepth, true) + "}", run_missing},
      {"clip_stop", R"({"run":"r","x":)" + nested(100000) + "}", run_missing},
      {"clip_stop", R"({"run":"r","x":)" + nested(100000, true) + "}", run_missing},
      {"clip_stop", "\xef\xbb\xbf" R"({"run":"r","x":)" + nested(100000) + "}", run_missing},
      {"mcp_start", R"({"tools":[)" + nested(kMaxJsonDepth - 2) + R"(],"port":1})", "ok:1"},
      {"mcp_start", R"({"tools":[)" + nested(kMaxJsonDepth - 1) + R"(],"port":1})",
       "invalid args `tools` for command `mcp_start`: command mcp_start missing required key tools"},
      {"clip_run", R"({"run":"r1","args":[],"x":)" + nested(100000) + "}",
       "invalid args `run` for command `clip_run`: command clip_run missing required key run"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 40) + " of " + std::to_string(c.args.size()) + " bytes");
    expect_answer(c);
  }
}

TEST(Dispatcher, ALoneSurrogateInAnArgumentReadsAsTheReplacementCharacter) {
  const std::string R = "\xef\xbf\xbd";
  const ArgCase cases[] = {
      {"clip_stop", R"({"run":"smile \ud83d"})", "ok:\"smile " + R + "\""},
      {"clip_stop", R"({"run":"\udc00\ud83d\ude00"})", "ok:\"" + R + "\xf0\x9f\x98\x80\""},
      {"clip_run", R"({"run":"r1","args":["\ud83d","b\udfff"],"input":"\ud800x"})",
       "ok:{\"args\":[\"" + R + "\",\"b" + R + "\"],\"input\":\"" + R + "x\"}"},
      {"mcp_start", R"({"tools":[{"name":"\ud83d"}],"port":2,"note":"\udc00"})", "ok:2"},
      {"clip_read", R"({"offset":"\ud83d"})",
       kOffset + "invalid type: string \"" + R + "\", expected u64"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.args);
    expect_answer(c);
  }
}

// Reads "data" as a text where it stands and "meta" as a value, each the way commands do.
Result<Json> read_chunk_args(CommandCall& call) {
  auto data = command_arg<std::string_view>(call, "data");
  if (!data) return std::move(data).take_error();
  const char* from = call.payload.data.data();
  const bool in_payload = data->data() >= from && data->data() + data->size() <= from + call.payload.data.size();
  auto meta = command_arg<Json>(call, "meta");
  if (!meta) return std::move(meta).take_error();
  auto copy = command_arg<std::string>(call, "copy");
  if (!copy) return std::move(copy).take_error();
  return Json{{"data", std::string(*data)}, {"in_payload", in_payload}, {"meta", *meta}, {"copy", *copy}};
}

TEST(Dispatcher, AChunksLongStringIsReadWhereItStandsAndEveryOtherReadingSeesTheText) {
  TestApp t;
  const std::string L(200000, 'Q'), M(30000, 'm');
  const std::vector<CommandSpec> chunk_table = {{"chunk", CommandKind::Sync, read_chunk_args},
                                                {"save_write", CommandKind::Sync, read_save_write}};
  CommandCall call = t.call("chunk", "{\"data\":\"" + L + "\",\"meta\":[{\"in\":\"" + M + "\"}],\"copy\":\"" + M + "\"}");
  ASSERT_TRUE(dispatch_command(call, chunk_table));
  // A long string read as a type it is not is described with its own text.
  CommandCall wrong = t.call("save_write", "{\"data\":\"" + L + "\",\"first\":\"" + M + "\"}");
  ASSERT_TRUE(dispatch_command(wrong, chunk_table));
  ASSERT_TRUE(t.box->wait_for(2));
  shell::Answer a = t.box->answers()[0];
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(parse_json(a.json).value() ==
              (Json{{"data", L}, {"in_payload", true}, {"meta", Json::array({{{"in", M}}})}, {"copy", M}}));
  EXPECT_EQ(t.box->answers()[1].error,
            "invalid args `first` for command `save_write`: invalid type: string \"" + M + "\", expected a boolean");
}

// Answers with the string the test hands it, made with room to spare or without.
std::string g_answer_text;
size_t g_answer_room = 0;
Result<Json> answer_string(CommandCall&) {
  std::string s;
  s.reserve(g_answer_text.size() + g_answer_room);
  s = g_answer_text;
  return Json(std::move(s));
}

TEST(Dispatcher, AStringAnswerIsItsJsonTextWhereverItIsMade) {
  const std::string big(3 << 20, 'Q');
  const std::pair<std::string, size_t> cases[] = {
      {big, 2}, {big, 0}, {big + "\"x\\", 8}, {"caf\xc3\xa9", 8}, {"line\n", 8}, {"", 2}, {"a", 1},
  };
  const std::vector<CommandSpec> answers = {{"answer", CommandKind::Sync, answer_string}};
  for (const auto& [text, room] : cases) {
    SCOPED_TRACE(text.substr(0, 12) + " with room " + std::to_string(room));
    TestApp t;
    g_answer_text = text;
    g_answer_room = room;
    CommandCall call = t.call("answer", "{}");
    ASSERT_TRUE(dispatch_command(call, answers));
    ASSERT_TRUE(t.box->wait_for(1));
    EXPECT_TRUE(t.box->answers()[0].json == to_json_text(Json(text)));
  }
}

TEST(Dispatcher, RawBytesFailEveryArgument) {
  TestApp t;
  CommandCall call = t.bytes_call("clip_stop", "\x01\x02");
  ASSERT_TRUE(dispatch_command(call, table()));
  ASSERT_EQ(t.box->count(), 1u);
  EXPECT_EQ(t.box->answers()[0].error,
            "invalid args `run` for command `clip_stop`: command clip_stop expected a value for key run "
            "but the IPC call used a bytes payload");
}

TEST(Dispatcher, SynchronousBodiesAnswerBeforeReturning) {
  TestApp t;
  CommandCall call = t.call("clip_stop", R"({"run":"r"})");
  ASSERT_TRUE(dispatch_command(call, table()));
  EXPECT_EQ(t.box->count(), 1u);  // no waiting: already answered
  EXPECT_EQ(t.box->answers()[0].json, "\"r\"");
}

TEST(Dispatcher, AsynchronousAnswersArriveInTheOrderTheBodiesEnd) {
  TestApp t;
  g_release_slow = std::promise<void>();
  g_slow_released = g_release_slow.get_future().share();
  CommandCall first = t.call("tool_do", "{}");
  CommandCall second = t.call("clip_put", "{}");
  ASSERT_TRUE(dispatch_command(first, table()));  // returns at once although the body blocks
  ASSERT_TRUE(dispatch_command(second, table()));
  ASSERT_TRUE(t.box->wait_for(1));
  g_release_slow.set_value();
  ASSERT_TRUE(t.box->wait_for(2));
  auto answers = t.box->answers();
  EXPECT_EQ(answers[0].json, "\"fast\"");
  EXPECT_EQ(answers[1].json, "\"slow\"");
}

TEST(Dispatcher, ExceptionsBecomeTheCommandsErrorAnswer) {
  TestApp t;
  CommandCall call = t.call("mcp_stop", "{}");
  ASSERT_TRUE(dispatch_command(call, table()));
  ASSERT_EQ(t.box->count(), 1u);
  EXPECT_FALSE(t.box->answers()[0].ok);
  EXPECT_EQ(t.box->answers()[0].error, "boom");
}

TEST(Dispatcher, AnswersEachCallExactlyOnce) {
  TestApp t;
  CommandCall call = t.call("clip_stop", "{}");
  answer_invoke(call, Json(nullptr));
  answer_invoke(call, Json(1));
  ASSERT_EQ(t.box->count(), 1u);
  EXPECT_EQ(t.box->answers()[0].json, "null");
}

TEST(Dispatcher, NamesAreMatchedWholeAndByteForByte) {
  TestApp t;
  for (const char* name : {"Clip_stop", "clip_stop ", "clip_sto", "clip_stopx", "login_open"}) {
    CommandCall call = t.call(name, R"({"run":""})");
    EXPECT_FALSE(dispatch_command(call, table())) << name;
    EXPECT_TRUE(call.responder != nullptr) << "an unhandled call keeps its responder";
  }
  EXPECT_EQ(t.box->count(), 0u);
}

TEST(CommandTable, HoldsTheFifteenCommandsWithTheirKinds) {
  const auto& t = command_table();
  ASSERT_EQ(t.size(), 17u);
  std::set<std::string> sync, async, window;
  for (const auto& c : t)
    (c.kind == CommandKind::Sync ? sync : c.kind == CommandKind::Async ? async : window).insert(std::string(c.name));
  EXPECT_EQ(sync, (std::set<std::string>{"clip_stop", "clip_reveal", "mcp_start", "mcp_stop", "mcp_reply",
                                         "claude_add", "login_listen", "login_open"}));
  EXPECT_EQ(async, (std::set<std::string>{"tool_do", "clip_pick", "clip_put", "clip_read", "clip_run",
                                          "save_pick", "save_write"}));
  EXPECT_EQ(window, (std::set<std::string>{"plugin:window|start_dragging", "plugin:window|toggle_maximize"}));
}

// ---- the intake ------------------------------------------------------------------------------

TEST(Intake, AWrongKeyIsDroppedUnanswered) {
  TestApp t;
  for (std::string key : {std::string("wrong"), std::string(""), t.key + "x", t.key.substr(0, 19)}) {
    shell::IpcRequest r = t.request("clip_stop", R"({"run":""})");
    r.invoke_key = key;
    handle_ipc_request(*t.app, t.key, std::move(r), table());
  }
  t.shell.run_pending();
  EXPECT_EQ(t.box->count(), 0u);
}

TEST(Intake, RefusesCallsOutsideTheAccessRules) {
  TestApp t;
  struct Case {
    std::string command, origin, window;
  } cases[] = {
      {"clip_stop", "https://app.talvenoro.com", "other"},
      {"clip_stop", "http://app.talvenoro.com", "main"},
      {"clip_stop", "https://x.app.talvenoro.com", "main"},
      {"Clip_stop", "https://app.talvenoro.com", "main"},
      {"clip_stop ", "https://app.talvenoro.com", "main"},
      {"plugin:event|emit", "https://app.talvenoro.com", "main"},
  };
  for (const Case& c : cases) {
    shell::IpcRequest r = t.request(c.command, R"({"run":""})");
    r.caller = Caller{c.origin, c.window, c.window};
    handle_ipc_request(*t.app, t.key, std::move(r), table());
  }
  auto answers = t.box->answers();
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i].ok);
    EXPECT_EQ(answers[i].error, "Command " + cases[i].command + " not allowed by ACL");
  }
}

TEST(Intake, ArgumentsTooLargeToReadAreRefusedOnlyAfterTheAccessRules) {
  TestApp t;
  auto big = [&](const std::string& command, const std::string& origin) {
    shell::IpcRequest r = t.request(command, "");
    r.payload.too_large = true;
    r.caller.page_url = origin;
    handle_ipc_request(*t.app, t.key, std::move(r), table());
  };
  big("clip_stop", "https://app.talvenoro.com");
  big("clip_stop", "https://evil.example");
  big("no_such_command", "https://app.talvenoro.com");
  big("plugin:window|toggle_maximize", "https://app.talvenoro.com");
  auto answers = t.box->answers();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].error, "the arguments of clip_stop are too large");
  EXPECT_EQ(answers[1].error, "Command clip_stop not allowed by ACL");
  EXPECT_EQ(answers[2].error, "Command no_such_command not allowed by ACL");
  EXPECT_EQ(answers[3].error, "the arguments of plugin:window|toggle_maximize are too large");
  EXPECT_TRUE(t.shell.window_commands().empty());
}

TEST(Intake, AGrantedNameTheTableLacksIsNotFound) {
  TestApp t;
  handle_ipc_request(*t.app, t.key, t.request("login_open", R"({"url":"x"})"), table());
  ASSERT_EQ(t.box->count(), 1u);
  EXPECT_EQ(t.box->answers()[0].error, "Command login_open not found");
}

TEST(Intake, PassesAllowedCallsToTheDispatcher) {
  TestApp t;
  handle_ipc_request(*t.app, t.key, t.request("clip_stop", R"({"run":"abc"})"), table());
  ASSERT_EQ(t.box->count(), 1u);
  EXPECT_TRUE(t.box->answers()[0].ok);
  EXPECT_EQ(t.box->answers()[0].json, "\"abc\"");
}

TEST(Intake, RunsTheShellsWindowCommands) {
  TestApp t;
  handle_ipc_request(*t.app, t.key, t.request("plugin:window|start_dragging", "{}"), table());
  handle_ipc_request(*t.app, t.key, t.request("plugin:window|toggle_maximize", "{}"), table());
  EXPECT_EQ(t.shell.window_commands(), (std::vector<std::string>{"start_dragging main", "toggle_maximize main"}));
  ASSERT_EQ(t.box->count(), 2u);
  EXPECT_EQ(t.box->answers()[0].json, "null");
}

}  // namespace
}  // namespace talvenoro
