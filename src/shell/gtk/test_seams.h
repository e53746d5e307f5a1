#pragma once
// Hooks that only the end-to-end test build compiles in (TALVENORO_E2E); in the product
// they answer "nothing" and read no environment.
#include <optional>
#include <string>

namespace talvenoro::shell::gtk {

class GtkShell;

// Whether the page script also carries the key on its entry (a test page hands it to a
// frame to show that the frame is still refused).
bool expose_invoke_key();

// The scripted answer for the next file panel: a path, none for "cancel", or no script.
std::optional<std::optional<std::string>> scripted_panel_answer();

// Window "main" finished loading a page.
void main_window_loaded(GtkShell& shell);

}  // namespace talvenoro::shell::gtk
