#pragma once
// The two scripts put into the top frame of every page at an admitted origin, at document
// start. The bridge runs in a script world of its own, which no page script and no frame can
// reach: it alone holds the invoke key and alone can post on the message channel. The page's
// own world gets the invoke entry window.__TALVENORO__.invoke(command, args), which hands each
// call to the bridge as a text in a DOM event and gets the answer back the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvenoro::shell::gtk {

// The private scheme of command calls and the script-message channel they fall back to.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kMessageChannel = "talvenoro";
// The script world of the bridge; the message channel exists only in it.
inline constexpr std::string_view kBridgeWorld = "talvenoro-bridge";

// Header names shared by the bridge and the intake.
inline constexpr std::string_view kKeyHeader = "Talvenoro-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Talvenoro-Callback";
inline constexpr std::string_view kErrorHeader = "Talvenoro-Error";
inline constexpr std::string_view kStatusHeader = "Talvenoro-Invoke-Status";
// The status header's value when the answer comes by a settling script instead.
inline constexpr std::string_view kScriptedStatus = "script";
// The body's length as the bridge counts it, which sizes the intake's storage: WebKit sends
// no Content-Length.
inline constexpr std::string_view kLengthHeader = "Talvenoro-Body-Length";

// The attribute that marks window drag areas.
inline constexpr std::string_view kDragAttribute = "data-talvenoro-drag-region";

// The invoke entry for the page's own world. It holds no key; expose_key adds the key to
// the entry (test builds only, so a test can hand it to a frame that must still be refused).
// origins: the origins the access rules admit; any other document gets no entry.
std::string page_script(const std::vector<std::string>& origins, const std::string& invoke_key, bool expose_key);

// The bridge for the bridge world, carrying this launch's invoke key, and the drag regions.
std::string bridge_script(const std::vector<std::string>& origins, const std::string& invoke_key);

// The allow-list for both user scripts: "scheme://host/*" for each origin. WebKit's patterns
// hold no port, so the scripts test the exact origin themselves as well.
std::vector<std::string> script_patterns(const std::vector<std::string>& origins);

// The script, evaluated in the bridge world, that settles a call made over the message channel.
std::string settle_script(uint64_t ok_id, uint64_t error_id, bool success, const std::string& json);

// The same call's settling as a function body whose answer comes as the argument `text`: a
// large answer then crosses as a string value, with no literal to escape or to parse. With
// value, `text` is the string the answer is rather than its JSON text, so the page has
// nothing to parse either.
std::string settle_function(uint64_t ok_id, uint64_t error_id, bool success, bool value = false);

}  // namespace talvenoro::shell::gtk
