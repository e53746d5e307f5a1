#pragma once
// Files compiled into the program (generated from the source tree at build time).
#include <cstddef>
#include <string_view>

namespace talvenoro::embedded {

extern const unsigned char index_html[];
extern const std::size_t index_html_size;
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
extern const unsigned char claude_bundle[];  // Talvenoro.mcpb
extern const std::size_t claude_bundle_size;

inline std::string_view bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace talvenoro::embedded
