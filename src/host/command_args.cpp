#include "host/command_args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/utf8.h"

namespace talvenoro {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

namespace {

// A float as the JSON reader prints it: the shortest round-trip digits written out without
// an exponent (so 2^64 reads 18446744073709552000), and a whole number keeps ".0".
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // "-1.5e+00"
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  int point = exponent + 1;
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// A text as the JSON reader quotes it: quotes, backslashes and controls escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char32_t c : utf8_decode(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char hex[16];
          auto r = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
          out += "\\u{" + std::string(hex, r.ptr) + "}";
        } else {
          utf8_append(out, c);
        }
    }
  }
  return out + "\"";
}

std::string mismatch(const char* kind, const Json& v, const char* wanted) {
  return std::string("invalid ") + kind + ": " + describe_json_value(v) + ", expected " + wanted;
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return make_error(mismatch("type", v, "a string"));
  return v.get<std::string>();
}

Result<uint64_t> read_unsigned(const Json& v, uint64_t max, const char* wanted) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return make_error(mismatch("value", v, wanted));
    return n;
  }
  if (v.is_number_integer()) return make_error(mismatch("value", v, wanted));  // negative
  return make_error(mismatch("type", v, wanted));
}

// The member for the key, a null pointer when absent, or the call's argument error. With
// text, a long string may come as its text in the payload instead (see CommandCall::argument).
Result<const Json*> member(CommandCall& call, std::string_view key, std::optional<std::string_view>* text = nullptr) {
  if (call.payload.is_bytes)
    return make_error(argument_error(call.name, key,
                                     "command " + call.name + " expected a value for key " +
                                         std::string(key) + " but the IPC call used a bytes payload"));
  return call.argument(key, text);
}

Error missing(CommandCall& call, std::string_view key) {
  return Error{argument_error(call.name, key,
                              "command " + call.name + " missing required key " + std::string(key))};
}

template <class T, class Reader>
Result<T> required(CommandCall& call, std::string_view key, Reader read) {
  auto m = member(call, key);
  if (!m) return std::move(m).take_error();
  if (*m == nullptr) return missing(call, key);
  Result<T> value = read(**m);
  if (!value) return Error{argument_error(call.name, key, value.error())};
  return value;
}

}  // namespace

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(v.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

template <>
Result<std::string> command_arg<std::string>(CommandCall& call, std::string_view key) {
  return required<std::string>(call, key, read_string);
}

template <>
Result<std::string_view> command_arg<std::string_view>(CommandCall& call, std::string_view key) {
  // A chunk's megabytes of base64 are read where they stand in the payload.
  std::optional<std::string_view> text;
  auto m = member(call, key, &text);
  if (!m) return std::move(m).take_error();
  if (*m == nullptr) return missing(call, key);
  if (text) return *text;
  if (!(*m)->is_string()) return Error{argument_error(call.name, key, mismatch("type", **m, "a string"))};
  return std::string_view((*m)->get_ref<const std::string&>());
}

template <>
Result<bool> command_arg<bool>(CommandCall& call, std::string_view key) {
  return required<bool>(call, key, [](const Json& v) -> Result<bool> {
    if (!v.is_boolean()) return make_error(mismatch("type", v, "a boolean"));
    return v.get<bool>();
  });
}

template <>
Result<uint64_t> command_arg<uint64_t>(CommandCall& call, std::string_view key) {
  return required<uint64_t>(call, key, [](const Json& v) {
    return read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64");
  });
}

template <>
Result<uint16_t> command_arg<uint16_t>(CommandCall& call, std::string_view key) {
  return required<uint16_t>(call, key, [](const Json& v) -> Result<uint16_t> {
    auto n = read_unsigned(v, std::numeric_limits<uint16_t>::max(), "u16");
    if (!n) return std::move(n).take_error();
    return static_cast<uint16_t>(*n);
  });
}

template <>
Result<std::vector<std::string>> command_arg<std::vector<std::string>>(CommandCall& call,
                                                                       std::string_view key) {
  return required<std::vector<std::string>>(call, key, [](const Json& v) -> Result<std::vector<std::string>> {
    if (!v.is_array()) return make_error(mismatch("type", v, "a sequence"));
    std::vector<std::string> out;
    for (const Json& item : v) {
      auto s = read_string(item);
      if (!s) return std::move(s).take_error();
      out.push_back(std::move(s.value()));
    }
    return out;
  });
}

template <>
Result<Json> command_arg<Json>(CommandCall& call, std::string_view key) {
  return required<Json>(call, key, [](const Json& v) -> Result<Json> {
    if (!v.is_array()) return make_error(mismatch("type", v, "a sequence"));
    return v;
  });
}

template <>
Result<std::optional<std::string>> command_arg<std::optional<std::string>>(CommandCall& call,
                                                                           std::string_view key) {
  auto m = member(call, key);
  if (!m) return std::move(m).take_error();
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>();
  auto s = read_string(**m);
  if (!s) return Error{argument_error(call.name, key, s.error())};
  return std::optional<std::string>(std::move(s.value()));
}

}  // namespace talvenoro
