#include "common/json_text.h"

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <simdjson.h>

#include <cstring>
#include <vector>

#include "common/hex.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#pragma GCC diagnostic pop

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

#if defined(__x86_64__)
// Whether any of the bytes is one is_plain_ascii refuses, 32 at a time.
__attribute__((target("avx2"))) bool has_unplain_avx2(const char* p, size_t n) {
  const __m256i space = _mm256_set1_epi8(0x20), del = _mm256_set1_epi8(0x7F);
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  __m256i bad = _mm256_setzero_si256();
  for (size_t i = 0; i < n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so one compare finds them and the controls.
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi8(space, v));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, del));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, quote));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi8(v, backslash));
    if ((i & 4095) == 4064 && !_mm256_testz_si256(bad, bad)) return true;
  }
  return !_mm256_testz_si256(bad, bad);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// True when every byte is printable ASCII other than the quotation mark and the backslash:
// the string is then its own JSON text between quotes (base64 answers are megabytes of such).
bool is_plain_ascii(std::string_view s) {
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) {
    i = s.size() / 32 * 32;
    if (has_unplain_avx2(s.data(), i)) return false;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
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

// Puts each lifted string back in its hole; false unless every one went back exactly once
// (a repeated key may have dropped one: the plain reader then decides).
bool fill_holes(Json& value, const std::vector<std::string_view>& strings, size_t& filled) {
  if (value.is_object() || value.is_array()) {
    for (auto& item : value)
      if (!fill_holes(item, strings, filled)) return false;
    return true;
  }
  if (!value.is_string()) return true;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() < 3 || s[0] != '\0' || s[1] != '#') return true;
  size_t n = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + static_cast<size_t>(s[i] - '0');
  }
  if (n >= strings.size()) return false;
  value = std::string(strings[n]);
  ++filled;
  return true;
}

void append_dump(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_string(std::string& out, const std::string& s) {
  if (!is_plain_ascii(s)) return append_dump(out, Json(s));
  out += '"';
  out += s;
  out += '"';
}

// nlohmann's dump, except that strings without anything to escape are copied as they are
// (its escaper goes byte by byte through a UTF-8 decoder).
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // nlohmann's objects are std::map<std::string, ...>: keys already sort by bytes.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: return append_string(out, value.get_ref<const std::string&>());
    default: return append_dump(out, value);
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  if (value.is_string()) out.reserve(value.get_ref<const std::string&>().size() + 2);
  append_json(out, value);
  return out;
}



std::optional<Json> parse_json(std::string_view text) {
  if (auto lifted = lift_long_strings(text)) {
    auto value = parse_json(lifted->rest);
    if (!value) return std::nullopt;
    size_t filled = 0;
    if (fill_holes(*value, lifted->strings, filled) && filled == lifted->strings.size()) return value;
  }
  // A NUL byte belongs to no JSON text; one reader stops at it and would take "{}\0garbage" as {}.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto rewritten = with_negative_zero_as_fraction(text)) return parse_any(*rewritten);
  return parse_any(text);
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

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
