#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talvenoro {

// The listener's waits; tests shorten them, the product keeps these.
struct LoginLimits {
  std::chrono::milliseconds lifetime{600'000};   // a listener ends this long after it started
  std::chrono::milliseconds idle_poll{150};      // nothing to accept: look again after this
  std::chrono::milliseconds error_poll{500};     // accept failed: look again after this
  std::chrono::milliseconds io_timeout{5'000};   // each blocking read or write on a connection
  size_t thread_stack = 2 * 1024 * 1024;          // the listener thread's stack
};

// Each login_listen raises the generation; a listener ends once it differs from its own.
struct Login {
  std::atomic<uint64_t> generation{0};
  // Listener threads still running; each lowers it as its very last step, after its port
  // has closed, so whoever sees 0 knows no listener touches the app any more.
  std::atomic<unsigned> listening{0};
  // Read by login_listen on the main thread and copied into each new listener.
  LoginLimits limits;
};

}  // namespace talvenoro
