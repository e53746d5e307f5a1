#pragma once
// A whole app over the fake shell with the assistant server on a free port, and a raw client
// that writes and reads bytes on a loopback socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/sockets.h"
#include "mcp/mcp_state.h"
#include "support/test_app.h"

namespace talvenoro::testing {

// One response as it came off the wire.
struct RawResponse {
  std::string raw;
  std::string status;                // "200 OK"
  std::vector<std::string> headers;  // "Name: value", in order
  std::string body;

  // The value of the first header of that name (exact case), or none.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& h : headers)
      if (h.rfind(name + ": ", 0) == 0) return h.substr(name.size() + 2);
    return std::nullopt;
  }
};

inline RawResponse parse_response(const std::string& raw) {
  RawResponse r;
  r.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  size_t at = 0;
  bool first = true;
  while (at <= head.size()) {
    size_t nl = head.find("\r\n", at);
    std::string line = head.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (first) {
      r.status = line.rfind("HTTP/1.1 ", 0) == 0 ? line.substr(9) : "?" + line;
      first = false;
    } else {
      r.headers.push_back(line);
    }
    if (nl == std::string::npos) break;
    at = nl + 2;
  }
  return r;
}

class McpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mcp().limits.socket_timeout = std::chrono::milliseconds(5000);
    mcp().limits.reply_wait = std::chrono::milliseconds(5000);
  }

  void TearDown() override {
    stop();
    // The server's threads hold the app: let every one of them end before it goes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (mcp().accept_threads.load() == 0 && mcp().active.load() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mcp().active.load(), 0u) << "connection threads still running";
    EXPECT_EQ(mcp().accept_threads.load(), 0u) << "an accept thread still running";
  }

  Mcp& mcp() { return t.app->state<Mcp>(); }

  // Runs a command as the dispatcher would and gives its answer.
  shell::Answer run(const std::string& name, const std::string& args) {
    size_t before = t.box->count();
    CommandCall c = t.call(name, args);
    EXPECT_TRUE(dispatch_command(c));
    EXPECT_TRUE(t.box->wait_for(before + 1, &t.shell));
    return t.box->answers().at(before);
  }

  // Starts the server on a free port with the tool list; gives the port.
  uint16_t start(const std::string& tools = "[]") {
    shell::Answer a = run("mcp_start", "{\"tools\":" + tools + ",\"port\":0}");
    EXPECT_TRUE(a.ok) << a.error;
    port_ = static_cast<uint16_t>(std::stoul(a.json));
    return port_;
  }

  void stop() { run("mcp_stop", "{}"); }

  // A connection to the server.
  unique_fd connect() {
    auto c = connect_loopback(port_);
    EXPECT_TRUE(c) << c.error();
    if (!c) return unique_fd();
    // A stuck server must fail the test, not hang it.
    (void)set_socket_timeouts(c->get(), std::chrono::milliseconds(15000), std::chrono::milliseconds(15000));
    return std::move(*c);
  }

  // Everything the server sends until it closes.
  static std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Writes the bytes and reads the whole answer (empty: closed unanswered).
  std::string exchange_raw(const std::string& bytes) {
    unique_fd c = connect();
    (void)send_all(c.get(), bytes);
    return read_all(c.get());
  }
  RawResponse exchange(const std::string& bytes) { return parse_response(exchange_raw(bytes)); }

  // A POST /mcp with a JSON body and loopback Host.
  static std::string post(const std::string& body, const std::string& extra_headers = "") {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  RawResponse rpc(const std::string& body) { return exchange(post(body)); }

  TestApp t;
  uint16_t port_ = 0;
};

}  // namespace talvenoro::testing
