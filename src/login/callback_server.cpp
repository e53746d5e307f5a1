#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "host/app.h"
#include "host/page_bridge.h"
#include "common/deadline.h"
#include "common/hex.h"
#include "common/http_response.h"
#include "common/sockets.h"
#include "config/access.h"
#include "login/login.h"

namespace talvenoro {
namespace {

constexpr std::string_view kCallbackPrefix = "GET /login?";
constexpr size_t kKeyBytes = 6;
constexpr size_t kTicketChars = 64;
constexpr size_t kMaxReasonChars = 20;
// Request line and header lines together; beyond it the request reads as ended.
constexpr size_t kMaxRequestBytes = 16384;
constexpr size_t kReaderBuffer = 8 * 1024;
// A header line this short is the empty line that ends the header (or the end itself).
constexpr size_t kHeaderEndBytes = 2;

constexpr std::string_view kTicketPage = "You can close this tab and go back to Talvenoro.";
constexpr std::string_view kFailedPage = "You were not logged in. Go back to Talvenoro to try again.";
constexpr std::string_view kNotFoundPage = "Nothing here.";

bool is_ticket(std::string_view v) {
  return v.size() == kTicketChars && all_lower_hex(v);
}

bool is_reason(std::string_view v) {
  return !v.empty() && v.size() <= kMaxReasonChars &&
         std::all_of(v.begin(), v.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// {"ticket": …} or {"failed": …} for a callback's request line; empty for anything else.
// Without a space the query runs to the end of the line, line end included, which makes
// the value invalid: a bare "GET /login?failed=x" line is no callback.
std::string callback_payload(std::string_view line) {
  if (!line.starts_with(kCallbackPrefix)) return {};
  std::string_view query = line.substr(kCallbackPrefix.size());
  query = query.substr(0, query.find(' '));
  const size_t eq = query.find('=');
  if (eq == std::string_view::npos || eq != kKeyBytes) return {};
  const std::string_view key = query.substr(0, eq), value = query.substr(eq + 1);
  if (key == "ticket" && is_ticket(value)) return to_json_text(Json{{"ticket", value}});
  if (key == "failed" && is_reason(value)) return to_json_text(Json{{"failed", value}});
  return {};
}

std::string html_page(std::string_view text) {
  std::string page =
      "<!doctype html><meta charset=\"utf-8\"><title>Talvenoro</title>"
      "<body style=\"margin:0;min-height:100vh;display:grid;place-items:center;background:#0b0b0c;"
      "color:#f2f2ee;font:17px/1.5 system-ui,sans-serif\"><p>";
  page += text;
  page += "</p>";
  return page;
}

std::string http_response(std::string_view status, std::string_view text) {
  return http_response_text(status,
                            {{"Content-Type", "text/html; charset=utf-8"},
                             {kContentLength, ""},
                             {"Cache-Control", "no-store"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Connection", "close"}},
                            html_page(text));
}

// Serves one accepted connection; gives the payload of a valid callback, else empty.
std::string serve_connection(unique_fd conn, const LoginLimits& limits) {
  // The listener serves one connection at a time: a client trickling its request in would
  // keep the real callback waiting, so the whole head gets one read time-out from the start.
  const Deadline head_deadline(limits.io_timeout);
  // Set-up failures close the connection without a reply.
  if (!set_nonblocking(conn.get(), false)) return {};
  if (!set_socket_timeouts(conn.get(), limits.io_timeout, limits.io_timeout)) return {};
  unique_fd reading(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
  if (!reading) return {};

  BufferedReader reader(reading.get(), kMaxRequestBytes, kReaderBuffer);
  reader.set_deadline(head_deadline);
  auto request_line = read_text_line(reader);
  if (!request_line) return {};
  for (;;) {
    auto header = read_text_line(reader);
    if (!header || header->size() <= kHeaderEndBytes) break;
  }
  CallbackReply reply = answer_callback(*request_line);
  (void)send_all(conn.get(), reply.response);  // a lost reply still delivers the payload
  return reply.payload;
}

// Whether the page window "main" shows now may have the ticket: one the access rules admit
// for login_listen. The window may have gone elsewhere since the listener was asked for.
bool may_receive_login(const App& app, const WebWindow& window) {
  auto url = app.shell().document_url(window.webview);
  if (!url) return false;
  return access_allowed(app.config().access, "login_listen", Caller{*url, window.window, window.webview});
}

// On the main thread, where the document is looked at just before the script goes to it.
void deliver(App& app, std::string payload) {
  if (!main_window(app)) return;
  app.shell().post_to_main([&app, payload = std::move(payload)] {
    auto window = main_window(app);
    if (!window) return;
    if (may_receive_login(app, *window))
      (void)eval_in_window(app, *window, page_hook_script_text(kLoginHook, payload));
    app.shell().unminimize_and_focus(window->window);
  });
}

// The listener's loop; the listener closes when it returns.
void serve_callbacks(App& app, Login& login, unique_fd listener, uint64_t generation, const LoginLimits& limits) {
  const Deadline deadline(limits.lifetime);
  while (!deadline.expired()) {
    if (login.generation.load(std::memory_order_acquire) != generation) return;
    auto accepted = accept_connection(listener.get());
    if (!accepted) {
      std::this_thread::sleep_for(limits.error_poll);
      continue;
    }
    if (!accepted->has_value()) {
      std::this_thread::sleep_for(limits.idle_poll);
      continue;
    }
    std::string payload = serve_connection(std::move(**accepted), limits);
    if (payload.empty()) continue;
    deliver(app, payload);
    return;
  }
}

}  // namespace

CallbackReply answer_callback(std::string_view request_line) {
  CallbackReply reply;
  reply.payload = callback_payload(request_line);
  if (reply.payload.empty()) {
    reply.response = http_response("404 Not Found", kNotFoundPage);
  } else {
    const bool ticket = reply.payload.starts_with("{\"ticket\"");
    reply.response = http_response("200 OK", ticket ? kTicketPage : kFailedPage);
  }
  return reply;
}

void login_callback_server(App& app, unique_fd listener, uint64_t generation, LoginLimits limits) {
  Login& login = app.state<Login>();
  serve_callbacks(app, login, std::move(listener), generation, limits);
  login.listening.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace talvenoro
