#include "mcp/rpc.h"

#include <array>

#include "host/app.h"
#include "host/page_bridge.h"
#include "common/deadline.h"
#include "mcp/icons.h"

namespace talvenoro {
namespace {

constexpr std::array<std::string_view, 4> kRevisions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kInstructions =
    "Controls the open Talvenoro window, a creative suite with an artboard file (design) whose layers can be "
    "vector, photo, 3D, video or motion, each with its own bench: design, photo, three, video and motion. Call "
    "get_state on a bench before changing it. Changes appear live in the app and each bench has its own undo.";

constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// A member of an object, or null when the value is no object or lacks it.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string website_url(std::string_view remote_origin) {
  std::string origin(remote_origin);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

Json tools_call(App& app, const Json& id, const Json& params) {
  const Json* name_value = member(params, "name");
  std::string name = name_value != nullptr && name_value->is_string() ? name_value->get<std::string>() : "";
  Mcp& mcp = app.state<Mcp>();
  bool known;
  {
    std::lock_guard<std::mutex> hold(mcp.lock);
    known = !name.empty() && has_tool(mcp.tools, name);
  }
  if (!known) return rpc_error(id, kInvalidParams, "Unknown tool: " + name);
  const Json* arguments = member(params, "arguments");
  ToolReply reply = forward_tool_call(app, name, arguments != nullptr ? *arguments : Json(nullptr));
  Json content = Json::array({Json{{"text", reply.text}, {"type", "text"}}});
  return rpc_result(id, Json{{"content", std::move(content)}, {"isError", reply.is_error}});
}

}  // namespace

Json rpc_result(const Json& id, Json result) {
  return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

Json rpc_error(const Json& id, int code, std::string message) {
  return Json{{"error", Json{{"code", code}, {"message", std::move(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

bool has_tool(const Json& tools, std::string_view name) {
  for (const Json& tool : tools) {
    const Json* n = member(tool, "name");
    if (n != nullptr && n->is_string() && n->get_ref<const std::string&>() == name) return true;
  }
  return false;
}

Json initialize_result(const Json& params, std::string_view remote_origin) {
  std::string version(kRevisions[0]);
  const Json* asked = member(params, "protocolVersion");
  if (asked != nullptr && asked->is_string())
    for (std::string_view revision : kRevisions)
      if (asked->get_ref<const std::string&>() == revision) version = revision;
  Json server_info = {{"icons", server_icons()},
                      {"name", "talvenoro"},
                      {"title", "Talvenoro"},
                      {"version", "0.7.0"},
                      {"websiteUrl", website_url(remote_origin)}};
  return Json{{"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"instructions", kInstructions},
              {"protocolVersion", version},
              {"serverInfo", std::move(server_info)}};
}

std::optional<Json> handle_rpc_message(App& app, const Json& message) {
  const Json* id_value = member(message, "id");
  const Json id = id_value != nullptr ? *id_value : Json(nullptr);
  const Json* method = member(message, "method");
  const Json* version = member(message, "jsonrpc");
  const bool valid = method != nullptr && method->is_string() && version != nullptr && version->is_string() &&
                     version->get_ref<const std::string&>() == "2.0";
  if (!valid) {
    // An id without a method is a client's response: the server sends no requests to answer.
    if (!id.is_null() && method == nullptr) return std::nullopt;
    return rpc_error(id, kInvalidRequest, "Invalid request");
  }
  if (id.is_null()) return std::nullopt;  // a notification: nothing is done

  const std::string& name = method->get_ref<const std::string&>();
  const Json* params_value = member(message, "params");
  const Json params = params_value != nullptr && params_value->is_object() ? *params_value : Json::object();
  if (name == "ping") return rpc_result(id, Json::object());
  if (name == "initialize") return rpc_result(id, initialize_result(params, app.config().settings.remote_origin));
  if (name == "tools/list") {
    Mcp& mcp = app.state<Mcp>();
    Json tools;
    {
      std::lock_guard<std::mutex> hold(mcp.lock);
      tools = mcp.tools;
    }
    return rpc_result(id, Json{{"tools", std::move(tools)}});
  }
  if (name == "tools/call") return tools_call(app, id, params);
  return rpc_error(id, kMethodNotFound, "Method not found: " + name);
}

std::vector<BatchReply> handle_rpc_batch(App& app, const Json& messages) {
  std::vector<BatchReply> replies;
  size_t handled = 0;
  for (const Json& message : messages) {
    if (handled == kMaxBatchMessages) break;
    if (auto reply = handle_rpc_message(app, message)) replies.push_back(BatchReply{handled, std::move(*reply)});
    ++handled;
  }
  return replies;
}

std::string rpc_reply_text(const Json& reply, std::string_view id_text) {
  const Json* id = member(reply, "id");
  // Read back, a number's text gives the same value but not always the same text
  // (123456789012345678901234567890, -0, 1.50): the client matches replies by the text it sent.
  const bool as_sent = id != nullptr && (id->is_number() || id->is_string()) && !id_text.empty() &&
                       parse_json(id_text) == *id;
  if (!as_sent) return to_json_text(reply);
  std::string out = "{";
  for (const auto& [key, value] : reply.items()) {
    if (out.size() > 1) out += ',';
    out += json_string(key);
    out += ':';
    out += key == "id" ? std::string(id_text) : to_json_text(value);
  }
  return out + "}";
}

ToolReply forward_tool_call(App& app, const std::string& name, const Json& arguments) {
  Mcp& mcp = app.state<Mcp>();
  std::promise<ToolReply> channel;
  std::future<ToolReply> reply = channel.get_future();
  uint64_t call_id;
  std::chrono::milliseconds wait;
  {
    // The entry exists before the page can see the call.
    std::lock_guard<std::mutex> hold(mcp.lock);
    call_id = ++mcp.next_id;
    mcp.pending.emplace(call_id, std::move(channel));
    wait = mcp.limits.reply_wait;
  }
  Json call = {{"args", arguments}, {"id", call_id}, {"name", name}, {"t", "call"}};

  ToolReply answer{std::string(kWindowClosedText), true};
  auto window = main_window(app);
  if (window && eval_in_window(app, *window, page_hook_script(kMcpHook, call))) {
    Deadline deadline(wait);
    if (reply.wait_until(deadline.end()) == std::future_status::ready)
      answer = reply.get();
    else
      answer = ToolReply{std::string(kNoAnswerText), true};
  }

  std::lock_guard<std::mutex> hold(mcp.lock);
  mcp.pending.erase(call_id);
  return answer;
}

}  // namespace talvenoro
