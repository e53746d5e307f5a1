#include "common/json_text.h"

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <simdjson.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/hex.h"
#include "common/json_plain_ascii.h"

namespace talvenoro {
namespace {

// simdjson reads at gigabytes a second, which matters for multi-megabyte chunk arguments;
// the tree is then copied into the one JSON type the rest of the program uses.
Json from_simdjson(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (simdjson::dom::element item : items) out.push_back(from_simdjson(item));
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      // A repeated key keeps its last value, as the fallback reader does.
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) out[std::string(field.key)] = from_simdjson(field.value);
      return out;
    }
    case simdjson::dom::element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) return Json(static_cast<uint64_t>(v));
      return Json(v);
    }
    case simdjson::dom::element_type::UINT64: return Json(e.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE: return Json(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING: return Json(std::string(e.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL: return Json(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: return Json(nullptr);
  }
  return Json(nullptr);
}

// "-0" names a number, but no integer: both readers would give the integer 0, so the text is
// read with "-0.0" in its place (outside strings only). Rare, so the copy costs nothing.
std::optional<std::string> with_negative_zero_as_fraction(std::string_view text) {
  if (text.find("-0") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool in_string = false, changed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out += c;
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      const char after = i + 2 < text.size() ? text[i + 2] : ' ';
      if (after != '.' && after != 'e' && after != 'E' && !(after >= '0' && after <= '9')) {
        out += "0.0";
        ++i;
        changed = true;
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// Whether arrays and objects nest deeper than the limit anywhere in the text (brackets inside
// strings do not count). Stops at the first level too deep.
bool nests_too_deep(std::string_view text) {
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The fast reader, its nesting limit set once per thread. It counts an empty innermost array or
// object apart, so it never reads more than kMaxJsonDepth levels but refuses some texts of
// exactly that depth: those go on to the checked fallback.
simdjson::dom::parser* fast_parser() {
  thread_local simdjson::dom::parser parser;
  thread_local const bool limited =
      parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) == simdjson::SUCCESS &&
      parser.max_depth() == kMaxJsonDepth;
  return limited ? &parser : nullptr;
}

std::optional<Json> read_json(std::string_view text) {
  if (simdjson::dom::parser* parser = fast_parser()) {
    simdjson::dom::element root;
    if (parser->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) return from_simdjson(root);
  }
  // Integers past 64 bits and a leading byte-order mark are read by the fallback, which takes
  // any depth: the limit is checked before it reads.
  if (nests_too_deep(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The UTF-16 unit of a "\uXXXX" escape at i, or none.
std::optional<unsigned> unit_escape_at(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex_digit_value(text[k]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(d);
  }
  return unit;
}

// JavaScript strings may hold half a surrogate pair, which JSON.stringify writes as a lone
// escape; both readers refuse the whole text for it. Each lone one (a high unit without a low
// one right after it, or a low unit alone) becomes "\ufffd", what the page's own UTF-8 encoder
// would send. None when the text has no lone surrogate escape.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    const auto unit = unit_escape_at(text, i);
    if (!unit) {
      i += 2;  // any other escape, "\\" included: its second byte starts nothing
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = unit_escape_at(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        i += 12;  // a whole pair
        continue;
      }
    } else if (*unit < 0xDC00 || *unit > 0xDFFF) {
      i += 6;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied));
    *out += "\\ufffd";
    i += 6;
    copied = i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<Json> parse_any(std::string_view text) {
  if (auto value = read_json(text)) return value;
  if (auto repaired = with_lone_surrogates_replaced(text)) return read_json(*repaired);
  return std::nullopt;
}

// Long strings lifted out of a big argument text: the rest is read as JSON, and each long
// string, having nothing to unescape, is taken as it stands instead of being copied and
// scanned by the reader too. A chunk of a file is megabytes of base64 in a few short keys.
constexpr size_t kLiftTextBytes = 64 * 1024;
constexpr size_t kLiftStringBytes = 16 * 1024;
constexpr std::string_view kHole = "\\u0000#";  // in the rest's text: a string "\0#<n>"

struct Lifted {
  std::string rest;  // the text with each long string a hole
  std::vector<std::string_view> strings;
};

// None when there is nothing to lift or the text is not for this path (an escape or a
// non-ASCII byte in a long string, a hole's text already in it): the plain reader takes it.
std::optional<Lifted> lift_long_strings(std::string_view text) {
  if (text.size() < kLiftTextBytes) return std::nullopt;
  Lifted out;
  size_t copied = 0, at = 0;
  for (;;) {
    const size_t open = text.find('"', at);
    if (open == std::string_view::npos) break;
    // The end: the first quotation mark that is not escaped.
    size_t end = open + 1;
    for (;;) {
      const size_t quote = text.find('"', end);
      if (quote == std::string_view::npos) return std::nullopt;  // unterminated: the reader says so
      const void* escape = std::memchr(text.data() + end, '\\', quote - end);
      if (escape == nullptr) {
        end = quote;
        break;
      }
      end = static_cast<size_t>(static_cast<const char*>(escape) - text.data()) + 2;
    }
    at = end + 1;
    const std::string_view body = text.substr(open + 1, end - open - 1);
    if (body.size() < kLiftStringBytes) continue;
    size_t next = at;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) ++next;
    if (next < text.size() && text[next] == ':') continue;  // a key stays where it is
    if (!is_plain_ascii(body)) return std::nullopt;
    out.rest.append(text.substr(copied, open - copied));
    out.rest += '"';
    out.rest += kHole;
    out.rest += std::to_string(out.strings.size());
    out.rest += '"';
    out.strings.push_back(body);
    copied = at;
  }
  if (out.strings.empty()) return std::nullopt;
  out.rest.append(text.substr(copied));
  // Every hole must be ours.
  size_t holes = 0;
  for (size_t p = out.rest.find(kHole); p != std::string::npos; p = out.rest.find(kHole, p + 1)) ++holes;
  if (holes != out.strings.size()) return std::nullopt;
  return out;
}

// The index a placeholder string names, or none for any other string.
std::optional<size_t> hole_index(const std::string& s) {
  if (s.size() < 3 || s[0] != '\0' || s[1] != '#') return std::nullopt;
  size_t n = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9' || n > (SIZE_MAX - 9) / 10) return SIZE_MAX;  // names no hole
    n = n * 10 + static_cast<size_t>(s[i] - '0');
  }
  return n;
}

// True when every lifted string has exactly one hole in the value and no other string looks
// like one (a repeated key may have dropped one, an escaped text may imitate one: the plain
// reader then decides).
bool holes_are_exact(const Json& value, std::vector<bool>& seen) {
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value)
      if (!holes_are_exact(item, seen)) return false;
    return true;
  }
  if (!value.is_string()) return true;
  auto n = hole_index(value.get_ref<const std::string&>());
  if (!n) return true;
  if (*n >= seen.size() || seen[*n]) return false;
  seen[*n] = true;
  return true;
}

std::optional<Json> parse_plain(std::string_view text) {
  // A NUL byte belongs to no JSON text; one reader stops at it and would take "{}\0garbage" as {}.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto rewritten = with_negative_zero_as_fraction(text)) return parse_any(*rewritten);
  return parse_any(text);
}

}  // namespace

std::optional<JsonKeepingText> parse_json_keeping_text(std::string_view text) {
  if (auto lifted = lift_long_strings(text)) {
    auto value = parse_plain(lifted->rest);
    if (!value) return std::nullopt;
    std::vector<bool> seen(lifted->strings.size(), false);
    if (holes_are_exact(*value, seen) && std::find(seen.begin(), seen.end(), false) == seen.end())
      return JsonKeepingText{std::move(*value), std::move(lifted->strings)};
  }
  auto value = parse_plain(text);
  if (!value) return std::nullopt;
  return JsonKeepingText{std::move(*value), {}};
}

std::optional<std::string_view> kept_string(const JsonKeepingText& read, const Json& value) {
  if (read.strings.empty() || !value.is_string()) return std::nullopt;
  auto n = hole_index(value.get_ref<const std::string&>());
  if (!n || *n >= read.strings.size()) return std::nullopt;
  return read.strings[*n];
}

void fill_kept_strings(Json& value, const std::vector<std::string_view>& strings) {
  if (strings.empty()) return;
  if (value.is_object() || value.is_array()) {
    for (auto& item : value) fill_kept_strings(item, strings);
    return;
  }
  if (!value.is_string()) return;
  auto n = hole_index(value.get_ref<const std::string&>());
  if (n && *n < strings.size()) value = std::string(strings[*n]);
}

std::optional<Json> parse_json(std::string_view text) {
  auto read = parse_json_keeping_text(text);
  if (!read) return std::nullopt;
  fill_kept_strings(read->value, read->strings);
  return std::move(read->value);
}

}  // namespace talvenoro
