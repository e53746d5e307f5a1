#include "shell/gtk/test_seams.h"

#ifdef TALVENORO_E2E
#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/json_text.h"
#include "shell/gtk/gtk_shell.h"
#endif

namespace talvenoro::shell::gtk {

#ifdef TALVENORO_E2E

namespace {
// A page hook the page under test counts; the program's hooks are guarded the same way.
constexpr const char* kWorkerHook = "talvenoroClip";
std::atomic<bool> worker_started{false};
}  // namespace

bool expose_invoke_key() { return true; }

std::optional<std::optional<std::string>> scripted_panel_answer() {
  const char* answer = std::getenv("TALVENORO_E2E_PANEL");
  if (answer == nullptr) return std::nullopt;
  if (std::string(answer) == "cancel") return std::optional<std::string>();
  return std::optional<std::string>(answer);
}

// TALVENORO_E2E_WORKER_HOOKS=N: once, a plain thread pushes N numbered notices to window
// "main" the way the program's worker threads do (look up, then queue to the main thread).
void main_window_loaded(GtkShell& shell) {
  const char* count = std::getenv("TALVENORO_E2E_WORKER_HOOKS");
  if (count == nullptr || worker_started.exchange(true)) return;
  const int n = std::atoi(count);
  std::thread([&shell, n] {
    for (int i = 1; i <= n; ++i) {
      bool found = false;
      for (const auto& v : shell.webviews()) found = found || v.label == "main";
      if (!found) return;
      std::string script = std::string("window.") + kWorkerHook + "&&window." + kWorkerHook + "(" +
                           to_json_text(Json{{"line", std::to_string(i)}, {"run", "worker"}}) + ")";
      shell.post_to_main([&shell, script] { shell.eval_script("main", script); });
    }
  }).detach();
}

#else

bool expose_invoke_key() { return false; }
std::optional<std::optional<std::string>> scripted_panel_answer() { return std::nullopt; }
void main_window_loaded(GtkShell&) {}

#endif

}  // namespace talvenoro::shell::gtk
