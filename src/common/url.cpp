#include "common/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/url_host.h"

namespace talvenoro {
namespace {

using namespace url_parts;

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
