#include "shell/gtk/ipc_channel.h"

#include <libsoup/soup.h>

#include <memory>

#include "common/base64.h"
#include "common/json_text.h"
#include "common/url.h"
#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

// Arguments larger than this are refused before they are read into memory twice.
constexpr gsize kMaxCallBytes = 512u * 1024 * 1024;
constexpr gsize kReadStep = 1024 * 1024;
constexpr guint kPreflightSeconds = 600;

struct Reply {
  guint status = 200;
  std::string content_type;
  std::string status_header;  // "ok", "error" or none
  std::string body;
};

// Owns one pending scheme request; lives and dies on the main thread.
class SchemeCall {
 public:
  SchemeCall(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  ~SchemeCall() { g_object_unref(request_); }
  SchemeCall(const SchemeCall&) = delete;
  SchemeCall& operator=(const SchemeCall&) = delete;

  void reply(const Reply& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, r.body.size());
    webkit_uri_scheme_response_set_status(response, r.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    if (!origin_.empty()) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin_.c_str());
    if (!r.status_header.empty()) {
      soup_message_headers_replace(headers, std::string(kStatusHeader).c_str(), r.status_header.c_str());
      soup_message_headers_replace(headers, "Access-Control-Expose-Headers", std::string(kStatusHeader).c_str());
    }
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void answer(const Answer& a) {
    reply(Reply{200, "application/json", a.ok ? "ok" : "error",
                a.ok ? (a.json.empty() ? "null" : a.json) : to_json_text(Json(a.error))});
  }

  // Ends the request without an answer: the page sees a failed load, never a result.
  void drop() {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "dropped");
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

 private:
  WebKitURISchemeRequest* request_;
  std::string origin_;
};

using Post = std::function<void(std::function<void()>)>;

class SchemeResponder : public Responder {
 public:
  SchemeResponder(std::shared_ptr<SchemeCall> call, Post post) : call_(std::move(call)), post_(std::move(post)) {}
  ~SchemeResponder() override {
    if (call_) post_([call = std::move(call_)] { call->drop(); });
  }
  void answer(Answer a) override {
    if (!call_) return;
    post_([call = std::move(call_), a = std::move(a)] { call->answer(a); });
  }

 private:
  std::shared_ptr<SchemeCall> call_;
  Post post_;
};

class MessageResponder : public Responder {
 public:
  MessageResponder(std::string webview, uint64_t ok, uint64_t err, const IpcHost& host)
      : webview_(std::move(webview)), ok_(ok), err_(err), post_(host.post), eval_(host.eval) {}
  void answer(Answer a) override {
    if (answered_) return;
    answered_ = true;
    std::string json = a.ok ? (a.json.empty() ? "null" : a.json) : to_json_text(Json(a.error));
    post_([eval = eval_, webview = webview_, script = settle_script(ok_, err_, a.ok, json)] {
      eval(webview, script);
    });
  }

 private:
  std::string webview_;
  uint64_t ok_, err_;
  Post post_;
  std::function<void(const std::string&, const std::string&)> eval_;
  bool answered_ = false;
};

std::string header(SoupMessageHeaders* headers, std::string_view name) {
  if (headers == nullptr) return "";
  const char* v = soup_message_headers_get_one(headers, std::string(name).c_str());
  return v ? v : "";
}

// The whole body, or none when it is larger than the limit.
std::optional<std::string> read_body(GInputStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  for (;;) {
    GBytes* chunk = g_input_stream_read_bytes(stream, kReadStep, nullptr, nullptr);
    if (chunk == nullptr) break;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (size == 0 || body.size() + size > kMaxCallBytes) {
      g_bytes_unref(chunk);
      if (size == 0) break;
      return std::nullopt;
    }
    body.append(data, size);
    g_bytes_unref(chunk);
  }
  return body;
}

std::string command_of(const char* path) {
  std::string p = path ? path : "";
  if (p.starts_with('/')) p.erase(0, 1);
  char* plain = g_uri_unescape_string(p.c_str(), nullptr);
  if (plain == nullptr) return p;  // an escaped NUL: the raw text, which no rule grants
  std::string command(plain);
  g_free(plain);
  return command;
}

std::optional<uint64_t> id_of(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<uint64_t>();
}

}  // namespace

std::string caller_origin(const std::string& origin_header, const std::string& top_url) {
  auto top = parse_url(top_url);
  if (!top || top->opaque || top->host.empty()) return "";
  if (origin_header.empty() || origin_header != top->origin()) return "";
  return origin_header;
}

IpcChannel::IpcChannel(IpcHost host, std::string invoke_key)
    : host_(std::move(host)), invoke_key_(std::move(invoke_key)) {}

void IpcChannel::on_scheme_request(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin = header(headers, "Origin");
  auto call = std::make_shared<SchemeCall>(request, origin);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string verb = method ? method : "GET";

  if (verb == "OPTIONS") {
    // The preflight of a cross-origin POST: allow it, the call itself is judged below.
    call->reply(Reply{204, "", "", ""});
    return;
  }
  auto view = host_.facts(webkit_uri_scheme_request_get_web_view(request));
  if (verb != "POST" || !view) {
    call->drop();
    return;
  }

  IpcRequest ipc;
  ipc.command = command_of(webkit_uri_scheme_request_get_path(request));
  ipc.invoke_key = header(headers, kKeyHeader);
  ipc.caller = Caller{caller_origin(origin, view->top_url), view->window_label, view->label};
  auto body = read_body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) {
    if (ipc.invoke_key == invoke_key_)
      call->answer(Answer{false, "", "the arguments of " + ipc.command + " are too large"});
    else
      call->drop();
    return;
  }
  const std::string type = header(headers, "Content-Type");
  ipc.payload = Payload{type.starts_with("application/octet-stream"), std::move(*body)};
  ipc.responder = std::make_unique<SchemeResponder>(std::move(call), host_.post);
  host_.deliver(std::move(ipc));
}

void IpcChannel::on_message(WebKitWebView* webview, const std::string& text) {
  auto view = host_.facts(webview);
  auto message = parse_json(text);
  if (!view || !message || !message->is_object()) return;
  const Json& m = *message;
  auto ok = id_of(m.value("ok", Json()));
  auto err = id_of(m.value("err", Json()));
  if (!ok || !err || !m.contains("key") || !m["key"].is_string() || !m.contains("cmd") || !m["cmd"].is_string())
    return;

  IpcRequest ipc;
  ipc.command = m["cmd"].get<std::string>();
  ipc.invoke_key = m["key"].get<std::string>();
  // Messages do not say which frame sent them; only the top frame has the key.
  ipc.caller = Caller{view->top_url, view->window_label, view->label};
  if (m.contains("bytes") && m["bytes"].is_string()) {
    auto bytes = base64_decode(m["bytes"].get<std::string>());
    if (!bytes) return;
    ipc.payload = Payload{true, std::move(*bytes)};
  } else if (m.contains("args") && m["args"].is_string()) {
    ipc.payload = Payload{false, m["args"].get<std::string>()};
  } else {
    return;
  }
  ipc.responder = std::make_unique<MessageResponder>(view->label, *ok, *err, host_);
  host_.deliver(std::move(ipc));
}

}  // namespace talvenoro::shell::gtk
