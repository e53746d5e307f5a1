#include "mcp/server.h"

#include <chrono>
#include <string>
#include <thread>

#include "host/app.h"
#include "common/deadline.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "mcp/http.h"
#include "mcp/icons.h"
#include "mcp/rpc.h"

namespace talvenoro {
namespace {

// A failing accept (no descriptors left, say) would otherwise spin a core until it clears.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(10);

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kPng = "image/png";

// Lowers the live-connection count when the connection's thread is done with it.
class ActiveSlot {
 public:
  explicit ActiveSlot(Mcp& mcp) : mcp_(mcp) {}
  ActiveSlot(const ActiveSlot&) = delete;
  ActiveSlot& operator=(const ActiveSlot&) = delete;
  ~ActiveSlot() { mcp_.active.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  Mcp& mcp_;
};

std::string landing_page(uint16_t port) {
  return "<!doctype html><title>Talvenoro</title><link rel=icon type=image/png href=/icon.png><p>Talvenoro server "
         "is running. Connect an MCP client to http://127.0.0.1:" +
         std::to_string(port) + "/mcp";
}

// The JSON-RPC exchange of POST /mcp once the body is read.
void answer_messages(App& app, int fd, std::string_view body, std::string_view origin) {
  auto parsed = parse_json(body);
  if (!parsed) {
    (void)write_http_response(fd, "400 Bad Request", kJson, to_json_text(rpc_error(nullptr, -32700, "Parse error")),
                              origin);
    return;
  }
  // Each reply's id goes back with the text the request gave it.
  auto id_text = [](std::string_view message) { return json_member_text(message, "id").value_or(""); };
  std::string answer;
  if (parsed->is_array()) {
    std::vector<BatchReply> replies = handle_rpc_batch(app, *parsed);
    if (!replies.empty()) {
      const std::vector<std::string_view> messages = json_element_texts(body);
      answer = "[";
      for (const BatchReply& r : replies) {
        if (answer.size() > 1) answer += ',';
        answer += rpc_reply_text(r.reply, r.message < messages.size() ? id_text(messages[r.message]) : "");
      }
      answer += ']';
    }
  } else if (auto reply = handle_rpc_message(app, *parsed)) {
    answer = rpc_reply_text(*reply, id_text(body));
  }
  if (answer.empty()) {
    (void)write_http_response(fd, "202 Accepted", "", "", origin);
    return;
  }
  (void)write_http_response(fd, "200 OK", kJson, answer, origin);
}

// One request once its head passed the origin and host checks.
struct Exchange {
  App& app;
  int fd;
  BufferedReader& reader;
  const HttpRequest& request;
  const std::string& origin;
  uint16_t port;
};

void send_landing_page(const Exchange& x) {
  (void)write_http_response(x.fd, "200 OK", kHtml, landing_page(x.port), x.origin);
}

void send_icon(const Exchange& x) { (void)write_http_response(x.fd, "200 OK", kPng, server_icon_png(), x.origin); }

void send_preflight(const Exchange& x) { (void)write_http_response(x.fd, "204 No Content", "", "", x.origin); }

void answer_post(const Exchange& x) {
  if (is_100_continue(header_value(x.request.lines, "expect")) && !send_all(x.fd, "HTTP/1.1 100 Continue\r\n\r\n"))
    return;
  HttpBody body = read_request_body(x.reader, x.request.lines);
  if (body.kind == HttpBody::Kind::Failed) return;
  if (body.kind == HttpBody::Kind::TooLarge) {
    (void)write_http_response(x.fd, "413 Payload Too Large", kText, "Request too large", x.origin);
    return;
  }
  answer_messages(x.app, x.fd, body.bytes, x.origin);
}

constexpr std::string_view kAnyPath = "*";

struct Route {
  std::string_view method;
  std::string_view path;  // kAnyPath: every path
  void (*handle)(const Exchange&);
};

// Read in order; a request no row takes gets 405 on "/mcp" and 404 elsewhere.
constexpr Route kRoutes[] = {
    {"GET", "/", send_landing_page},
    {"GET", "/icon.png", send_icon},
    {"GET", "/favicon.ico", send_icon},
    {"OPTIONS", kAnyPath, send_preflight},
    {"POST", "/mcp", answer_post},
};

}  // namespace

void mcp_accept_loop(App& app, unique_fd listener, std::shared_ptr<std::atomic<bool>> stop, uint16_t port,
                     McpLimits limits) {
  Mcp& mcp = app.state<Mcp>();
  while (true) {
    auto accepted = accept_connection(listener.get());
    // Looked at after every accept, before anything else: mcp_stop's wake-up ends the loop.
    if (stop->load(std::memory_order_acquire)) break;
    if (!accepted || !accepted->has_value()) {
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    auto connection = std::make_shared<unique_fd>(std::move(**accepted));
    if (mcp.active.fetch_add(1, std::memory_order_acq_rel) >= kMaxConnections) {
      mcp.active.fetch_sub(1, std::memory_order_acq_rel);
      continue;  // closed unanswered
    }
    Status started = spawn_thread(
        [&app, connection, port, limits] { serve_mcp_connection(app, std::move(*connection), port, limits); });
    // Without a thread the connection is dropped; the server goes on accepting.
    if (!started) mcp.active.fetch_sub(1, std::memory_order_acq_rel);
  }
  listener.reset();
  mcp.accept_threads.fetch_sub(1, std::memory_order_acq_rel);
}

void serve_mcp_connection(App& app, unique_fd connection, uint16_t port, McpLimits limits) {
  ActiveSlot slot(app.state<Mcp>());
  // The whole request within one read time-out of the start: a client trickling a byte at a
  // time would otherwise hold one of the 32 slots for as long as it likes.
  const Deadline request_deadline(limits.socket_timeout);
  const int fd = connection.get();
  if (!set_socket_timeouts(fd, limits.socket_timeout, limits.socket_timeout)) return;

  BufferedReader reader(fd, SIZE_MAX, kReadBufferBytes);
  reader.set_deadline(request_deadline);
  auto request = read_request_head(reader);
  if (!request) return;

  std::string origin = header_value(request->lines, "origin");
  if (!origin.empty() && !is_loopback_origin(origin)) {
    (void)write_http_response(fd, "403 Forbidden", kText, "Forbidden origin", "");
    return;
  }
  // Checked also for loopback peers: a page elsewhere can reach 127.0.0.1 through DNS rebinding.
  if (!is_loopback_host(header_value(request->lines, "host"))) {
    (void)write_http_response(fd, "403 Forbidden", kText, "Forbidden origin", "");
    return;
  }

  const Exchange exchange{app, fd, reader, *request, origin, port};
  for (const Route& route : kRoutes) {
    if (route.method != request->method || (route.path != kAnyPath && route.path != request->path)) continue;
    route.handle(exchange);
    return;
  }
  if (request->path == "/mcp") {
    (void)write_http_response(fd, "405 Method Not Allowed", kText, "Use POST", origin);
    return;
  }
  (void)write_http_response(fd, "404 Not Found", kText, "Not found", origin);
}

}  // namespace talvenoro
