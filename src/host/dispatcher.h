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
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  App* app = nullptr;
  std::unique_ptr<shell::Responder> responder;

  // The payload's member named key, read once: none when absent, or for raw bytes or a text
  // that is no JSON object. When the member is one of a large text's long strings and `text`
  // is given, *text gets that string's text as it stands in the payload and the value is a
  // placeholder; otherwise any such string inside it is copied in first.
  const Json* argument(std::string_view key, std::optional<std::string_view>* text = nullptr);

 private:
  std::optional<JsonKeepingText> parsed_;
  bool parse_tried_ = false;
};

// A command body: reads its arguments from the call and gives the answer.
using CommandBody = Result<Json> (*)(CommandCall& call);

// Sync runs in the dispatcher on the thread that delivers the call, Async on the async run
// time; Window is one of the shell's own window commands, run at once on the caller's window
// and granted by the access rules without a permission of its own.
enum class CommandKind { Sync, Async, Window };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

// The names of a table, in its order.
std::vector<std::string_view> command_names(const std::vector<CommandSpec>& table);

// Returns whether the name was handled; an unhandled call is left unanswered. A synchronous
// body runs and answers before this returns; an asynchronous one goes to the async run time.
bool dispatch_command(CommandCall& call, const std::vector<CommandSpec>& table);

// Answers the call once; later calls do nothing.
void answer_invoke(CommandCall& call, Result<Json> answer);

// Runs the body on the async run time and answers the call with its result.
void spawn_command_task(CommandCall call, CommandBody body);

}  // namespace talvenoro
