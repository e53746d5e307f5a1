#include "app/intake.h"

#include "host/app.h"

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

}  // namespace

void handle_ipc_request(App& app, const std::string& invoke_key, shell::IpcRequest request,
                        const std::vector<CommandSpec>& table) {
  if (!request.responder) return;
  if (!same_key(request.invoke_key, invoke_key)) return;  // dropped: never answered
  if (!access_allowed(app.config().access, request.command, request.caller))
    return reject(request, "Command " + request.command + " not allowed by ACL");
  if (request.payload.too_large) return reject(request, "the arguments of " + request.command + " are too large");

  CommandCall call;
  call.name = std::move(request.command);
  call.payload = std::move(request.payload);
  call.window = std::move(request.caller.window_label);
  call.webview = std::move(request.caller.webview_label);
  call.app = &app;
  call.responder = std::move(request.responder);
  if (!dispatch_command(call, table))
    answer_invoke(call, Error{"Command " + call.name + " not found"});
}

}  // namespace talvenoro
