// The intake's guards, with a stub host and stub requests: no display, no WebKit.
#include "shell/gtk/ipc_channel.h"

#include <gtest/gtest.h>

#include <deque>

#include "common/base64.h"
#include "common/json_text.h"
#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

constexpr const char* kKey = "0123456789abcdefghij";
constexpr const char* kSite = "https://app.talvenoro.com";

// A scheme request made of plain values; records how it ended.
class StubRequest : public SchemeRequest {
 public:
  std::string verb = "POST", address = "/save_write", body_text = "{}";
  std::map<std::string, std::string> headers;
  size_t extra_bytes = 0;  // the body is claimed this much longer than body_text
  bool held = false;       // the read ends only when the test calls end_read
  std::optional<BodyRead::End> read_end;  // how the read ends, when not as read
  std::function<void(BodyRead)> pending;
  std::optional<SchemeReply> replied;
  int drops = 0;

  std::string method() const override { return verb; }
  std::string path() const override { return address; }
  std::string header(std::string_view name) const override {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? "" : it->second;
  }
  void read_body(size_t limit, std::function<void(BodyRead)> done) override {
    pending = std::move(done);
    if (!held) end_read(limit);
  }
  void end_read(size_t limit = IpcChannel::kMaxCallBytes) {
    auto done = std::move(pending);
    if (read_end) return done(BodyRead{*read_end, {}});
    if (body_text.size() + extra_bytes > limit) return done(BodyRead{BodyRead::End::TooLarge, {}});
    done(BodyRead{BodyRead::End::Read, body_text});
  }
  void reply(SchemeReply r) override { replied = std::move(r); }
  void drop() override { ++drops; }

  std::string reply_header(const std::string& name) const {
    for (const auto& [k, v] : replied->headers)
      if (k == name) return v;
    return "";
  }
};

// A host whose main thread is the test: posted jobs run when the test says so.
struct StubHost {
  std::deque<std::function<void()>> posted;
  std::vector<IpcRequest> delivered;
  std::vector<std::pair<std::string, std::string>> evals;
  std::vector<std::pair<std::string, Settlement>> settles;
  std::optional<ViewFacts> view = ViewFacts{"main", "main", std::string(kSite) + "/board/7"};

  IpcHost host() {
    IpcHost h;
    h.post = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    h.facts = [this](ViewHandle) { return view; };
    h.eval = [this](const std::string& webview, const std::string& script) { evals.emplace_back(webview, script); };
    h.settle = [this](const std::string& webview, Settlement s) { settles.emplace_back(webview, std::move(s)); };
    h.deliver = [this](IpcRequest r) { delivered.push_back(std::move(r)); };
    return h;
  }
  void run_posted() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
};

std::shared_ptr<StubRequest> post(const std::string& path, const std::string& body, uint64_t ok = 11,
                                  uint64_t err = 12) {
  auto r = std::make_shared<StubRequest>();
  r->address = path;
  r->body_text = body;
  r->headers = {{"Origin", kSite},
                {std::string(kKeyHeader), kKey},
                {std::string(kCallbackHeader), std::to_string(ok)},
                {std::string(kErrorHeader), std::to_string(err)},
                {"Content-Type", "application/json"}};
  return r;
}

std::string message(Json m) { return to_json_text(m); }

Json good_message(uint64_t ok = 21, uint64_t err = 22) {
  return Json{{"key", kKey}, {"cmd", "save_write"}, {"ok", ok}, {"err", err}, {"args", "{}"}};
}

TEST(IpcScheme, EachGuardEndsInOneReplyOrOneDrop) {
  struct Case {
    const char* what;
    std::function<void(StubRequest&, StubHost&)> change;
    bool delivered;
  } cases[] = {
      {"a plain call", [](StubRequest&, StubHost&) {}, true},
      {"GET", [](StubRequest& r, StubHost&) { r.verb = "GET"; }, false},
      {"PUT", [](StubRequest& r, StubHost&) { r.verb = "PUT"; }, false},
      {"an unknown web view", [](StubRequest&, StubHost& h) { h.view.reset(); }, false},
      {"no callback id", [](StubRequest& r, StubHost&) { r.headers.erase(std::string(kCallbackHeader)); }, false},
      {"no error id", [](StubRequest& r, StubHost&) { r.headers.erase(std::string(kErrorHeader)); }, false},
      {"a callback id that is no number", [](StubRequest& r, StubHost&) { r.headers[std::string(kCallbackHeader)] = "1x"; }, false},
      {"a negative callback id", [](StubRequest& r, StubHost&) { r.headers[std::string(kCallbackHeader)] = "-1"; }, false},
      {"a callback id past 64 bits", [](StubRequest& r, StubHost&) { r.headers[std::string(kErrorHeader)] = "18446744073709551616"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubHost stub;
    IpcChannel channel(stub.host(), kKey);
    auto r = post("/save_write", "{\"id\":\"x\"}");
    c.change(*r, stub);
    channel.on_scheme_request(nullptr, r);
    ASSERT_EQ(stub.delivered.size(), c.delivered ? 1u : 0u);
    stub.run_posted();
    if (!c.delivered) {
      EXPECT_EQ(r->drops, 1);
      EXPECT_FALSE(r->replied.has_value());
      continue;
    }
    IpcRequest& got = stub.delivered[0];
    EXPECT_EQ(got.command, "save_write");
    EXPECT_EQ(got.invoke_key, kKey);
    EXPECT_EQ(got.caller.page_url, kSite);
    EXPECT_EQ(got.caller.webview_label, "main");
    EXPECT_FALSE(got.payload.is_bytes);
    EXPECT_FALSE(got.payload.too_large);
    EXPECT_EQ(got.payload.data, "{\"id\":\"x\"}");
  }
}

TEST(IpcScheme, APreflightIsAllowedAndNothingIsDelivered) {
  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  auto r = post("/save_write", "");
  r->verb = "OPTIONS";
  channel.on_scheme_request(nullptr, r);
  ASSERT_TRUE(r->replied.has_value());
  EXPECT_EQ(r->replied->status, 204u);
  EXPECT_EQ(r->reply_header("Access-Control-Allow-Origin"), kSite);
  EXPECT_TRUE(stub.delivered.empty());
}

TEST(IpcScheme, AnswersAndUnansweredCallsGoBackOnTheMainThread) {
  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  auto r = post("/tool_do", "{}");
  channel.on_scheme_request(nullptr, r);
  ASSERT_EQ(stub.delivered.size(), 1u);
  stub.delivered[0].responder->answer(Answer{false, "", "gone \"there\""});
  EXPECT_FALSE(r->replied.has_value()) << "replied off the main thread";
  stub.run_posted();
  ASSERT_TRUE(r->replied.has_value());
  EXPECT_EQ(r->replied->status, 200u);
  EXPECT_EQ(r->replied->body, "\"gone \\\"there\\\"\"");
  EXPECT_EQ(r->reply_header(std::string(kStatusHeader)), "error");
  EXPECT_EQ(r->reply_header("Access-Control-Allow-Origin"), kSite);

  // A call the program drops (a wrong key) ends as a failed load, never an answer.
  auto dropped = post("/tool_do", "{}", 31, 32);
  channel.on_scheme_request(nullptr, dropped);
  stub.delivered.back().responder.reset();
  stub.run_posted();
  EXPECT_EQ(dropped->drops, 1);
  EXPECT_FALSE(dropped->replied.has_value());
}

TEST(IpcScheme, ALargeAnswerSettlesAsOneValueAndThePostEndsOnceEmpty) {
  const size_t large = IpcChannel::kScriptedAnswerBytes;
  const std::string value = "\"" + std::string(large, 'A') + "\"";
  const std::string small = "\"" + std::string(large - 3, 'A') + "\"";  // one byte under
  struct Case {
    const char* what;
    Answer answer;
    bool scripted;
    std::string status, text;
  } cases[] = {
      {"a large value", Answer{true, value, ""}, true, "ok", value},
      {"a large error", Answer{false, "", std::string(large, 'e')}, true, "error", "\"" + std::string(large, 'e') + "\""},
      {"a value one byte under", Answer{true, small, ""}, false, "ok", small},
      {"a small error", Answer{false, "", "gone"}, false, "error", "\"gone\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubHost stub;
    IpcHost host = stub.host();
    auto r = post("/clip_read", "{}", 41, 42);
    bool replied_before_script = false;
    host.settle = [&](const std::string& webview, Settlement settlement) {
      replied_before_script = r->replied.has_value();
      stub.settles.emplace_back(webview, std::move(settlement));
    };
    IpcChannel channel(host, kKey);
    channel.on_scheme_request(nullptr, r);
    ASSERT_EQ(stub.delivered.size(), 1u);
    stub.delivered[0].responder->answer(c.answer);
    stub.delivered[0].responder->answer(Answer{true, "1", ""});  // a second answer changes nothing
    EXPECT_TRUE(stub.settles.empty()) << "settled off the main thread";
    stub.run_posted();
    ASSERT_TRUE(r->replied.has_value());
    EXPECT_EQ(r->drops, 0);
    EXPECT_TRUE(stub.evals.empty());
    if (c.scripted) {
      ASSERT_EQ(stub.settles.size(), 1u);
      EXPECT_EQ(stub.settles[0].first, "main");
      const Settlement& got = stub.settles[0].second;
      EXPECT_EQ(got.ok_id, 41u);
      EXPECT_EQ(got.error_id, 42u);
      EXPECT_EQ(got.success, c.answer.ok);
      EXPECT_TRUE(got.text == c.text) << "a different answer text";
      EXPECT_FALSE(replied_before_script) << "the POST ended before its answer was on its way";
      EXPECT_EQ(r->reply_header(std::string(kStatusHeader)), kScriptedStatus);
      EXPECT_EQ(r->replied->body, "");
    } else {
      EXPECT_TRUE(stub.settles.empty());
      EXPECT_EQ(r->reply_header(std::string(kStatusHeader)), c.status);
      EXPECT_TRUE(r->replied->body == c.text);
    }
    EXPECT_EQ(r->reply_header("Access-Control-Allow-Origin"), kSite);
  }
}

TEST(IpcScheme, NamesBytesAndSizeAreReadAsSent) {
  struct Case {
    const char* path;
    const char* command;
  } names[] = {{"/save_write", "save_write"},
               {"/plugin%3Awindow%7Cstart_dragging", "plugin:window|start_dragging"},
               {"/save%5Fwrite", "save_write"},
               {"/save_write%00x", "save_write%00x"},
               {"/save_write%", "save_write%"},
               {"/save_write%4", "save_write%4"},
               {"/save_write%zz", "save_write%zz"},
               {"/Save_Write%20", "Save_Write "},
               {"", ""}};
  for (const auto& c : names) EXPECT_EQ(command_of_path(c.path), c.command) << c.path;

  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  auto bytes = post("/save_write", std::string("\0\1\2", 3), 41, 42);
  bytes->headers["Content-Type"] = "application/octet-stream";
  channel.on_scheme_request(nullptr, bytes);
  ASSERT_EQ(stub.delivered.size(), 1u);
  EXPECT_TRUE(stub.delivered[0].payload.is_bytes);
  EXPECT_EQ(stub.delivered[0].payload.data, std::string("\0\1\2", 3));

  // A body over the limit is not read; the call still goes on, marked, for the access rules
  // to judge first.
  auto big = post("/save_write", "{}", 43, 44);
  big->extra_bytes = IpcChannel::kMaxCallBytes - 1;
  channel.on_scheme_request(nullptr, big);
  ASSERT_EQ(stub.delivered.size(), 2u);
  EXPECT_TRUE(stub.delivered[1].payload.too_large);
  EXPECT_TRUE(stub.delivered[1].payload.data.empty());
  EXPECT_TRUE(stub.posted.empty());
}

TEST(IpcScheme, ACallWhoseBodyIsStillBeingReadEndsExactlyOnce) {
  struct Case {
    const char* what;
    std::function<void(StubRequest&, StubHost&, std::optional<IpcChannel>&)> meanwhile;
    bool delivered;
  } cases[] = {
      {"nothing happens meanwhile", [](StubRequest&, StubHost&, std::optional<IpcChannel>&) {}, true},
      {"the window closes", [](StubRequest&, StubHost& h, std::optional<IpcChannel>&) { h.view.reset(); }, false},
      {"another web view takes the handle",
       [](StubRequest&, StubHost& h, std::optional<IpcChannel>&) { h.view->label = "other"; }, false},
      {"the read fails",
       [](StubRequest& r, StubHost&, std::optional<IpcChannel>&) { r.read_end = BodyRead::End::Failed; }, false},
      {"the shell's intake is gone", [](StubRequest&, StubHost&, std::optional<IpcChannel>& c) { c.reset(); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubHost stub;
    std::optional<IpcChannel> channel(std::in_place, stub.host(), kKey);
    auto r = post("/save_write", "{\"id\":\"x\"}");
    r->held = true;
    channel->on_scheme_request(nullptr, r);
    ASSERT_TRUE(r->pending) << "the body was not asked for";
    EXPECT_TRUE(stub.delivered.empty()) << "delivered before the body was in";
    c.meanwhile(*r, stub, channel);
    r->end_read();
    stub.run_posted();
    if (!c.delivered) {
      EXPECT_TRUE(stub.delivered.empty());
      EXPECT_EQ(r->drops, 1);
      EXPECT_FALSE(r->replied.has_value());
      continue;
    }
    ASSERT_EQ(stub.delivered.size(), 1u);
    EXPECT_EQ(stub.delivered[0].payload.data, "{\"id\":\"x\"}");
    stub.delivered[0].responder->answer(Answer{true, "null", ""});
    stub.delivered.clear();
    stub.run_posted();
    EXPECT_EQ(r->drops, 0);
    ASSERT_TRUE(r->replied.has_value());
    EXPECT_EQ(r->replied->body, "null");
  }
}

TEST(IpcScheme, TheOriginCountsOnlyWhenItIsTheCommittedDocuments) {
  struct Case {
    const char* origin;
    const char* committed;
    const char* seen;
  } cases[] = {
      {kSite, "https://app.talvenoro.com/board", kSite},
      // The web view already shows the next address while the old page still calls.
      {"http://127.0.0.1:9", "https://app.talvenoro.com/", ""},
      {kSite, "http://127.0.0.1:9/redirect", ""},
      {kSite, "", ""},
      {"", "https://app.talvenoro.com/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " in " + c.committed);
    StubHost stub;
    stub.view->committed_url = c.committed;
    IpcChannel channel(stub.host(), kKey);
    auto r = post("/tool_do", "{}");
    r->headers["Origin"] = c.origin;
    channel.on_scheme_request(nullptr, r);
    ASSERT_EQ(stub.delivered.size(), 1u);
    EXPECT_EQ(stub.delivered[0].caller.page_url, c.seen);
  }
}

// Only the top document's bridge world can post, so the web view says where a message came
// from; an origin the message names, true or forged, changes nothing.
TEST(IpcMessage, TheOriginIsTheCommittedDocumentsWhateverTheMessageSays) {
  struct Case {
    const char* committed;
    const char* seen;
  } cases[] = {
      {"https://app.talvenoro.com/board/7?x=1", kSite},
      {"http://127.0.0.1:9/redirect", "http://127.0.0.1:9"},
      {"talvenoro://localhost/", "talvenoro://localhost"},
      {"", ""},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
  };
  for (const auto& c : cases)
    for (const char* named : {kSite, "https://evil.example", "", "null"}) {
      SCOPED_TRACE(std::string(named) + " in " + c.committed);
      StubHost stub;
      stub.view->committed_url = c.committed;
      IpcChannel channel(stub.host(), kKey);
      Json m = good_message();
      m["origin"] = named;
      channel.on_message(nullptr, message(m));
      m.erase("origin");
      m["ok"] = 99;
      channel.on_message(nullptr, message(m));
      ASSERT_EQ(stub.delivered.size(), 2u);
      EXPECT_EQ(stub.delivered[0].caller.page_url, c.seen);
      EXPECT_EQ(stub.delivered[1].caller.page_url, c.seen);
    }
}

TEST(IpcMessage, EachGuardDropsTheMessageOrDeliversIt) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool delivered;
  } cases[] = {
      {"a plain call", [](Json&) {}, true},
      {"bytes", [](Json& m) { m.erase("args"); m["bytes"] = base64_encode("\x01\x02"); }, true},
      {"bytes that are no base64", [](Json& m) { m.erase("args"); m["bytes"] = "AAE"; }, false},
      {"no arguments at all", [](Json& m) { m.erase("args"); }, false},
      {"arguments that are no text", [](Json& m) { m["args"] = Json::object(); }, false},
      {"no key", [](Json& m) { m.erase("key"); }, false},
      {"a key that is no text", [](Json& m) { m["key"] = 5; }, false},
      {"no command", [](Json& m) { m.erase("cmd"); }, false},
      {"no callback id", [](Json& m) { m.erase("ok"); }, false},
      {"a negative error id", [](Json& m) { m["err"] = -1; }, false},
      {"a fractional callback id", [](Json& m) { m["ok"] = 1.5; }, false},
      {"an id given as text", [](Json& m) { m["ok"] = "21"; }, false},
      {"an origin named in the message", [](Json& m) { m["origin"] = "https://evil.example"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubHost stub;
    IpcChannel channel(stub.host(), kKey);
    Json m = good_message();
    c.change(m);
    channel.on_message(nullptr, message(m));
    ASSERT_EQ(stub.delivered.size(), c.delivered ? 1u : 0u);
  }
  // Not a message at all; nested past the reader's limit is no message either.
  std::string deep = message(good_message());
  deep.insert(deep.size() - 1, ",\"x\":" + std::string(100000, '[') + std::string(100000, ']'));
  for (const std::string& text : {std::string("[]"), std::string("x"), std::string(""), message(good_message()) + std::string(1, '\0'),
                                  std::string("{\"key\":\"k\"}\0{", 14), deep}) {
    StubHost stub;
    IpcChannel channel(stub.host(), kKey);
    channel.on_message(nullptr, text);
    EXPECT_TRUE(stub.delivered.empty()) << text.substr(0, 80);
  }
  // From an unknown web view.
  StubHost stub;
  stub.view.reset();
  IpcChannel channel(stub.host(), kKey);
  channel.on_message(nullptr, message(good_message()));
  EXPECT_TRUE(stub.delivered.empty());
}

TEST(IpcMessage, TheAnswerSettlesTheCallInThePage) {
  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  channel.on_message(nullptr, message(good_message(7, 9)));
  ASSERT_EQ(stub.delivered.size(), 1u);
  stub.delivered[0].responder->answer(Answer{true, "{\"a\":1}", ""});
  EXPECT_TRUE(stub.evals.empty());
  stub.run_posted();
  ASSERT_EQ(stub.evals.size(), 1u);
  EXPECT_EQ(stub.evals[0].first, "main");
  EXPECT_EQ(stub.evals[0].second, settle_script(7, 9, true, "{\"a\":1}"));
}

// The page re-sends a call over messages when its POST fails on the page's side, also after
// the POST was delivered.
TEST(IpcLedger, ARepeatedCallIsDispatchedOnceAndGetsTheFirstOnesAnswer) {
  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  auto first = post("/save_write", "{}", 21, 22);
  channel.on_scheme_request(nullptr, first);
  ASSERT_EQ(stub.delivered.size(), 1u);

  // While the first is still running: the repeat waits for its answer.
  channel.on_message(nullptr, message(good_message(21, 22)));
  EXPECT_EQ(stub.delivered.size(), 1u);
  stub.delivered[0].responder->answer(Answer{true, "null", ""});
  stub.run_posted();
  ASSERT_TRUE(first->replied.has_value());
  ASSERT_EQ(stub.evals.size(), 1u);
  EXPECT_EQ(stub.evals[0].second, settle_script(21, 22, true, "null"));

  // After it was answered: the repeat is answered at once from what was kept.
  channel.on_message(nullptr, message(good_message(21, 22)));
  EXPECT_EQ(stub.delivered.size(), 1u);
  stub.run_posted();
  ASSERT_EQ(stub.evals.size(), 2u);
  EXPECT_EQ(stub.evals[1].second, settle_script(21, 22, true, "null"));

  // Other ids, or the same ids from another web view, are other calls.
  channel.on_message(nullptr, message(good_message(21, 23)));
  stub.view->label = "other";
  channel.on_message(nullptr, message(good_message(21, 22)));
  EXPECT_EQ(stub.delivered.size(), 3u);
}

// Two calls sharing a callback id, the second dropped unanswered (a wrong key), then a repeat
// of that second one (its error id written with a leading zero): each request ends once.
TEST(IpcLedger, ARepeatOfACallDroppedUnansweredIsDroppedToo) {
  StubHost stub;
  IpcChannel channel(stub.host(), kKey);
  auto answered = post("/save_write", "{}", 7, 1);
  auto dropped = post("/save_write", "{}", 7, 2);
  auto parked = post("/plugin%3Awindow%7Ctoggle_maximize", "{}", 7, 2);
  parked->headers[std::string(kErrorHeader)] = "02";
  for (const auto& r : {answered, dropped, parked}) channel.on_scheme_request(nullptr, r);
  ASSERT_EQ(stub.delivered.size(), 2u);
  stub.delivered[0].responder->answer(Answer{true, "null", ""});
  stub.delivered[1].responder.reset();
  stub.run_posted();
  // A repeat that comes after the drop.
  auto late = post("/save_write", "{}", 7, 2);
  channel.on_scheme_request(nullptr, late);
  stub.run_posted();
  EXPECT_EQ(stub.delivered.size(), 2u);
  EXPECT_TRUE(answered->replied.has_value());
  EXPECT_EQ(answered->drops, 0);
  for (const auto& r : {dropped, parked, late}) {
    EXPECT_EQ(r->drops, 1);
    EXPECT_FALSE(r->replied.has_value());
  }
  // And a repeat over messages gets no answer either.
  channel.on_message(nullptr, message(good_message(7, 2)));
  stub.run_posted();
  EXPECT_EQ(stub.delivered.size(), 2u);
  EXPECT_TRUE(stub.evals.empty());
}

TEST(IpcLedger, ALargeAnswerIsNotKeptAndOldCallsAreForgotten) {
  std::vector<Answer> got;
  struct Box : Responder {
    std::vector<Answer>* got;
    explicit Box(std::vector<Answer>* g) : got(g) {}
    void answer(Answer a) override { got->push_back(std::move(a)); }
  };
  CallLedger ledger(3);
  auto first = ledger.take("main", 1, 2, std::make_unique<Box>(&got));
  ASSERT_TRUE(first);
  first->answer(Answer{true, "\"" + std::string(CallLedger::kKeptAnswerBytes, 'x') + "\"", ""});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(ledger.take("main", 1, 2, std::make_unique<Box>(&got)));
  EXPECT_EQ(got.size(), 1u) << "a large answer was replayed";

  // Three newer calls push the first out: its ids are a new call again.
  for (uint64_t id : {3, 5, 7}) ASSERT_TRUE(ledger.take("main", id, id + 1, std::make_unique<Box>(&got)));
  EXPECT_TRUE(ledger.take("main", 1, 2, std::make_unique<Box>(&got)));
  EXPECT_FALSE(ledger.take("main", 7, 8, std::make_unique<Box>(&got)));
}

}  // namespace
}  // namespace talvenoro::shell::gtk
