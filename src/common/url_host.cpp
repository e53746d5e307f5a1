#include "common/url_host.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/hex.h"

namespace talvenoro::url_parts {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// ---- percent-encoding: the standard's sets; an escape already written stays as written ----

bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!set(c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int hi = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (lo < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

namespace {

// ---- hosts ----------------------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
  return std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// A name may not hold these once it is decoded: each would change where the address leads.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x20 || c == '%' || c == 0x7f;
}

// The standard's IPv6 reading: eight 16-bit pieces, "::" once, a dotted IPv4 tail allowed.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> pieces{};
  size_t piece = 0, i = 0;
  std::optional<size_t> compress;
  auto at = [&](size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && hex_digit_value(at(i)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      i -= length;
      unsigned seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (in[i] != '.' || seen >= 4) return std::nullopt;
          ++i;
        }
        if (!std::isdigit(static_cast<unsigned char>(at(i)))) return std::nullopt;
        while (std::isdigit(static_cast<unsigned char>(at(i)))) {
          const unsigned digit = static_cast<unsigned>(in[i] - '0');
          if (part == 0u) return std::nullopt;  // no leading zeros
          part = part.value_or(0) * 10 + digit;
          if (*part > 255) return std::nullopt;
          ++i;
        }
        pieces[piece] = static_cast<uint16_t>(pieces[piece] * 0x100 + *part);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

// Lower-case hex, the first longest run of two or more zero pieces as "::".
std::string serialise_ipv6(const std::array<uint16_t, 8>& pieces) {
  size_t best = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One part of an IPv4 address: decimal, 0x hex or 0-prefixed octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > 0xffffffffull) return 0x100000000ull;  // too big whatever follows
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; (dot = host.find('.', start)) != std::string_view::npos; start = dot + 1)
    parts.push_back(host.substr(start, dot - start));
  parts.push_back(host.substr(start));
  return parts;
}

// Whether the standard reads the name as an IPv4 address: its last label is a number.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); }))
    return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return make_error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return make_error("invalid IPv4 address");
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return make_error("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

// A special address's host: escapes decoded, IDNA for names (which also lower-cases them),
// numbers read as IPv4, brackets for IPv6.
Result<std::string> special_host(std::string_view raw) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || raw.size() < 2) return make_error("invalid IPv6 address");
    auto pieces = parse_ipv6(raw.substr(1, raw.size() - 2));
    if (!pieces) return make_error("invalid IPv6 address");
    return serialise_ipv6(*pieces);
  }
  const std::string decoded = percent_decode(raw);
  if (decoded.empty()) return make_error("empty host");
  if (std::any_of(decoded.begin(), decoded.end(), [](unsigned char c) { return c < 0x80 && is_forbidden_domain_byte(c); }))
    return make_error("invalid domain character");
  if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr))
    return make_error("invalid international domain name");
  std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(decoded.c_str()), g_free);
  if (!ascii) return make_error("invalid international domain name");
  std::string out = lower(ascii.get());
  if (out.empty()) return make_error("empty host");
  if (std::any_of(out.begin(), out.end(), [](unsigned char c) { return is_forbidden_domain_byte(c); }))
    return make_error("invalid domain character");
  if (ends_in_a_number(out)) return parse_ipv4(out);
  return out;
}

// Any other scheme's host is taken as written, apart from the C0 control set's escapes.
Result<std::string> opaque_host(std::string_view raw) {
  if (raw.starts_with('[')) return special_host(raw);
  if (std::any_of(raw.begin(), raw.end(), [](unsigned char c) { return is_forbidden_host_byte(c); }))
    return make_error("invalid domain character");
  return encode(raw, c0_control_set);
}

}  // namespace talvenoro::url_parts
