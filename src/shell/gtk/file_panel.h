#pragma once
// The open and save panels: a GTK file chooser shown without a nested loop over its parent.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

using PanelDone = std::function<void(std::optional<std::string>)>;

// Shows the panel (parent may be null) and returns at once; done runs once on the main
// thread with the chosen path, or none when the user cancels or closes it. A test's
// answer, when given, answers the panel from the loop once it is on screen.
void show_file_chooser(GtkWindow* parent, const FilePanel& panel, PanelDone done,
                       const std::function<std::optional<std::optional<std::string>>()>& answer = {});

}  // namespace talvenoro::shell::gtk
