#include "host/page_bridge.h"

#include <future>

#include "host/app.h"

namespace talvenoro {

std::optional<WebWindow> main_window(const App& app) {
  const auto views = app.shell().webviews();
  const shell::WebViewInfo* main = nullptr;
  for (const auto& v : views)
    if (v.label == "main") main = &v;
  if (main == nullptr) return std::nullopt;
  // A window that also holds a web view labelled otherwise is not a plain "main" window.
  for (const auto& v : views)
    if (v.window_label == main->window_label && v.label != main->window_label) return std::nullopt;
  return WebWindow{main->window_label, main->label};
}

std::string page_hook_script(std::string_view hook, const Json& value) {
  return page_hook_script_text(hook, to_json_text(value));
}

std::string page_hook_script_text(std::string_view hook, std::string_view json_text) {
  std::string h(hook);
  return "window." + h + "&&window." + h + "(" + std::string(json_text) + ")";
}

bool eval_in_window(const App& app, const WebWindow& window, std::string script) {
  shell::Shell& shell = app.shell();
  if (shell.is_main_thread()) return shell.eval_script(window.webview, script);
  shell.post_to_main([&shell, webview = window.webview, script = std::move(script)] {
    shell.eval_script(webview, script);
  });
  return true;
}

bool call_page_hook(const App& app, std::string_view hook, const Json& value) {
  auto window = main_window(app);
  if (!window) return false;
  return eval_in_window(app, *window, page_hook_script(hook, value));
}

void begin_file_panel(const App& app, shell::FilePanel panel,
                      std::function<void(std::optional<std::string>)> done) {
  shell::Shell& shell = app.shell();
  shell.post_to_main([&app, &shell, panel = std::move(panel), done = std::move(done)]() mutable {
    if (auto window = main_window(app)) panel.parent = window->window;
    shell.show_file_panel(std::move(panel), std::move(done));
  });
}

std::optional<std::string> ask_file_panel(const App& app, shell::FilePanel panel) {
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  begin_file_panel(app, std::move(panel),
                   [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
  return answer.get();
}

}  // namespace talvenoro
