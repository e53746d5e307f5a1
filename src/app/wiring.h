#pragma once
// Where the subsystems meet the spine: the state objects, the names the access rules grant,
// and the run loop's handlers. The one file that knows every subsystem.
#include <string>

#include "host/app.h"
#include "config/app_config.h"
#include "shell/shell.h"

namespace talvenoro {

// The five state objects in their start values, registered in their fixed order.
StateRegistry make_app_states();

// The command table's names: the program's commands and the shell's window commands.
GrantedCommands granted_commands();

// The dispatcher, the set-up hook, the menu events and the exit routine, for one app.
shell::RunHandlers make_run_handlers(App& app, const std::string& invoke_key);

}  // namespace talvenoro
