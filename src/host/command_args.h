#pragma once
// Reading a command's arguments, with the shell's argument error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

// The argument error text for a key.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Reads one argument by key as the wanted type. Supported: std::string, bool, uint64_t,
// uint16_t, std::vector<std::string>, Json (any JSON array), std::optional<std::string>, and
// std::string_view: a text without a copy, valid while the call lives (multi-megabyte chunks).
template <class T>
Result<T> command_arg(CommandCall& call, std::string_view key);

// The JSON reader's description of a value that does not fit: "integer `5`", "map", ...
std::string describe_json_value(const Json& value);

}  // namespace talvenoro
