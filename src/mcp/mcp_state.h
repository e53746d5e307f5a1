#pragma once
// The assistant bridge's state: the page's tool list, the calls waiting for the page, the
// running server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json_text.h"

namespace talvenoro {

// The page's answer to one forwarded assistant call.
struct ToolReply {
  std::string text;
  bool is_error = false;
};

// The bridge's waits, as values a test can shorten.
struct McpLimits {
  std::chrono::milliseconds reply_wait{60'000};      // for the page's answer to one call
  std::chrono::milliseconds socket_timeout{20'000};  // each single read and write
};

struct Mcp {
  std::mutex lock;
  // Under the lock:
  Json tools = Json::array();
  std::map<uint64_t, std::promise<ToolReply>> pending;
  uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> stop;  // the running server's stop flag, if any
  uint64_t next_id = 0;
  McpLimits limits;
  // Outside the lock: live connections (cap 32), and accept threads not yet ended (each
  // lowers it as its last act, so a waiter knows the app is no longer used).
  std::atomic<uint32_t> active{0};
  std::atomic<uint32_t> accept_threads{0};
};

}  // namespace talvenoro
