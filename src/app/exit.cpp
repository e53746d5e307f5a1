#include "app/exit.h"

#include <thread>

#include "host/app.h"
#include "clip/clip_state.h"
#include "tools/tools_state.h"

namespace talvenoro {

constexpr int kExitWaitRounds = 20;
constexpr std::chrono::milliseconds kExitWaitStep{50};

void exit_routine(App& app, const SleepFn& sleep) {
  stop_all_runs(app, app.state<Clip>());
  Tools& tools = app.state<Tools>();
  tools.stop.store(true, std::memory_order_relaxed);
  for (int round = 0; round < kExitWaitRounds; ++round) {
    if (!tools.busy.load(std::memory_order_acquire)) return;
    sleep(kExitWaitStep);
  }
}

void app_run_event_callback(App& app) {
  exit_routine(app, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace talvenoro
