#pragma once
#include <cstdint>

namespace talvenoro {

class App;

// SIGTERM to one engine through the kill program, waited for; failures are ignored.
void kill_run(const App& app, uint32_t pid);

}  // namespace talvenoro
