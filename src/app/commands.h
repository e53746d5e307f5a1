#pragma once
// The program's command table: the one list of what the page can call.
#include <vector>

#include "host/dispatcher.h"

namespace talvenoro {

// The fifteen commands and the shell's two window commands: the one list the intake, the
// dispatcher and the access rules read.
const std::vector<CommandSpec>& command_table();

// Dispatches the call by the program's command table.
inline bool dispatch_command(CommandCall& call) { return dispatch_command(call, command_table()); }

}  // namespace talvenoro
