#pragma once
// The assistant server's accept loop and the handling of one connection.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/unique_fd.h"
#include "mcp/mcp_state.h"

namespace talvenoro {

class App;

inline constexpr uint32_t kMaxConnections = 32;

// Accepts until the stop flag is seen after an accept; then closes the listener and ends.
// Each connection is served on a thread of its own, at most 32 at a time.
void mcp_accept_loop(App& app, unique_fd listener, std::shared_ptr<std::atomic<bool>> stop, uint16_t port,
                     McpLimits limits);

// Reads one request, answers it at most once and closes the connection. port is the one
// the landing page names.
void serve_mcp_connection(App& app, unique_fd connection, uint16_t port, McpLimits limits);

}  // namespace talvenoro
