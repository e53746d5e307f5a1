#pragma once
// The process environment as a value: read once at start and handed down, so nothing below
// the start reads or changes the process's own (tests hand in theirs).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvenoro {

struct Environment {
  std::vector<std::string> entries;  // "NAME=value", in the order given

  // The value of the first entry of that name; none when there is none.
  std::optional<std::string_view> get(std::string_view name) const;
  // A copy with name set to value (in place of any entry of that name) / without it.
  Environment with(std::string_view name, std::string_view value) const;
  Environment without(std::string_view name) const;
};

// This process's environment now. Only the program's start (and tests) call it.
Environment process_environment();

}  // namespace talvenoro
