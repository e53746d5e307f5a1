#include "app/setup.h"

#include <cstdio>
#include <cstdlib>

#include "host/app.h"
#include "app/downloads.h"
#include "app/menu.h"
#include "app/navigation.h"
#include "saves/save_places.h"

namespace talvenoro {

shell::WindowSpec main_window_spec(const Settings& settings) {
  const std::string address = settings.remote_origin + "/";
  auto url = parse_url(address);
  if (!url) {
    // A compiled-in constant: it cannot fail unless the build is broken.
    std::fprintf(stderr, "cannot parse the main window's address %s\n", address.c_str());
    std::abort();
  }
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = *url;
  spec.title = "Talvenoro";
  spec.width = 1440;
  spec.height = 900;
  spec.min_width = 960;
  spec.min_height = 620;
  spec.center = true;
  spec.background = kBackground;
  spec.user_agent = std::string(kUserAgent);
  return spec;
}

Status setup_app(App& app) {
  load_save_places(app);

  auto menu = build_app_menu(app);
  if (!menu) return std::move(menu).take_error();
  if (Status s = app.shell().set_menu(*menu); !s) return s;

  std::optional<fs::path> downloads;
  if (auto folder = app.folders().downloads()) downloads = *folder;

  shell::WindowSpec spec = main_window_spec(app.config().settings);
  spec.on_navigation = [&app](const Url& url) { return filter_navigation(app, url); };
  spec.on_download_requested = [downloads](const std::string&, shell::DownloadRequested& event) {
    handle_download_requested(downloads, event);
  };
  spec.on_download_finished = [&app](const std::string& webview, const shell::DownloadFinished& event) {
    handle_download_finished(app, webview, event);
  };
  return app.shell().create_window(std::move(spec));
}

}  // namespace talvenoro
