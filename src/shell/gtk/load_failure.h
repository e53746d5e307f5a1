#pragma once
// What a web view shows when a page cannot be loaded: the engine's own text, readable on the
// window's dark background, with the way to try again.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

// Whether the failure is one to show: not a navigation that was cancelled or replaced, nor
// one that became a download.
bool shows_load_failure(const GError* error);

// The local page shown in place of the one that failed: one line of the engine's text and
// the hint, light text on the background.
std::string load_failure_page(const std::string& error_text, const Rgba& background);

// Shows load_failure_page on every failed load of the view that shows_load_failure admits;
// reloading the view then tries the failed address again.
void watch_load_failures(WebKitWebView* view, const Rgba& background);

}  // namespace talvenoro::shell::gtk
