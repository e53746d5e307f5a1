#include "app/commands.h"

#include "clip/clip_commands.h"
#include "host/app.h"
#include "login/login.h"
#include "mcp/claude_add.h"
#include "mcp/mcp_commands.h"
#include "saves/save_commands.h"
#include "tools/tools.h"

namespace talvenoro {
namespace {

Result<Json> start_dragging(CommandCall& call) {
  call.app->shell().start_dragging(call.window);
  return Json(nullptr);
}

Result<Json> toggle_maximize(CommandCall& call) {
  call.app->shell().toggle_maximize(call.window);
  return Json(nullptr);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"tool_do", CommandKind::Async, tool_do},
      {"clip_pick", CommandKind::Async, clip_pick},
      {"clip_put", CommandKind::Async, clip_put},
      {"clip_read", CommandKind::Async, clip_read},
      {"clip_run", CommandKind::Async, clip_run},
      {"clip_stop", CommandKind::Sync, clip_stop},
      {"clip_reveal", CommandKind::Sync, clip_reveal},
      {"save_pick", CommandKind::Async, save_pick},
      {"save_write", CommandKind::Async, save_write},
      {"mcp_start", CommandKind::Sync, mcp_start},
      {"mcp_stop", CommandKind::Sync, mcp_stop},
      {"mcp_reply", CommandKind::Sync, mcp_reply},
      {"claude_add", CommandKind::Sync, claude_add},
      {"login_listen", CommandKind::Sync, login_listen},
      {"login_open", CommandKind::Sync, login_open},
      {"plugin:window|start_dragging", CommandKind::Window, start_dragging},
      {"plugin:window|toggle_maximize", CommandKind::Window, toggle_maximize},
  };
  return table;
}

}  // namespace talvenoro
