#pragma once
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

// The six submenus: Talvenoro, File, Edit, View, Window, Help.
Result<shell::Menu> build_app_menu(const App& app);

// A custom item was activated: "reload" reloads the page, every other id goes to
// window.talvenoroMenu. Ignored while window "main" is gone.
void handle_menu_event(const App& app, const std::string& id);

}  // namespace talvenoro
