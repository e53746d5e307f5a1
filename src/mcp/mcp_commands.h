#pragma once
// The page's three assistant-server commands, and the delivery of the page's answers.
#include <cstdint>
#include <string>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"
#include "mcp/mcp_state.h"

namespace talvenoro {

// "tools" (array), "port" (u16) → the port the server uses. Stores the tool list (with the
// server icon on every tool object) and starts the server unless one runs; port 0 takes a
// free port and answers it.
Result<Json> mcp_start(CommandCall& call);

// → null. Stops the running server, if any, without waiting for it.
Result<Json> mcp_stop(CommandCall& call);

// "id" (u64), "text", "isError" → null. Hands the page's answer to the waiting call.
Result<Json> mcp_reply(CommandCall& call);

// Sends the reply to the call waiting under id; an id that waits no longer is ignored.
void deliver_mcp_reply(Mcp& mcp, uint64_t id, std::string text, bool is_error);

}  // namespace talvenoro
