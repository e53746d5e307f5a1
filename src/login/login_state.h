#pragma once
#include <atomic>
#include <cstdint>

namespace talvenoro {

// Each login_listen raises the generation; a listener ends once it differs from its own.
struct Login {
  std::atomic<uint64_t> generation{0};
};

}  // namespace talvenoro
