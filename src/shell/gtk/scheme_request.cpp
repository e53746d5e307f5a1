#include "shell/gtk/scheme_request.h"

#include <libsoup/soup.h>

#include <atomic>

#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

constexpr gsize kReadStep = 1024 * 1024;

class WebKitSchemeRequest : public SchemeRequest {
 public:
  WebKitSchemeRequest(WebKitURISchemeRequest* request, const std::function<void(const CallTimes&)>* timed)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), timed_(timed && *timed ? timed : nullptr) {
    if (timed_) times_.arrived = g_get_real_time();
  }
  ~WebKitSchemeRequest() override { g_object_unref(request_); }
  WebKitSchemeRequest(const WebKitSchemeRequest&) = delete;
  WebKitSchemeRequest& operator=(const WebKitSchemeRequest&) = delete;

  std::string method() const override {
    const char* m = webkit_uri_scheme_request_get_http_method(request_);
    return m ? m : "GET";
  }

  std::string path() const override {
    const char* p = webkit_uri_scheme_request_get_path(request_);
    return p ? p : "";
  }

  std::string header(std::string_view name) const override {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_);
    if (headers == nullptr) return "";
    const char* v = soup_message_headers_get_one(headers, std::string(name).c_str());
    return v ? v : "";
  }

  std::optional<std::string> body(size_t limit) override {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_);
    if (stream == nullptr) return body;
    for (;;) {
      GBytes* chunk = g_input_stream_read_bytes(stream, kReadStep, nullptr, nullptr);
      if (chunk == nullptr) break;
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
      const bool over = body.size() + size > limit;
      if (size != 0 && !over) body.append(data, size);
      g_bytes_unref(chunk);
      if (over) {
        g_object_unref(stream);
        return std::nullopt;
      }
      if (size == 0) break;
    }
    g_object_unref(stream);
    if (timed_) {
      times_.read = g_get_real_time();
      times_.body_bytes = body.size();
    }
    return body;
  }

  void answered() override {
    if (timed_) answered_at_ = g_get_real_time();
  }

  void reply(const SchemeReply& r) override {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, r.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    if (timed_) {
      times_.replied = g_get_real_time();
      times_.answered = answered_at_;
      times_.answer_bytes = r.body.size();
      times_.command = path();
      (*timed_)(times_);
    }
  }

  void drop() override {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "dropped");
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

 private:
  WebKitURISchemeRequest* request_;
  const std::function<void(const CallTimes&)>* timed_;
  CallTimes times_;
  std::atomic<int64_t> answered_at_{0};
};

}  // namespace

std::shared_ptr<SchemeRequest> wrap_scheme_request(WebKitURISchemeRequest* request,
                                                   const std::function<void(const CallTimes&)>* timed) {
  return std::make_shared<WebKitSchemeRequest>(request, timed);
}

}  // namespace talvenoro::shell::gtk
