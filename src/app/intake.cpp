#include "app/intake.h"

#include "app/app.h"

namespace talvenoro {
namespace {

// Compares without an early exit, so the time taken says nothing about the key.
bool same_key(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void reject(shell::IpcRequest& request, std::string text) {
  request.responder->answer(shell::Answer{false, "", std::move(text)});
}

// The shell's window commands; true when the name was one of them.
bool window_command(App& app, shell::IpcRequest& request) {
  for (const WindowCommand& command : window_command_table()) {
    if (command.name != request.command) continue;
    command.run(app.shell(), request.caller.window_label);
    request.responder->answer(shell::Answer{true, "null", ""});
    return true;
  }
  return false;
}

}  // namespace

const std::vector<WindowCommand>& window_command_table() {
  static const std::vector<WindowCommand> table = {
      {"plugin:window|start_dragging", [](shell::Shell& s, const std::string& w) { s.start_dragging(w); }},
      {"plugin:window|toggle_maximize", [](shell::Shell& s, const std::string& w) { s.toggle_maximize(w); }},
  };
  return table;
}

void handle_ipc_request(App& app, const std::string& invoke_key, shell::IpcRequest request,
                        const std::vector<CommandSpec>& table) {
  if (!request.responder) return;
  if (!same_key(request.invoke_key, invoke_key)) return;  // dropped: never answered
  if (!access_allowed(app.config().access, request.command, request.caller))
    return reject(request, "Command " + request.command + " not allowed by ACL");
  if (request.payload.too_large) return reject(request, "the arguments of " + request.command + " are too large");
  if (window_command(app, request)) return;

  CommandCall call;
  call.name = std::move(request.command);
  call.payload = std::move(request.payload);
  call.webview = std::move(request.caller.webview_label);
  call.app = &app;
  call.responder = std::move(request.responder);
  if (!dispatch_command(call, table))
    answer_invoke(call, Error{"Command " + call.name + " not found"});
}

}  // namespace talvenoro
