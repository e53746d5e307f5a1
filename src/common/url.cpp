#include "common/url.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/hex.h"

namespace talvenoro {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The schemes whose addresses always carry a host, where "\" counts as "/".
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Outer C0 controls and spaces go, and tabs and line breaks anywhere, as browsers do.
std::string strip_input(std::string_view text) {
  auto outer = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && outer(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && outer(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// ---- percent-encoding: the standard's sets; an escape already written stays as written ----

using EncodeSet = bool (*)(unsigned char);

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

// ---- the other parts ----------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path as the standard reads it: dot segments (also escaped ones) resolved, the path
// set escaped, every other escape kept exactly as written.
std::string read_path(std::string_view text, bool special) {
  std::vector<std::string> segments;
  if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\'))) text.remove_prefix(1);
  for (;;) {
    size_t end = 0;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const std::string_view segment = text.substr(0, end);
    const bool last = end == text.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, path_set));
    }
    if (last) break;
    text.remove_prefix(end + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

// Splits "rest#fragment" and "rest?query" off the end; what is left is before both.
void take_query_and_fragment(std::string_view& rest, Url& url, bool special) {
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), fragment_set);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = encode(rest.substr(q + 1), special ? special_query_set : query_set);
    rest = rest.substr(0, q);
  }
}

Result<std::optional<unsigned>> read_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return std::optional<unsigned>();
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return make_error("invalid port number");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return make_error("invalid port number");
  }
  if (default_port(scheme) == value) return std::optional<unsigned>();
  return std::optional<unsigned>(value);
}

// "user:password@host:port" into the URL.
Status read_authority(std::string_view authority, Url& url, bool special) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return make_error("empty host");
  }
  // The port begins at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) {
    if (special) return make_error("empty host");
    if (colon != std::string_view::npos || !url.username.empty() || !url.password.empty())
      return make_error("empty host");
  }
  auto parsed = special ? special_host(host) : host.empty() ? Result<std::string>(std::string()) : opaque_host(host);
  if (!parsed) return std::move(parsed).take_error();
  url.host = std::move(*parsed);
  if (colon != std::string_view::npos) {
    auto port = read_port(authority.substr(colon + 1), url.scheme);
    if (!port) return std::move(port).take_error();
    url.port = *port;
  }
  return ok_status();
}

Status read_file_host(std::string_view raw, Url& url) {
  if (raw.empty()) return ok_status();
  auto host = special_host(raw);
  if (!host) return std::move(host).take_error();
  url.host = *host == "localhost" ? "" : std::move(*host);
  return ok_status();
}

// data:, blob:, about: and the like: no host and no segments, the rest kept as written.
Url opaque_url(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  url.opaque = true;
  take_query_and_fragment(rest, url, false);
  url.path = encode(rest, c0_control_set);
  return url;
}

}  // namespace

Result<Url> read_url(std::string_view input) {
  const std::string text = strip_input(input);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !valid_scheme(std::string_view(text).substr(0, colon)))
    return make_error("relative URL without a base");
  std::string scheme = lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = is_special(scheme);
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  if (!special && !rest.starts_with("//")) return opaque_url(std::move(scheme), rest);

  Url url;
  url.scheme = std::move(scheme);
  take_query_and_fragment(rest, url, special);
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      if (Status host = read_file_host(rest.substr(0, end), url); !host) return std::move(host).take_error();
      rest.remove_prefix(end);
    }
    url.path = read_path(rest, true);
    return url;
  }
  // Any run of slashes (and, in web addresses, backslashes) leads into the authority, so
  // "https://evil.com\@host/" is evil.com to us as it is to a browser.
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end])) ++end;
  if (Status authority = read_authority(rest.substr(0, end), url, special); !authority)
    return std::move(authority).take_error();
  rest.remove_prefix(end);
  url.path = special || !rest.empty() ? read_path(rest, special) : "";
  return url;
}

std::optional<Url> parse_url(std::string_view text) {
  auto url = read_url(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::text() const {
  std::string out = scheme + ":";
  if (!opaque) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace talvenoro
