#include "login/login.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/app.h"
#include "common/sockets.h"
#include "common/url.h"
#include "config/settings.h"
#include "support/drip_client.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

const std::string kTicket = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string page(const std::string& text) {
  return "<!doctype html><meta charset=\"utf-8\"><title>Talvenoro</title><body style=\"margin:0;"
         "min-height:100vh;display:grid;place-items:center;background:#0b0b0c;color:#f2f2ee;"
         "font:17px/1.5 system-ui,sans-serif\"><p>" + text + "</p>";
}

std::string reply(const std::string& status, const std::string& text) {
  const std::string body = page(text);
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + body;
}

const std::string kTicketReply = reply("200 OK", "You can close this tab and go back to Talvenoro.");
const std::string kFailedReply = reply("200 OK", "You were not logged in. Go back to Talvenoro to try again.");
const std::string kNotFound = reply("404 Not Found", "Nothing here.");

std::string browser_request(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

// Everything the listener sends back before it closes the connection.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Sends the bytes as one client, ends its side and gives the reply.
std::string send_request(uint16_t port, const std::string& bytes) {
  auto conn = connect_loopback(port);
  EXPECT_TRUE(conn.ok()) << conn.error();
  if (!conn) return "<no connection>";
  (void)set_socket_timeouts(conn->get(), 10s, 10s);
  EXPECT_TRUE(send_all(conn->get(), bytes).ok());
  ::shutdown(conn->get(), SHUT_WR);
  return read_to_end(conn->get());
}

// Whether this process still listens at the port. Asked of the system's socket table and our
// own descriptors, not by connecting: once closed, the port may be another process's.
bool we_listen_on(uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  char hex_port[8];
  std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
    if (state == "0A" && local.ends_with(hex_port)) inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(fd.path(), error);
    if (!error && inodes.count(target.string())) return true;
  }
  return false;
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    Login& login = t.app->state<Login>();
    login.limits.idle_poll = 2ms;
    login.limits.error_poll = 2ms;
    login.limits.io_timeout = 300ms;
  }

  ~LoginTest() override {
    // Every listener must be gone before the app is.
    Login& login = t.app->state<Login>();
    login.generation.fetch_add(1);
    for (int i = 0; i < 2000 && login.listening.load(std::memory_order_acquire) != 0; ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(login.listening.load(std::memory_order_acquire), 0u);
    for (uint16_t port : ports_) EXPECT_FALSE(we_listen_on(port)) << port;
  }

  uint16_t listen() {
    auto call = t.call("login_listen", "{}");
    const size_t before = t.box->count();
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_EQ(t.box->count(), before + 1);  // answered before the dispatcher returns
    shell::Answer a = t.box->answers().back();
    EXPECT_TRUE(a.ok) << a.error;
    auto port = parse_json(a.json);
    EXPECT_TRUE(port && port->is_number_unsigned()) << a.json;
    ports_.push_back(port->get<uint16_t>());
    return ports_.back();
  }

  bool wait_closed(uint16_t port, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (we_listen_on(port)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The login hook calls evaluated so far, once the main-thread queue has run.
  std::vector<std::string> hook_calls() {
    t.shell.run_pending();
    std::vector<std::string> out;
    for (const auto& e : t.shell.evals())
      if (e.script.find("talvenoroLogin") != std::string::npos) out.push_back(e.webview + " " + e.script);
    return out;
  }

  TestApp t;
  std::vector<uint16_t> ports_;
};

TEST_F(LoginTest, AValidCallbackReachesThePageOnceAndClosesThePort) {
  struct Case {
    std::string query, reply, payload;
  } cases[] = {
      {"ticket=" + kTicket, kTicketReply, "{\"ticket\":\"" + kTicket + "\"}"},
      {"failed=cancelled", kFailedReply, "{\"failed\":\"cancelled\"}"},
      {"failed=abcdefghijklmnopqrst", kFailedReply, "{\"failed\":\"abcdefghijklmnopqrst\"}"},
  };
  size_t delivered = 0;
  for (const auto& c : cases) {
    const uint16_t port = listen();
    EXPECT_TRUE(we_listen_on(port)) << c.query;  // until the callback comes
    EXPECT_EQ(send_request(port, browser_request("/login?" + c.query)), c.reply) << c.query;
    ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == delivered + 1; })) << c.query;
    ++delivered;
    EXPECT_EQ(hook_calls().back(), "main window.talvenoroLogin&&window.talvenoroLogin(" + c.payload + ")");
    ASSERT_TRUE(t.shell.run_until([&] { return t.shell.window_commands().size() == delivered; }));
    EXPECT_EQ(t.shell.window_commands().back(), "focus main");
    EXPECT_TRUE(wait_closed(port)) << c.query;
  }
  // Nothing more arrives later.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hook_calls().size(), std::size(cases));
}

TEST_F(LoginTest, AnythingElseGetsTheNotFoundPageAndTheListenerWaitsOn) {
  const std::string valid = "GET /login?ticket=" + kTicket + " HTTP/1.1\r\n\r\n";
  const std::string upper = "GET /login?ticket=" + kTicket.substr(0, 63) + "A HTTP/1.1\r\n\r\n";
  const std::string cases[] = {
      upper,
      "GET /login?ticket=" + kTicket.substr(0, 63) + " HTTP/1.1\r\n\r\n",
      "GET /login?ticket=" + kTicket + "0 HTTP/1.1\r\n\r\n",
      "GET /login?ticket=" + kTicket + "&state=1 HTTP/1.1\r\n\r\n",
      "GET /login?failed=abcdefghijklmnopqrstu HTTP/1.1\r\n\r\n",
      "GET /login?failed= HTTP/1.1\r\n\r\n",
      "GET /login?failed=cancel1ed HTTP/1.1\r\n\r\n",
      "GET /login?failed=not_now HTTP/1.1\r\n\r\n",
      "GET /login?failed=a=b HTTP/1.1\r\n\r\n",
      "GET /login?failed HTTP/1.1\r\n\r\n",
      "GET /login?reason=cancelled HTTP/1.1\r\n\r\n",
      "GET /login?tickets=" + kTicket + " HTTP/1.1\r\n\r\n",
      "POST /login?ticket=" + kTicket + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "GET /Login?ticket=" + kTicket + " HTTP/1.1\r\n\r\n",
      "get /login?ticket=" + kTicket + " HTTP/1.1\r\n\r\n",
      "GET /favicon.ico HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      // Without the version the line end is part of the value.
      "GET /login?failed=cancelled\r\n\r\n",
      "GET /login?ticket=" + kTicket + "\r\n",
      "",  // connected and closed without a word
  };
  const uint16_t port = listen();
  for (const auto& request : cases) EXPECT_EQ(send_request(port, request), kNotFound) << request;
  EXPECT_TRUE(hook_calls().empty());
  EXPECT_TRUE(t.shell.window_commands().empty());
  EXPECT_EQ(send_request(port, valid), kTicketReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, OnlyTheRequestLineCountsAndTheReaderStopsAtItsBudget) {
  const uint16_t port = listen();
  // A line that is not UTF-8 is dropped without a reply.
  EXPECT_EQ(send_request(port, "GET /login?failed=caf\xc3 HTTP/1.1\r\n\r\n"), "");
  // A request line longer than the whole budget is cut there, and so is no callback.
  EXPECT_EQ(send_request(port, "GET /login?failed=x" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n"), kNotFound);
  // Headers past the budget end the reading; the request line still decides, and no body is read.
  std::string many_headers = "GET /login?failed=cancelled HTTP/1.1\r\n";
  for (int i = 0; i < 2000; ++i) many_headers += "X-Filler: " + std::to_string(i) + "\r\n";
  EXPECT_EQ(send_request(port, many_headers), kFailedReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
  EXPECT_EQ(hook_calls()[0], "main window.talvenoroLogin&&window.talvenoroLogin({\"failed\":\"cancelled\"})");
}

TEST_F(LoginTest, ASilentClientDoesNotStopALaterCallback) {
  const uint16_t port = listen();
  auto silent = connect_loopback(port);
  ASSERT_TRUE(silent.ok());
  (void)set_socket_timeouts(silent->get(), 10s, 10s);
  // Sent while the listener waits for the silent one; served once that one times out.
  std::string answer;
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    answer = send_request(port, browser_request("/login?failed=cancelled"));
  });
  EXPECT_EQ(read_to_end(silent->get()), "");  // closed without a reply after the read time-out
  later.join();
  EXPECT_EQ(answer, kFailedReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, ATrickledRequestIsCutAtItsDeadlineAndTheRealCallbackGoesThrough) {
  // Every byte well inside the read time-out, the whole request far beyond it.
  const std::vector<std::string> trickled = {
      "GET /" + std::string(200, 'a') + " HTTP/1.1\r\n\r\n",
      "GET /login?failed=cancelled" + std::string(200, ' ') + "HTTP/1.1\r\n\r\n",
  };
  const uint16_t port = listen();
  std::string answer;
  std::thread callback;
  std::vector<testing::DripResult> results = testing::drip_requests(port, trickled, 10ms, [&] {
    // Queued behind the trickling clients.
    callback = std::thread([&] { answer = send_request(port, browser_request("/login?failed=cancelled")); });
  });
  if (callback.joinable()) callback.join();
  ASSERT_EQ(results.size(), trickled.size());
  for (const testing::DripResult& r : results) {
    EXPECT_FALSE(r.whole) << "the listener waited for the whole request (" << r.sent << " bytes)";
    EXPECT_EQ(r.reply, "") << "a trickled request was answered";
  }
  EXPECT_EQ(answer, kFailedReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, ANewerListenerRetiresTheOlderOne) {
  const uint16_t first = listen();
  const uint16_t second = listen();
  EXPECT_NE(first, second);
  EXPECT_EQ(t.app->state<Login>().generation.load(), 2u);
  EXPECT_TRUE(wait_closed(first));
  EXPECT_TRUE(hook_calls().empty());
  EXPECT_EQ(send_request(second, browser_request("/login?ticket=" + kTicket)), kTicketReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, AFailedListenAnswersTheSystemsTextAndLeavesTheOlderListenerServing) {
  const uint16_t port = listen();
  // No descriptor can be had while the limit is 0, so the listening socket cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto call = t.call("login_listen", "{}");
  EXPECT_TRUE(dispatch_command(call));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  shell::Answer failed = t.box->answers().back();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Too many open files (os error 24)");
  EXPECT_EQ(t.app->state<Login>().generation.load(), 1u);
  EXPECT_EQ(send_request(port, browser_request("/login?ticket=" + kTicket)), kTicketReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, AListenerThreadThatCannotStartAnswersTheSystemsTextAndLeavesTheOlderServing) {
  const uint16_t port = listen();
  Login& login = t.app->state<Login>();
  login.limits.thread_stack = 1;  // below any thread's minimum: the start fails
  // Many failed starts in a row, each a chance for the older listener to look at the
  // generation while the start is under way.
  for (int i = 0; i < 500; ++i) {
    auto call = t.call("login_listen", "{}");
    EXPECT_TRUE(dispatch_command(call));
    shell::Answer failed = t.box->answers().back();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Invalid argument (os error 22)");
  }
  login.limits.thread_stack = LoginLimits{}.thread_stack;
  EXPECT_EQ(login.generation.load(), 1u);
  EXPECT_EQ(login.listening.load(), 1u);
  EXPECT_EQ(send_request(port, browser_request("/login?ticket=" + kTicket)), kTicketReply);
  ASSERT_TRUE(t.shell.run_until([&] { return hook_calls().size() == 1; }));
}

TEST_F(LoginTest, AListenerEndsSilentlyAtTheEndOfItsLifetime) {
  t.app->state<Login>().limits.lifetime = 100ms;
  const uint16_t port = listen();
  EXPECT_TRUE(wait_closed(port));
  EXPECT_TRUE(hook_calls().empty());
  EXPECT_TRUE(t.shell.window_commands().empty());
}

TEST_F(LoginTest, WithWindowMainGoneThePayloadIsDroppedAndTheListenerEnds) {
  const uint16_t port = listen();
  t.shell.close_window("main");
  EXPECT_EQ(send_request(port, browser_request("/login?ticket=" + kTicket)), kTicketReply);
  EXPECT_TRUE(wait_closed(port));
  EXPECT_TRUE(hook_calls().empty());
  EXPECT_TRUE(t.shell.window_commands().empty());
}

// The ticket goes only to a page the access rules admit for login_listen, judged by what the
// window shows when the hook would run; the browser's answer is the same either way.
TEST_F(LoginTest, TheTicketReachesOnlyAPageTheRulesAdmit) {
  const std::string remote(settings::REMOTE_ORIGIN), maker(settings::MAKER_ORIGIN);
  const std::string remote_host = parse_url(remote)->host;
  const std::pair<std::string, bool> cases[] = {
      {remote + "/", true},
      {remote + "/projects/7?tab=1#top", true},
      {maker + "/account", true},
      {"talvenoro://localhost/index.html", true},
      {"https://evil.test/", false},
      {"http://127.0.0.1:1/", false},
      {"http://" + remote_host + "/", false},
      {"https://sub." + remote_host + "/", false},
      {"https://" + remote_host + ".evil.test/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},  // nothing shown yet
  };
  size_t focused = 0;
  for (const auto& [shown, admitted] : cases) {
    const size_t before = hook_calls().size();
    const uint16_t port = listen();
    t.shell.show_document("main", shown);
    EXPECT_EQ(send_request(port, browser_request("/login?ticket=" + kTicket)), kTicketReply) << shown;
    ASSERT_TRUE(t.shell.run_until([&] { return t.shell.window_commands().size() == focused + 1; })) << shown;
    ++focused;
    EXPECT_EQ(hook_calls().size(), before + (admitted ? 1 : 0)) << shown;
    EXPECT_TRUE(wait_closed(port)) << shown;
  }
  t.shell.show_document("main", std::string(settings::REMOTE_ORIGIN) + "/");
}

TEST_F(LoginTest, ThePageIsJudgedWhenTheHookWouldRunNotWhenTheCallbackCame) {
  const uint16_t port = listen();
  EXPECT_EQ(send_request(port, browser_request("/login?failed=cancelled")), kFailedReply);
  // The port closes only after the delivery is queued; the window moves on before it runs.
  ASSERT_TRUE(wait_closed(port));
  t.shell.show_document("main", "https://evil.test/");
  ASSERT_TRUE(t.shell.run_until([&] { return t.shell.window_commands().size() == 1; }));
  EXPECT_TRUE(hook_calls().empty());
}

// The listening socket in the system's table: 127.0.0.1 and nothing wider.
std::string listening_address(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char hex_port[8];
  std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(hex_port)) return local.substr(0, local.size() - 5);
  }
  return "none";
}

TEST_F(LoginTest, ListensOnLoopbackOnlyAndKeepsTheTicketOffTheStandardStreams) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const uint16_t port = listen();
  const std::string address = listening_address(port);
  std::string answer = send_request(port, browser_request("/login?ticket=" + kTicket));
  bool delivered = t.shell.run_until([&] { return hook_calls().size() == 1; });
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(address, "0100007F");  // 127.0.0.1 in the table's byte order
  EXPECT_EQ(answer, kTicketReply);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(out.find(kTicket), std::string::npos);
  EXPECT_EQ(err.find(kTicket), std::string::npos);
}

TEST(LoginLimits, TheProductKeepsItsWaits) {
  LoginLimits limits;
  EXPECT_EQ(limits.lifetime, 600s);
  EXPECT_EQ(limits.idle_poll, 150ms);
  EXPECT_EQ(limits.error_poll, 500ms);
  EXPECT_EQ(limits.io_timeout, 5s);
}

}  // namespace
}  // namespace talvenoro
