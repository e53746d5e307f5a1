#pragma once
// The MCP layer of the assistant server: JSON-RPC 2.0 messages classified and answered, and
// tool calls forwarded to the page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "mcp/mcp_state.h"

namespace talvenoro {

class App;

inline constexpr size_t kMaxBatchMessages = 64;

inline constexpr std::string_view kWindowClosedText = "error: The Talvenoro window is closed";
inline constexpr std::string_view kNoAnswerText = "error: Talvenoro did not answer within 60 seconds";

Json rpc_result(const Json& id, Json result);
Json rpc_error(const Json& id, int code, std::string message);

// The reply object for one message, or none when it gets no answer (a notification, a
// client's response).
std::optional<Json> handle_rpc_message(App& app, const Json& message);

// One reply of a batch and the index of the message it answers.
struct BatchReply {
  size_t message;
  Json reply;
};

// The replies to the first 64 messages, one after another, in message order.
std::vector<BatchReply> handle_rpc_batch(App& app, const Json& messages);

// A reply object as JSON text, its "id" written as id_text (the request's id as it was sent)
// when that reads as the same number or string; otherwise as the reply's own id.
std::string rpc_reply_text(const Json& reply, std::string_view id_text);

// Some element of the list is an object whose "name" is the string name.
bool has_tool(const Json& tools, std::string_view name);

// The "initialize" result for the request's params; the web site is the remote origin.
Json initialize_result(const Json& params, std::string_view remote_origin);

// Hands the call to the page through window.talvenoroMcp and waits for its mcp_reply, up to
// the reply limit. Blocks the calling thread; never call it on the main thread.
ToolReply forward_tool_call(App& app, const std::string& name, const Json& arguments);

}  // namespace talvenoro
