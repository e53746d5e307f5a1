#include "app/downloads.h"

#include "app/app.h"
#include "app/page_bridge.h"
#include "common/url.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

// The last component of a path byte for byte; none for a root or a path ending in "..".
std::optional<std::string> last_component_bytes(const std::string& path) {
  std::string text = path;
  for (;;) {
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    else if (text.size() > 2 && text.ends_with("/.")) text.resize(text.size() - 2);
    else break;
  }
  size_t slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string download_name(const shell::DownloadRequested& event) {
  if (auto name = last_component_bytes(event.proposed_path)) return *name;
  auto url = parse_url(event.url);
  if (!url || url->opaque) return "Talvenoro export";
  return url->path.substr(url->path.rfind('/') + 1);
}

}  // namespace

void handle_download_requested(const std::optional<std::filesystem::path>& downloads,
                               shell::DownloadRequested& event) {
  if (!downloads) return;
  std::string name = download_name(event);
  std::string folder = downloads->native();
  if (!folder.ends_with('/')) folder += '/';
  event.proposed_path = folder + name;
}

std::string download_notice(const shell::DownloadFinished& event) {
  if (!event.success || !event.path) return "The download did not finish";
  auto name = last_component_bytes(*event.path);
  if (!name || !is_valid_utf8(*name)) return "Saved to Downloads: file";
  return "Saved to Downloads: " + *name;
}

void handle_download_finished(const App& app, const std::string& webview,
                              const shell::DownloadFinished& event) {
  eval_in_window(app, WebWindow{webview, webview},
                 page_hook_script("talvenoroToast", Json(download_notice(event))));
}

}  // namespace talvenoro
