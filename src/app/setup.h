#pragma once
#include <string_view>

#include "common/result.h"
#include "config/settings.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15 TalvenoroDesktop/0.7";

inline constexpr shell::Rgba kBackground{7, 8, 12, 255};

// Window "main" as the set-up hook creates it; the handlers are attached by setup_app.
shell::WindowSpec main_window_spec(const Settings& settings);

// The set-up hook: save places, the menu, the Downloads folder, then window "main".
Status setup_app(App& app);

}  // namespace talvenoro
