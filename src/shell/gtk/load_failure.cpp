#include "shell/gtk/load_failure.h"

#include <cstdio>

namespace talvenoro::shell::gtk {
namespace {

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  if (!shows_load_failure(error)) return FALSE;
  const std::string page = load_failure_page(error->message, *static_cast<const Rgba*>(data));
  // At the failed address, also as its base: a reload (location.reload()) asks for it again.
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, failing_uri);
  return TRUE;
}

}  // namespace

bool shows_load_failure(const GError* error) {
  if (error == nullptr) return false;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
  // Ignored navigations and responses handed to the download handler end here.
  if (error->domain == WEBKIT_POLICY_ERROR) return false;
  if (g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) return false;
  return true;
}

std::string load_failure_page(const std::string& error_text, const Rgba& background) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", background.r, background.g, background.b);
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Talvenoro</title></head>") +
         "<body style=\"background:" + colour +
         ";color:#e4e4ea;font:15px sans-serif;display:grid;place-items:center;height:100vh;margin:0\">"
         "<div style=\"max-width:40em;padding:0 24px;text-align:center\">"
         "<p id=\"failure\" style=\"font-size:17px\">" +
         html_escaped(error_text) +
         "</p><p style=\"color:#a4a4ae\">View \xe2\x80\xba Reload (Ctrl+R) tries again.</p></div></body></html>\n";
}

void watch_load_failures(WebKitWebView* view, const Rgba& background) {
  g_signal_connect_data(view, "load-failed", G_CALLBACK(on_load_failed), new Rgba(background),
                        [](gpointer data, GClosure*) { delete static_cast<Rgba*>(data); }, GConnectFlags(0));
}

}  // namespace talvenoro::shell::gtk
