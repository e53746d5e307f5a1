#include "app/navigation.h"

#include "host/app.h"
#include "host/browser.h"

namespace talvenoro {

bool filter_navigation(const App& app, const Url& url) {
  if (url.scheme != "https") return true;
  if (url.host != app.config().settings.design_service_host) return true;
  if (url.path != "/oauth") return true;
  open_in_browser(app, url.text());
  return false;
}

}  // namespace talvenoro
