#pragma once
// The shell's intake, the same on every platform: invoke key, access rules, then the
// program's dispatcher.
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

// A call with another key is dropped unanswered; one outside the access rules is answered
// "Command {} not allowed by ACL"; a granted name the table does not hold "Command {} not
// found".
void handle_ipc_request(App& app, const std::string& invoke_key, shell::IpcRequest request,
                        const std::vector<CommandSpec>& table = command_table());

}  // namespace talvenoro
