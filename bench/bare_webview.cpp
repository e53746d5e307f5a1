// The floor for the window benchmarks: a plain GTK window with one WebKitGTK web view and
// nothing of the program's own, loading the address it is given. With --scheme it also
// answers each load of bench://localhost/<n> with n bytes, the way the program's own schemes
// answer (one stream handed to WebKit), open to any origin; a load of bench://localhost/eval/<n>
// instead hands the page a text of n characters through one evaluated script
// (window.benchTake(text)) and then ends with an empty answer.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  gsize scheme_bytes = path && *path ? std::strtoull(path + 1, nullptr, 10) : 0;
  if (path && std::strncmp(path, "/eval/", 6) == 0) {
    const gsize text = std::strtoull(path + 6, nullptr, 10);
    GString* script = g_string_sized_new(text + 32);
    g_string_append(script, "window.benchTake(\"");
    for (gsize i = 0; i < text; ++i) g_string_append_c(script, 'A');
    g_string_append(script, "\")");
    webkit_web_view_evaluate_javascript(webkit_uri_scheme_request_get_web_view(request), script->str,
                                        static_cast<gssize>(script->len), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_string_free(script, TRUE);
    scheme_bytes = 0;
  }
  void* bytes = g_malloc0(scheme_bytes);
  GBytes* body = g_bytes_new_take(bytes, scheme_bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(scheme_bytes));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  const bool scheme = argc == 3 && std::strcmp(argv[1], "--scheme") == 0;
  if (scheme) {
    argv[1] = argv[2];
    argc = 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview [--scheme] <url>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  if (scheme) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
