#include "app/navigation.h"

#include <memory>

#include "app/app.h"
#include "common/process.h"
#include "common/threads.h"

namespace talvenoro {

bool filter_navigation(const App& app, const Url& url) {
  if (url.scheme != "https") return true;
  if (url.host != app.config().settings.design_service_host) return true;
  if (url.path != "/oauth") return true;
  open_in_browser(app, url.text());
  return false;
}

void open_in_browser(const App& app, const std::string& url) {
  SpawnOptions open;
  open.inherit = &app.environment();
  open.program = app.programs().open_url;
  open.args = {url};
  open.search_path = true;
  // The browser it starts is the user's: it stays when this program ends.
  open.ends_with_parent = false;
  auto child = spawn_process(open);
  if (!child) return;
  // Not waited for by the caller; a detached reaper keeps it from lingering as a zombie.
  auto reaped = std::make_shared<Child>(std::move(child.value()));
  (void)spawn_thread([reaped] { (void)reaped->wait(); });
}

}  // namespace talvenoro
