#pragma once
#include <functional>
#include <memory>

#include "app/programs.h"
#include "common/result.h"
#include "shell/shell.h"

namespace talvenoro {

using ShellFactory = std::function<Result<std::unique_ptr<shell::Shell>>(const shell::ShellSetup&)>;

// Assembles and runs the application. Start-up failures return 101 with the reason on
// standard error; after the loop ends the process ends too, unless end_process is false.
int run_app_with(const ShellFactory& make_shell, ProgramTable programs, bool end_process);

}  // namespace talvenoro
