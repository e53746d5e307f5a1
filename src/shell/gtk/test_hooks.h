#pragma once
// Seams only a test program fills, kept out of the product's ShellSetup: the hooks and the
// factory that builds the GTK shell with them. The product's make_gtk_shell leaves every
// hook empty.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace talvenoro::shell {

// One private-scheme call's way through the shell, in microseconds of the wall clock (the
// page's clock is also the wall clock's, so the two can be laid side by side).
struct CallTimes {
  std::string command;
  size_t body_bytes = 0, answer_bytes = 0;
  int64_t arrived = 0;   // the scheme handler was called
  int64_t read = 0;      // the whole body was in, the call handed on
  int64_t answered = 0;  // the body's answer was given (on its own thread)
  int64_t replied = 0;   // the answer was handed to the web view
};

struct ShellHooks {
  // The page script also carries the key on its entry (to show a frame is refused anyway).
  bool expose_invoke_key = false;
  // Answers the next file panel itself: a path, none for "cancel"; empty: the real panel.
  std::function<std::optional<std::optional<std::string>>()> panel_answer;
  // Window "main" finished loading a page.
  std::function<void(Shell&)> main_window_loaded;
  // True for a top document whose calls find the private scheme closed (their requests fail
  // at once), so a test page's calls take the message route.
  std::function<bool(const std::string& committed_url)> scheme_closed;
  // Each private-scheme call that was answered, on the main thread once it was.
  std::function<void(const CallTimes&)> call_timed;
};

namespace gtk {

// make_gtk_shell with the test program's hooks.
Result<std::unique_ptr<Shell>> make_gtk_shell_with_hooks(const ShellSetup& setup, ShellHooks hooks);

}  // namespace gtk
}  // namespace talvenoro::shell
