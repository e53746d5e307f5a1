#include "clip/runs.h"

#include <mutex>

#include "host/app.h"
#include "host/command_args.h"
#include "clip/clip_commands.h"
#include "clip/clip_state.h"

namespace talvenoro {

void kill_run(const App& app, uint32_t pid) {
  SpawnOptions kill;
  kill.inherit = &app.environment();
  kill.program = app.programs().kill;
  kill.args = {"-TERM", std::to_string(pid)};
  auto child = spawn_process(kill);
  if (child) (void)child->wait();
}

void stop_all_runs(App& app, Clip& clip) {
  std::lock_guard hold(clip.lock);
  auto running = std::move(clip.running);
  clip.running.clear();
  for (const auto& [run, pid] : running) kill_run(app, pid);
}

Result<Json> clip_stop(CommandCall& call) {
  auto run = command_arg<std::string>(call, "run");
  if (!run) return std::move(run).take_error();
  const App& app = *call.app;
  Clip& clip = app.state<Clip>();
  // The lock stays held through each kill, so no listed pid can be reaped and reused meanwhile.
  std::lock_guard hold(clip.lock);
  for (const auto& [id, pid] : clip.running)
    if (run->empty() || *run == id) kill_run(app, pid);
  return Json(nullptr);
}

}  // namespace talvenoro
