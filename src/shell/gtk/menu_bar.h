#pragma once
// The application menu as a GTK menu bar. Custom items report their id; standard items
// their role. Only custom items bind keys: the editing keys stay the page's.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

struct MenuActions {
  std::function<void(const std::string& id)> custom;
  std::function<void(StandardRole role)> standard;
};

// A new menu bar (floating reference) whose shortcuts are bound in accel_group.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accel_group, MenuActions actions);

// "CmdOrCtrl+Shift+N" as a GTK key and modifiers; false when it does not parse.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods);

}  // namespace talvenoro::shell::gtk
