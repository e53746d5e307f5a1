#pragma once
// The server icon: the PNG the program carries, and the icon value given to MCP clients.
#include <string_view>

#include "common/json_text.h"

namespace talvenoro {

// The 64x64 PNG served at /icon.png and /favicon.ico.
std::string_view server_icon_png();

// [{"mimeType": "image/png", "sizes": ["64x64"], "src": "data:image/png;base64,..."}], built
// afresh at each call.
Json server_icons();

// The tool list with "icons" set to a copy of icons on every element that is an object
// (replacing the page's own); other elements stay as they are.
Json add_tool_icons(const Json& tools, const Json& icons);

}  // namespace talvenoro
