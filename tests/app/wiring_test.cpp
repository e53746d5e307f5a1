#include "app/wiring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands.h"

namespace talvenoro {
namespace {

std::set<std::string> as_set(const std::vector<std::string_view>& names) { return {names.begin(), names.end()}; }

// The table's names: the program's own commands, or the shell's window commands.
std::set<std::string> names_where(bool window) {
  std::set<std::string> names;
  for (const CommandSpec& spec : command_table())
    if ((spec.kind == CommandKind::Window) == window) names.insert(std::string(spec.name));
  return names;
}

TEST(CommandList, TheAccessRulesGrantExactlyTheTablesNames) {
  const AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  std::set<std::string> granted;
  for (const auto& [name, rules] : config.access) granted.insert(name);

  EXPECT_EQ(granted, as_set(command_names(command_table())));

  // Every program command has its two permissions, and nothing else has any.
  std::set<std::string> permitted;
  for (const Permission& p : config.permissions) permitted.insert(p.command);
  EXPECT_EQ(permitted, names_where(false));
}

TEST(CommandList, HoldsTheFifteenCommandsOnceEachWithTheirKinds) {
  const std::set<std::string> sync = {"clip_stop", "clip_reveal", "mcp_start", "mcp_stop",
                                      "mcp_reply", "claude_add",  "login_listen", "login_open"};
  const std::set<std::string> async = {"tool_do", "clip_pick", "clip_put", "clip_read",
                                       "clip_run", "save_pick", "save_write"};
  std::set<std::string> seen;
  for (const CommandSpec& spec : command_table()) {
    const std::string name(spec.name);
    EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    if (spec.kind == CommandKind::Window) continue;
    EXPECT_EQ(spec.kind, sync.count(name) ? CommandKind::Sync : CommandKind::Async) << name;
    EXPECT_TRUE(sync.count(name) || async.count(name)) << name << " is not one of the fifteen";
  }
  EXPECT_EQ(seen.size() - names_where(true).size(), 15u);
}

TEST(CommandList, WindowCommandsAreTheTwoOfTheShell) {
  EXPECT_EQ(names_where(true), (std::set<std::string>{"plugin:window|start_dragging", "plugin:window|toggle_maximize"}));
}

}  // namespace
}  // namespace talvenoro
