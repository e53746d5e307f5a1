#include "mcp/mcp_commands.h"

#include <mutex>

#include "host/app.h"
#include "host/command_args.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "mcp/icons.h"
#include "mcp/server.h"

namespace talvenoro {

Result<Json> mcp_start(CommandCall& call) {
  auto tools = command_arg<Json>(call, "tools");
  if (!tools) return std::move(tools).take_error();
  auto port = command_arg<uint16_t>(call, "port");
  if (!port) return std::move(port).take_error();
  Json icons = server_icons();
  App& app = *call.app;
  Mcp& mcp = app.state<Mcp>();

  unique_fd listener;
  std::shared_ptr<std::atomic<bool>> stop;
  uint16_t bound = 0;
  McpLimits limits;
  {
    std::lock_guard<std::mutex> hold(mcp.lock);
    // The new list is in place even when a server already runs or the listen fails.
    mcp.tools = add_tool_icons(*tools, icons);
    if (mcp.stop) return Json(mcp.port);
    bool in_use = false;
    auto listening = listen_loopback(*port, 128, &in_use);
    if (!listening) {
      if (in_use) return make_error("Port " + std::to_string(*port) + " is already in use");
      return std::move(listening).take_error();
    }
    // Port 0 lets the system choose: the chosen port is answered and kept, so the landing
    // page shows it and mcp_stop's wake-up reaches the listener.
    auto actual = local_port(listening->get());
    if (!actual) return std::move(actual).take_error();
    listener = std::move(*listening);
    bound = *actual;
    stop = std::make_shared<std::atomic<bool>>(false);
    mcp.stop = stop;
    mcp.port = bound;
    limits = mcp.limits;
  }
  mcp.accept_threads.fetch_add(1, std::memory_order_acq_rel);
  Status started = spawn_thread([&app, listener = std::make_shared<unique_fd>(std::move(listener)), stop, bound,
                                 limits]() mutable { mcp_accept_loop(app, std::move(*listener), stop, bound, limits); });
  if (!started) {
    // No server runs after all: leave the state as stopped rather than answering a dead port.
    mcp.accept_threads.fetch_sub(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> hold(mcp.lock);
    if (mcp.stop == stop) mcp.stop.reset();
    return std::move(started).take_error();
  }
  return Json(bound);
}

Result<Json> mcp_stop(CommandCall& call) {
  Mcp& mcp = call.app->state<Mcp>();
  std::shared_ptr<std::atomic<bool>> stop;
  uint16_t port;
  {
    std::lock_guard<std::mutex> hold(mcp.lock);
    port = mcp.port;
    stop = std::move(mcp.stop);
    mcp.stop.reset();
  }
  if (!stop) return Json(nullptr);
  stop->store(true, std::memory_order_release);
  // The accept thread blocks in accept: a connection wakes it to see the flag.
  (void)connect_loopback(port);
  return Json(nullptr);
}

Result<Json> mcp_reply(CommandCall& call) {
  auto id = command_arg<uint64_t>(call, "id");
  if (!id) return std::move(id).take_error();
  auto text = command_arg<std::string>(call, "text");
  if (!text) return std::move(text).take_error();
  auto is_error = command_arg<bool>(call, "isError");
  if (!is_error) return std::move(is_error).take_error();
  deliver_mcp_reply(call.app->state<Mcp>(), *id, std::move(*text), *is_error);
  return Json(nullptr);
}

void deliver_mcp_reply(Mcp& mcp, uint64_t id, std::string text, bool is_error) {
  std::lock_guard<std::mutex> hold(mcp.lock);
  auto it = mcp.pending.find(id);
  if (it == mcp.pending.end()) return;  // answered, timed out, or never issued
  std::promise<ToolReply> channel = std::move(it->second);
  mcp.pending.erase(it);
  channel.set_value(ToolReply{std::move(text), is_error});
}

}  // namespace talvenoro
