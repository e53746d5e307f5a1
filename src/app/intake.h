#pragma once
// The shell's intake, the same on every platform: invoke key, access rules, the shell's own
// window commands, then the program's dispatcher.
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

// One of the shell's own window commands, run on the caller's window.
struct WindowCommand {
  std::string_view name;
  void (*run)(shell::Shell& shell, const std::string& window);
};

// The two window commands the page may call.
const std::vector<WindowCommand>& window_command_table();

// A call with another key is dropped unanswered; one outside the access rules is answered
// "Command {} not allowed by ACL"; a granted name without a body "Command {} not found".
void handle_ipc_request(App& app, const std::string& invoke_key, shell::IpcRequest request,
                        const std::vector<CommandSpec>& table = command_table());

}  // namespace talvenoro
