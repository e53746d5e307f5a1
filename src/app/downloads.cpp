#include "app/downloads.h"

#include "host/app.h"
#include "host/page_bridge.h"
#include "common/files.h"
#include "common/url.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

std::string download_name(const shell::DownloadRequested& event) {
  if (auto name = last_component(event.proposed_path)) return *name;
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
  auto name = last_component(*event.path);
  if (!name || !is_valid_utf8(*name)) return "Saved to Downloads: file";
  return "Saved to Downloads: " + *name;
}

void handle_download_finished(const App& app, const std::string& webview,
                              const shell::DownloadFinished& event) {
  eval_in_window(app, WebWindow{webview, webview},
                 page_hook_script(kToastHook, Json(download_notice(event))));
}

}  // namespace talvenoro
