#pragma once
#include <chrono>
#include <functional>

namespace talvenoro {

class App;

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The final exit event: stop every engine run, ask the tool-pack download to stop, then
// wait for it at most 20 rounds of 50 ms.
void exit_routine(App& app, const SleepFn& sleep);

// The run loop's exit handler: the exit routine with real sleeps.
void app_run_event_callback(App& app);

}  // namespace talvenoro
