#include "shell/gtk/scheme_request.h"

#include <libsoup/soup.h>

#include <atomic>
#include <charconv>

#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

// Without a length to size the storage by, it starts here and doubles.
constexpr size_t kFirstStep = 1024 * 1024;

std::optional<size_t> length_of(std::string_view text) {
  size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One body being read on a worker of GLib's pool; the main thread touches none of it until
// the read has ended.
struct BodyReading {
  GInputStream* stream = nullptr;
  size_t limit = 0;
  std::optional<size_t> claimed;
  BodyRead result;
  std::function<void(BodyRead)> done;
  ~BodyReading() {
    if (stream) g_object_unref(stream);
  }
};

void read_whole(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* r = static_cast<BodyReading*>(data);
  std::string& bytes = r->result.bytes;
  // One byte past the claimed length (or the limit) lets the end be seen without growing.
  const size_t ceiling = r->limit + 1;
  bytes.resize(r->claimed ? std::min(*r->claimed, r->limit) + 1 : std::min(kFirstStep, ceiling));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got >= ceiling) {
        r->result = BodyRead{BodyRead::End::TooLarge, {}};
        break;
      }
      bytes.resize(std::min(std::max(bytes.size() * 2, kFirstStep), ceiling));
    }
    GError* error = nullptr;
    const gssize n = g_input_stream_read(r->stream, bytes.data() + got, bytes.size() - got, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      r->result = BodyRead{BodyRead::End::Failed, {}};
      break;
    }
    if (n == 0) {
      bytes.resize(got);
      // A claim far past the body leaves its storage unused: give it back.
      if (bytes.capacity() > 2 * got + kFirstStep) bytes.shrink_to_fit();
      break;
    }
    got += static_cast<size_t>(n);
  }
  g_task_return_boolean(task, TRUE);
}

void body_read(GObject*, GAsyncResult* result, gpointer) {
  auto* r = static_cast<BodyReading*>(g_task_get_task_data(G_TASK(result)));
  // The task may end on the pool's thread; WebKit's stream (and the form data it holds) is
  // let go here, on the main thread, where WebKit keeps its counts.
  g_clear_object(&r->stream);
  auto done = std::move(r->done);
  BodyRead body = std::move(r->result);
  done(std::move(body));
}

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

  void read_body(size_t limit, std::function<void(BodyRead)> done) override {
    if (timed_) {
      done = [this, done = std::move(done)](BodyRead body) {
        times_.read = g_get_real_time();
        times_.body_bytes = body.bytes.size();
        done(std::move(body));
      };
    }
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request_);
    if (stream == nullptr) return done(BodyRead{});
    // WebKit sends no Content-Length; the bridge claims the length in a header of its own.
    std::optional<size_t> claimed = length_of(header(kLengthHeader));
    if (!claimed) claimed = length_of(header("Content-Length"));
    read_stream_body(stream, claimed, limit, std::move(done));
  }

  void answered() override {
    if (timed_) answered_at_ = g_get_real_time();
  }

  void reply(SchemeReply r) override {
    const size_t size = r.body.size();
    // The answer's text is handed over as it is: a read's piece is megabytes.
    auto* owned = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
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
      times_.answer_bytes = size;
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

void read_stream_body(GInputStream* stream, std::optional<size_t> claimed, size_t limit,
                      std::function<void(BodyRead)> done) {
  auto* reading = new BodyReading;
  reading->stream = stream;
  reading->limit = limit;
  reading->claimed = claimed;
  reading->done = std::move(done);
  GTask* task = g_task_new(nullptr, nullptr, body_read, nullptr);
  g_task_set_task_data(task, reading, [](gpointer p) { delete static_cast<BodyReading*>(p); });
  g_task_run_in_thread(task, read_whole);
  g_object_unref(task);
}

std::shared_ptr<SchemeRequest> wrap_scheme_request(WebKitURISchemeRequest* request,
                                                   const std::function<void(const CallTimes&)>* timed) {
  return std::make_shared<WebKitSchemeRequest>(request, timed);
}

}  // namespace talvenoro::shell::gtk
