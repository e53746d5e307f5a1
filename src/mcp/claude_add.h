#pragma once
// Registering the app with the Claude desktop application: the carried bundle is written to
// the app cache folder and handed to that application to install.
#include <string_view>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

// The bundle's file name in the app cache folder.
inline constexpr std::string_view kClaudeBundleName = "Talvenoro.mcpb";

// The bundle's bytes as carried by the program.
std::string_view claude_bundle();

// No arguments → null once the assistant application has taken the bundle; "Claude is not
// installed on this Mac" when it cannot; the system's text when a file or the opener fails.
Result<Json> claude_add(CommandCall& call);

}  // namespace talvenoro
