#pragma once
// Pushing to the page: the lookup of window "main" and the page-hook scripts.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

// The page hooks (window.<name>), one per area that pushes to the page: the one list of them.
inline constexpr std::string_view kMenuHook = "talvenoroMenu";
inline constexpr std::string_view kToastHook = "talvenoroToast";
inline constexpr std::string_view kClipHook = "talvenoroClip";
inline constexpr std::string_view kToolHook = "talvenoroTool";
inline constexpr std::string_view kMcpHook = "talvenoroMcp";
inline constexpr std::string_view kLoginHook = "talvenoroLogin";
inline constexpr std::array<std::string_view, 6> kPageHooks = {kMenuHook, kToastHook, kClipHook,
                                                               kToolHook, kMcpHook,   kLoginHook};

// Window "main" with its one web view.
struct WebWindow {
  std::string window;
  std::string webview;
};

// Window "main", or none once it is closed. Any thread.
std::optional<WebWindow> main_window(const App& app);

// "window.H&&window.H(<json>)".
std::string page_hook_script(std::string_view hook, const Json& value);

// The same for a value already written as compact JSON text.
std::string page_hook_script_text(std::string_view hook, std::string_view json_text);

// Has the script evaluated in the window's web view, never waiting for its result: at once
// on the main thread, queued to it (in order) from any other. Reports whether it was handed
// over or queued.
bool eval_in_window(const App& app, const WebWindow& window, std::string script);

// Evaluates the hook call in window "main"; does nothing when it is gone. Reports whether
// the script was handed over or queued.
bool call_page_hook(const App& app, std::string_view hook, const Json& value);

// Shows a file panel over window "main" (or the shell's fallback carrier), begun on the main
// thread; done runs on the main thread with the user's choice. Any thread; returns at once,
// so no thread waits while the panel is open.
void begin_file_panel(const App& app, shell::FilePanel panel,
                      std::function<void(std::optional<std::string>)> done);

// The same, waiting for the choice: it holds the calling worker for as long as the panel is
// open, so commands use begin_file_panel. Call from a worker thread only, never the main one.
std::optional<std::string> ask_file_panel(const App& app, shell::FilePanel panel);

}  // namespace talvenoro
