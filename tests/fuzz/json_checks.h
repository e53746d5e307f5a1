#pragma once
// What must hold of every value the JSON reader gave for a text, shared by the fuzzers.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace talvenoro::fuzz {

// The deepest nesting of arrays and objects in a value, counted without recursion.
inline size_t json_nesting(const Json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const Json*, size_t>> open = {{&value, 0}};
  while (!open.empty()) {
    auto [v, depth] = open.back();
    open.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& item : *v) open.emplace_back(&item, depth + 1);
  }
  return deepest;
}

// The nesting limit holds, and the source texts of members and elements read back as the
// values the reader gave.
inline void check_read_value(std::string_view text, const Json& value) {
  if (json_nesting(value) > kMaxJsonDepth) std::abort();

  if (value.is_object()) {
    for (std::string_view key : {std::string_view("id"), std::string_view("method")}) {
      auto member = json_member_text(text, key);
      auto it = value.find(key);
      if (member.has_value() != (it != value.end())) std::abort();
      if (member && parse_json(*member) != *it) std::abort();
    }
  } else if (value.is_array()) {
    auto elements = json_element_texts(text);
    if (elements.size() != value.size()) std::abort();
    for (size_t i = 0; i < elements.size(); ++i)
      if (parse_json(elements[i]) != value[i]) std::abort();
  }
}

}  // namespace talvenoro::fuzz
