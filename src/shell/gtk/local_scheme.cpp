#include "shell/gtk/local_scheme.h"

#include <string>

namespace talvenoro::shell::gtk {
namespace {

struct TypeByEnding {
  std::string_view ending;
  const char* type;
};

constexpr TypeByEnding kTypes[] = {
    {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
};

const char* type_of(std::string_view path) {
  for (const auto& t : kTypes)
    if (path.ends_with(t.ending)) return t.type;
  return "application/octet-stream";
}

}  // namespace

void LocalScheme::on_request(WebKitURISchemeRequest* request) const {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw && *raw ? raw : "/";
  if (path == "/") path = "/index.html";
  auto found = assets_.find(path);
  const char* host = webkit_uri_scheme_request_get_uri(request);
  std::string expected = std::string(kLocalOrigin) + "/";
  if (found == assets_.end() || host == nullptr || !std::string(host).starts_with(expected)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not one of the program's pages",
                                path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(found->second.data(), found->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(found->second.size()), type_of(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace talvenoro::shell::gtk
