#include "app/wiring.h"

#include <cstdio>

#include "app/commands.h"
#include "app/exit.h"
#include "app/intake.h"
#include "app/menu.h"
#include "app/setup.h"
#include "clip/clip_state.h"
#include "login/login_state.h"
#include "mcp/mcp_state.h"
#include "saves/saves.h"
#include "tools/tools_state.h"

namespace talvenoro {

StateRegistry make_app_states() {
  StateRegistry states;
  states.manage(std::make_unique<Mcp>());
  states.manage(std::make_unique<Saves>());
  states.manage(std::make_unique<Clip>());
  states.manage(std::make_unique<Tools>());
  states.manage(std::make_unique<Login>());
  return states;
}

GrantedCommands granted_commands() {
  GrantedCommands granted;
  for (const CommandSpec& spec : command_table())
    (spec.kind == CommandKind::Window ? granted.window : granted.program).push_back(spec.name);
  return granted;
}

shell::RunHandlers make_run_handlers(App& app, const std::string& invoke_key) {
  shell::RunHandlers handlers;
  handlers.on_invoke = [&app, invoke_key](shell::IpcRequest request) {
    handle_ipc_request(app, invoke_key, std::move(request));
  };
  handlers.setup = [&app]() -> Status {
    Status s = setup_app(app);
    if (!s) {
      std::fputs(("Failed to setup app: error encountered during setup hook: " + s.error() + "\n").c_str(), stderr);
      std::fflush(stderr);
    }
    return s;
  };
  handlers.on_menu = [&app](const std::string& id) { handle_menu_event(app, id); };
  handlers.on_exit = [&app] { app_run_event_callback(app); };
  return handlers;
}

}  // namespace talvenoro
