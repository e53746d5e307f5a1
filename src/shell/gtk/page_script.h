#pragma once
// The script put into the top frame of every page at document start: the invoke entry
// window.__TALVENORO__.invoke(command, args) and the drag regions.
#include <cstdint>
#include <string>
#include <string_view>

namespace talvenoro::shell::gtk {

// The private scheme of command calls and the script-message channel they fall back to.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kMessageChannel = "talvenoro";

// Header names shared by the page script and the intake.
inline constexpr std::string_view kKeyHeader = "Talvenoro-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Talvenoro-Callback";
inline constexpr std::string_view kErrorHeader = "Talvenoro-Error";
inline constexpr std::string_view kStatusHeader = "Talvenoro-Invoke-Status";

// The attribute that marks window drag areas.
inline constexpr std::string_view kDragAttribute = "data-talvenoro-drag-region";

// The page script carrying this launch's invoke key; expose_key adds the key to the entry
// (test builds only, so a test page can hand it to a frame that must still be refused).
std::string page_script(const std::string& invoke_key, bool expose_key);

// The script that settles a call made over the message channel.
std::string settle_script(uint64_t ok_id, uint64_t error_id, bool success, const std::string& json);

}  // namespace talvenoro::shell::gtk
