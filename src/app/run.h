#pragma once
#include <functional>
#include <memory>
#include <string_view>

#include "app/instance.h"
#include "common/environment.h"
#include "common/folders.h"
#include "host/programs.h"
#include "common/result.h"
#include "shell/shell.h"

namespace talvenoro {

using ShellFactory = std::function<Result<std::unique_ptr<shell::Shell>>(const shell::ShellSetup&)>;

// The folder one instance claims, from the user's folders: the app data folder for the
// program; an error runs without the one-instance guard.
using InstanceFolder = std::function<Result<fs::path>(const Folders& folders)>;

// Assembles and runs the application in the environment the process started with (read
// once by the caller; the home folder is found in it). Start-up failures return 101 with the reason on
// standard error. When another instance already runs, it is asked to bring its window to
// the front and this one returns 0 before it builds or writes anything. After the loop ends
// the process ends too, unless end_process is false.
int run_app_with(const ShellFactory& make_shell, ProgramTable programs, Environment environment,
                 const InstanceFolder& instance_folder, bool end_process, InstanceLimits instance_limits = {});

}  // namespace talvenoro
