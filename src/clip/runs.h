#pragma once
// Engine runs: the output relay each one gets, and stopping them.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "common/process.h"

namespace talvenoro {

class App;

// Sends the value to the page as window.talvenoroClip(<json>); dropped when window "main"
// is gone. Never waits.
void notify_clip(const App& app, const Json& value);

// The body of a run's relay thread: feeds input (or nothing) to the engine and closes its
// standard input, sends each output line as {"line","run"}, takes the run out of
// Clip.running, reaps the engine and sends {"done":true,"run"}.
void relay_run_output(App& app, Child engine, const std::string& run, const std::optional<std::string>& input);

// SIGTERM to one engine through the kill program, waited for; failures are ignored.
void kill_run(const App& app, uint32_t pid);

}  // namespace talvenoro
