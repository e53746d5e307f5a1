// The end-to-end test program: the product's start-up over the GTK shell, with the shell's
// test hooks filled from the environment the test run sets.
#include <signal.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "common/environment.h"
#include "common/folders.h"
#include "common/json_text.h"
#include "common/threads.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/test_hooks.h"

namespace {

using talvenoro::Json;
namespace shell = talvenoro::shell;

// A page hook the page under test counts; the program's hooks are guarded the same way.
constexpr const char* kWorkerHook = "talvenoroClip";

// TALVENORO_E2E_PANEL: a path answers every file panel; "cancel" cancels it.
std::optional<std::optional<std::string>> panel_answer(const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  if (*answer == "cancel") return std::optional<std::string>();
  return std::optional<std::string>(*answer);
}

// TALVENORO_E2E_WORKER_HOOKS=N: once, a plain thread pushes N numbered notices to window
// "main" the way the program's worker threads do (look up, then queue to the main thread).
void push_worker_hooks(shell::Shell& shell, const std::optional<std::string>& count) {
  static std::atomic<bool> started{false};
  if (!count || started.exchange(true)) return;
  const int n = std::atoi(count->c_str());
  (void)talvenoro::spawn_thread([&shell, n] {
    for (int i = 1; i <= n; ++i) {
      bool found = false;
      for (const auto& v : shell.webviews()) found = found || v.label == "main";
      if (!found) return;
      std::string script = std::string("window.") + kWorkerHook + "&&window." + kWorkerHook + "(" +
                           talvenoro::to_json_text(Json{{"line", std::to_string(i)}, {"run", "worker"}}) + ")";
      shell.post_to_main([&shell, script] { shell.eval_script("main", script); });
    }
  });
}

// A page whose address asks for "route=messages" finds the private scheme closed, so its
// calls go over the message channel.
bool scheme_closed(const std::string& committed_url) {
  return committed_url.find("route=messages") != std::string::npos;
}

// TALVENORO_E2E_TIMING=path: each answered private-scheme call's times, one line each, and
// every gap of over 8 ms between two turns of a 5 ms main-loop timer (the loop was held).
FILE* timing_log() {
  static FILE* log = [] {
    const char* path = std::getenv("TALVENORO_E2E_TIMING");
    return path ? std::fopen(path, "w") : nullptr;
  }();
  return log;
}

void log_call(const shell::CallTimes& t) {
  std::fprintf(timing_log(), "call %s %zu %zu %lld %lld %lld %lld\n", t.command.c_str(), t.body_bytes,
               t.answer_bytes, static_cast<long long>(t.arrived), static_cast<long long>(t.read),
               static_cast<long long>(t.answered), static_cast<long long>(t.replied));
  std::fflush(timing_log());
}

gboolean loop_tick(gpointer) {
  static gint64 last = g_get_monotonic_time();
  const gint64 now = g_get_monotonic_time();
  if (now - last > 8000) {
    std::fprintf(timing_log(), "stall %lld %lld\n", static_cast<long long>(g_get_real_time()),
                 static_cast<long long>(now - last));
    std::fflush(timing_log());
  }
  last = now;
  return G_SOURCE_CONTINUE;
}

void start_loop_watch() {
  static bool started = false;
  if (timing_log() == nullptr || started) return;
  started = true;
  g_timeout_add(5, loop_tick, nullptr);
}

std::optional<std::string> value_of(const talvenoro::Environment& environment, std::string_view name) {
  auto value = environment.get(name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const talvenoro::Environment environment = talvenoro::process_environment();
  auto make_shell = [&environment](const shell::ShellSetup& setup) {
    shell::ShellHooks hooks;
    hooks.expose_invoke_key = true;
    hooks.panel_answer = [answer = value_of(environment, "TALVENORO_E2E_PANEL")] { return panel_answer(answer); };
    hooks.main_window_loaded = [count = value_of(environment, "TALVENORO_E2E_WORKER_HOOKS")](shell::Shell& shell) {
      start_loop_watch();
      push_worker_hooks(shell, count);
    };
    hooks.scheme_closed = scheme_closed;
    if (timing_log() != nullptr) hooks.call_timed = log_call;
    return shell::gtk::make_gtk_shell_with_hooks(setup, std::move(hooks));
  };
  _exit(talvenoro::run_app_with(make_shell, talvenoro::platform_programs(), environment,
                                [](const talvenoro::Folders& folders) { return folders.app_data(); }, true));
}
