#include "common/json_text.h"

namespace talvenoro {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && is_json_space(t[i])) ++i;
  return i;
}

// One past the closing quote of the string literal that opens at i; kNone when unterminated.
size_t string_end(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return kNone;
}

// One past the value that starts at i; kNone when there is none. Iterative: any depth.
size_t value_end(std::string_view t, size_t i) {
  if (i >= t.size()) return kNone;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '[' || t[i] == '{') {
    size_t depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        if (i == kNone) return kNone;
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return kNone;
  }
  size_t j = i;
  while (j < t.size() && !is_json_space(t[j]) && t[j] != ',' && t[j] != ']' && t[j] != '}' && t[j] != ':') ++j;
  return j == i ? kNone : j;
}

// Calls visit(key literal, value text) for each member of the object, or visit("", element
// text) for each element of the array, that the text is; false when it is neither.
template <class Visit>
bool for_each_item(std::string_view t, char open, Visit visit) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  size_t i = t.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  i = skip_space(t, i);
  if (i >= t.size() || t[i] != open) return false;
  const char close = open == '{' ? '}' : ']';
  i = skip_space(t, i + 1);
  if (i < t.size() && t[i] == close) return true;
  while (i < t.size()) {
    std::string_view key;
    if (open == '{') {
      const size_t key_end = t[i] == '"' ? string_end(t, i) : kNone;
      if (key_end == kNone) return false;
      key = t.substr(i, key_end - i);
      i = skip_space(t, key_end);
      if (i >= t.size() || t[i] != ':') return false;
      i = skip_space(t, i + 1);
    }
    const size_t end = value_end(t, i);
    if (end == kNone) return false;
    visit(key, t.substr(i, end - i));
    i = skip_space(t, end);
    if (i >= t.size()) return false;
    if (t[i] == close) return true;
    if (t[i] != ',') return false;
    i = skip_space(t, i + 1);
  }
  return false;
}

// Whether a key's literal (quotes included) names the key.
bool key_is(std::string_view literal, std::string_view key) {
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  if (inside.find('\\') == std::string_view::npos) return inside == key;
  auto decoded = parse_json(literal);
  return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  const bool read = for_each_item(text, '{', [&](std::string_view name, std::string_view value) {
    if (key_is(name, key)) found = value;
  });
  return read ? found : std::nullopt;
}

std::vector<std::string_view> json_element_texts(std::string_view text) {
  std::vector<std::string_view> out;
  const bool read = for_each_item(text, '[', [&](std::string_view, std::string_view value) { out.push_back(value); });
  if (!read) out.clear();
  return out;
}

}  // namespace talvenoro
