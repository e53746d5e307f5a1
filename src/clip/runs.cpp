#include "clip/runs.h"

#include "app/app.h"
#include "clip/clip_state.h"
#include "common/process.h"

namespace talvenoro {

void kill_run(const App& app, uint32_t pid) {
  SpawnOptions kill;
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

}  // namespace talvenoro
