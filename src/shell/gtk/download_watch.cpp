#include "shell/gtk/download_watch.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

namespace talvenoro::shell::gtk {
namespace {

// What WebKit proposes for a data URL without a name.
constexpr std::string_view kNoNameGiven = "plain,no-name-given";
constexpr int kMaxNumberedNames = 999;
constexpr const char* kFailedKey = "talvenoro-failed";
constexpr const char* kLabelKey = "talvenoro-webview";
constexpr const char* kUrlKey = "talvenoro-url";
constexpr const char* kReservedKey = "talvenoro-reserved";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string proposed_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = downloads ? downloads : g_get_home_dir();
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

std::string text_of(WebKitDownload* download, const char* key) {
  const char* v = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
  return v ? v : "";
}

}  // namespace

namespace {

// The text with the characters WebKit does not keep in file names made "_".
std::string as_file_name(std::string text) {
  for (char& c : text)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  return text;
}

// WebKit's names for an address: the address, or its text after a "/" (the last segment that
// is not empty), maybe cut short, maybe with an extension for the type added.
bool derived_from(const std::string& name, const std::string& url) {
  std::vector<std::string> bases = {name};
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 6)
    bases.push_back(name.substr(0, dot));
  char* plain = g_uri_unescape_string(url.c_str(), nullptr);
  std::vector<std::string> sources = {url};
  if (plain != nullptr) sources.emplace_back(plain);
  g_free(plain);
  for (const std::string& source : sources)
    for (size_t from = 0;;) {
      const std::string text = as_file_name(source.substr(from));
      for (const std::string& base : bases)
        if (!base.empty() && text.starts_with(as_file_name(base))) return true;
      const size_t slash = source.find('/', from);
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  return false;
}

bool has_no_path(const std::string& url) {
  const size_t colon = url.find(':');
  return colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0;
}

}  // namespace

std::optional<std::string> suggested_name(const char* suggested, const std::string& url) {
  if (suggested == nullptr || *suggested == '\0' || kNoNameGiven == suggested) return std::nullopt;
  std::string name(suggested);
  if ((url.starts_with("data:") || url.starts_with("blob:") || has_no_path(url)) && derived_from(name, url))
    return std::nullopt;
  return name;
}

std::optional<std::string> free_path(const std::string& path, const std::set<std::string>& reserved) {
  auto taken = [&](const std::string& p) { return exists(p) || reserved.count(p) != 0; };
  if (!taken(path)) return path;
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= name_at) dot = path.size();
  const std::string stem = path.substr(0, dot), ext = path.substr(dot);
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

DownloadWatch::DownloadWatch(WebKitWebContext* context, Lookup lookup) : lookup_(std::move(lookup)) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
}

void DownloadWatch::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadWatch*>(data);
  // Who downloads is known now: a download that fails before any response (so before its
  // destination is decided) still tells its page.
  if (const WindowSpec* spec = self->lookup_(webkit_download_get_web_view(download))) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    g_object_set_data_full(G_OBJECT(download), kLabelKey, g_strdup(spec->label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(download), kUrlKey, g_strdup(uri ? uri : ""), g_free);
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

gboolean DownloadWatch::on_decide(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<DownloadWatch*>(data);
  const WindowSpec* spec = self->lookup_(webkit_download_get_web_view(download));
  if (spec == nullptr) return FALSE;
  WebKitURIRequest* request = webkit_download_get_request(download);
  DownloadRequested event;
  event.url = request ? webkit_uri_request_get_uri(request) : "";
  auto name = suggested_name(suggested, event.url);
  event.proposed_path = name ? proposed_folder() + *name : "";
  if (spec->on_download_requested) spec->on_download_requested(spec->label, event);

  // Without a name of its own and without a Downloads folder: WebKit's own choice.
  if (event.proposed_path.empty() || event.proposed_path.ends_with('/')) return FALSE;
  auto path = free_path(event.proposed_path, self->reserved_);
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  self->reserved_.insert(*path);
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(path->c_str()), g_free);
  // A Downloads folder that does not exist yet would lose the file: make it.
  char* folder = g_path_get_dirname(path->c_str());
  g_mkdir_with_parents(folder, 0777);
  g_free(folder);
  char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (uri == nullptr) return FALSE;
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void DownloadWatch::on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

void DownloadWatch::on_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadWatch*>(data);
  self->reserved_.erase(text_of(download, kReservedKey));
  const std::string label = text_of(download, kLabelKey);
  const WindowSpec* spec = self->lookup_(webkit_download_get_web_view(download));
  if (spec == nullptr || label.empty() || !spec->on_download_finished) return;
  DownloadFinished event;
  event.url = text_of(download, kUrlKey);
  event.success = g_object_get_data(G_OBJECT(download), kFailedKey) == nullptr;
  if (const char* destination = webkit_download_get_destination(download)) {
    char* path = g_filename_from_uri(destination, nullptr, nullptr);
    event.path = path ? std::string(path) : std::string(destination);
    g_free(path);
  }
  spec->on_download_finished(label, event);
}

}  // namespace talvenoro::shell::gtk
