#include "app/menu.h"

#include "host/app.h"
#include "host/page_bridge.h"

namespace talvenoro {
namespace {

using shell::MenuItem;
using shell::StandardRole;

MenuItem custom(std::string id, std::string title, std::string accelerator = "") {
  return MenuItem{MenuItem::Kind::Custom, std::move(id), std::move(title), std::move(accelerator),
                  StandardRole::About};
}

MenuItem standard(StandardRole role, std::string title = "") {
  return MenuItem{MenuItem::Kind::Standard, "", std::move(title), "", role};
}

MenuItem separator() { return MenuItem{}; }

}  // namespace

Result<shell::Menu> build_app_menu(const App&) {
  return shell::Menu{
      {"Talvenoro",
       {standard(StandardRole::About, "About Talvenoro"), separator(),
        custom("settings", "Settings\u2026", "CmdOrCtrl+,"),
        custom("profile", "Profile and Account\u2026"), custom("switch", "Switch Account\u2026"),
        custom("signout", "Sign Out"), separator(), standard(StandardRole::Hide),
        standard(StandardRole::HideOthers), standard(StandardRole::ShowAll), separator(),
        standard(StandardRole::Quit, "Quit Talvenoro")}},
      {"File",
       {custom("new", "New File", "CmdOrCtrl+N"), custom("open", "Open File\u2026", "CmdOrCtrl+O"),
        custom("board", "New Board", "CmdOrCtrl+Shift+N"), separator(),
        custom("editorfile", "Editor File Menu\u2026", "CmdOrCtrl+Shift+F"), separator(),
        custom("tools", "Tools"), custom("generate", "Generate\u2026", "CmdOrCtrl+G"), separator(),
        custom("home", "Go Home", "CmdOrCtrl+Shift+H"),
        standard(StandardRole::CloseWindow, "Close Window")}},
      {"Edit",
       {standard(StandardRole::Undo), standard(StandardRole::Redo), separator(),
        standard(StandardRole::Cut), standard(StandardRole::Copy), standard(StandardRole::Paste),
        standard(StandardRole::SelectAll)}},
      {"View",
       {custom("reload", "Reload", "CmdOrCtrl+R"), separator(), standard(StandardRole::Fullscreen)}},
      {"Window",
       {standard(StandardRole::Minimize), standard(StandardRole::Maximize, "Zoom"), separator(),
        standard(StandardRole::CloseWindow)}},
      {"Help", {custom("support", "Talvenoro Support")}},
  };
}

void handle_menu_event(const App& app, const std::string& id) {
  auto window = main_window(app);
  if (!window) return;
  if (id == "reload") {
    eval_in_window(app, *window, "location.reload()");
    return;
  }
  eval_in_window(app, *window, page_hook_script(kMenuHook, Json(id)));
}

}  // namespace talvenoro
