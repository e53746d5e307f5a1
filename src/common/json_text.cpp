#include "common/json_text.h"

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <simdjson.h>

#include <cstring>
#include <vector>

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

std::optional<Json> parse_any(std::string_view text) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) return from_simdjson(root);
  // Integers past 64 bits and a leading byte-order mark are read by the fallback.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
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

}  // namespace talvenoro
