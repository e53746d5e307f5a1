#include "common/json_text.h"

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <simdjson.h>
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

// True when every byte is printable ASCII other than the quotation mark and the backslash:
// the string is then its own JSON text between quotes. Blocks without early exits, so the
// compiler can check many bytes at once (base64 answers are megabytes of such bytes).
bool is_plain_ascii(std::string_view s) {
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= s.size(); i += kBlock) {
    bool bad = false;
    for (size_t k = 0; k < kBlock; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      bad |= (c < 0x20) | (c > 0x7E) | (c == '"') | (c == '\\');
    }
    if (bad) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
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
  // A NUL byte belongs to no JSON text; one reader stops at it and would take "{}\0garbage" as {}.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto rewritten = with_negative_zero_as_fraction(text)) return parse_any(*rewritten);
  return parse_any(text);
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace talvenoro
