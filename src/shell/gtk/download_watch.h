#pragma once
// Downloads of every web view: the destination comes from the window's handler, the end is
// reported to it, and an existing file is never overwritten.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

class DownloadWatch {
 public:
  // The WindowSpec (handlers and label) of the window that holds a web view, or null.
  using Lookup = std::function<const WindowSpec*(WebKitWebView*)>;

  DownloadWatch(WebKitWebContext* context, Lookup lookup);
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  Lookup lookup_;
  // Destinations of downloads still running: a second download of the same name must not
  // choose a name the first one will write.
  std::set<std::string> reserved_;
};

// The name WebKit suggests for a download of url, or none when nobody named the file, so that
// the handler can choose. For an address without a path (data:, blob:) WebKit makes a name of
// the address itself ("data_,hello", "png;base64,iVBO….png"): only a name the page gave counts.
std::optional<std::string> suggested_name(const char* suggested, const std::string& url);

// path itself when nothing exists there and no running download holds it, else
// "name (n).ext" with the first free n; none when every candidate is taken.
std::optional<std::string> free_path(const std::string& path, const std::set<std::string>& reserved = {});

}  // namespace talvenoro::shell::gtk
