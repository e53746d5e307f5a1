#pragma once
// The command dispatcher: picks a command by name, reads its arguments and answers once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "shell/shell.h"

namespace talvenoro {

class App;

// One command call, owned by the dispatcher from the moment the shell hands it over.
struct CommandCall {
  std::string name;
  shell::Payload payload;
  std::string webview;  // label of the calling web view
  App* app = nullptr;
  std::unique_ptr<shell::Responder> responder;

  // The payload parsed once: none for raw bytes or text that is no JSON.
  const Json* arguments();

 private:
  std::optional<Json> parsed_;
  bool parse_tried_ = false;
};

// A command body: reads its arguments from the call and gives the answer.
using CommandBody = Result<Json> (*)(CommandCall& call);

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  CommandBody body;  // null while the subsystem has no body yet: the name is not handled
};

// The fifteen commands: the one list the dispatcher and the access rules read.
const std::vector<CommandSpec>& command_table();

// The names of a table, in its order.
std::vector<std::string_view> command_names(const std::vector<CommandSpec>& table);

// Returns whether the name was handled; an unhandled call is left unanswered. A synchronous
// body runs and answers before this returns; an asynchronous one goes to the async run time.
bool dispatch_command(CommandCall& call, const std::vector<CommandSpec>& table = command_table());

// Answers the call once; later calls do nothing.
void answer_invoke(CommandCall& call, const Result<Json>& answer);

// Runs the body on the async run time and answers the call with its result.
void spawn_command_task(CommandCall call, CommandBody body);

}  // namespace talvenoro
