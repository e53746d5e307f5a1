#pragma once
#include <string>
#include <string_view>

namespace talvenoro {

// The shell's own origin, for pages served from the embedded assets.
inline constexpr std::string_view kLocalScheme = "talvenoro";
inline constexpr std::string_view kLocalOrigin = "talvenoro://localhost";

// The caller of one command, as the shell's intake knows it.
struct Caller {
  std::string page_url;  // the address (or origin) of the calling page
  std::string window_label;
  std::string webview_label;
};

}  // namespace talvenoro
