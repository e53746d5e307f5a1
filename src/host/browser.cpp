#include "host/browser.h"

#include <memory>

#include "common/process.h"
#include "common/threads.h"
#include "host/app.h"

namespace talvenoro {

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
