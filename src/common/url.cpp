#include "common/url.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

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
bool is_special(std::string_view scheme) { return default_port(scheme).has_value(); }

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Outer C0 controls and spaces go, and tabs and line breaks anywhere, as browsers do. A NUL
// is escaped: the C reader below would otherwise end the address there.
std::string strip_input(std::string_view text) {
  auto outer = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && outer(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && outer(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '\0') out += "%00";
    else out += c;
  }
  return out;
}

// A host may not hold these once it is decoded: each would change where the address leads.
bool is_forbidden_host_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string opt_text(const char* s) { return s ? std::string(s) : std::string(); }

// data:, blob:, about: and the like: the rest stays as given.
Url opaque_url(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  url.opaque = true;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  url.path = std::string(rest);
  return url;
}

// The host in its serialised form: IDNA for names (which also lower-cases them), brackets
// kept for IPv6 literals.
Result<std::string> serialised_host(const char* host, bool special) {
  std::string h = opt_text(host);
  if (h.empty()) {
    if (special) return make_error("empty host");
    return h;
  }
  if (h.find(':') != std::string::npos) {
    // An IPv6 literal: GUri would also take a zone ("%25eth0"), which browsers refuse.
    if (!std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return make_error("invalid IPv6 address");
    return "[" + lower(h) + "]";
  }
  std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(h.c_str()), g_free);
  if (!ascii) return make_error("invalid international domain name");
  std::string out = lower(ascii.get());
  if (out.empty()) return make_error("empty host");
  if (std::any_of(out.begin(), out.end(), [](unsigned char c) { return is_forbidden_host_byte(c); }))
    return make_error("invalid domain character");
  return out;
}

// GUri's relaxed reading would end a host at ";" and split the user part at its first "@":
// hand it an authority whose last "@" is its only one and whose host holds no ";".
std::string plain_authority(std::string_view rest) {
  const size_t end = std::min(rest.find_first_of("/?#", 2), rest.size());
  std::string_view authority = rest.substr(2, end - 2);
  std::string out = "//";
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) out += c == '@' ? std::string("%40") : std::string(1, c);
    out += '@';
    authority.remove_prefix(at + 1);
  }
  for (char c : authority) out += c == ';' ? std::string("%3B") : std::string(1, c);
  out += rest.substr(end);
  return out;
}

std::string guri_error_text(const GError* error, std::string_view text) {
  switch (error->code) {
    case G_URI_ERROR_BAD_PORT:
      return "invalid port number";
    case G_URI_ERROR_BAD_HOST:
      return text.find('[') != std::string_view::npos ? "invalid IPv6 address" : "invalid domain character";
    default:
      return "invalid URL";
  }
}

}  // namespace

Result<Url> read_url(std::string_view input) {
  std::string text = strip_input(input);
  size_t colon = text.find(':');
  if (colon == std::string::npos || !valid_scheme(std::string_view(text).substr(0, colon)))
    return make_error("relative URL without a base");
  std::string scheme = lower(std::string_view(text).substr(0, colon));
  std::string rest = text.substr(colon + 1);
  const bool special = is_special(scheme);

  if (special) {
    // "\" is a path separator here, and any run of slashes leads into the authority, so
    // "https://evil.com\@host/" is evil.com to us as it is to a browser.
    const size_t tail = rest.find_first_of("?#");
    std::replace(rest.begin(), rest.begin() + static_cast<long>(std::min(tail, rest.size())), '\\', '/');
    rest.erase(0, rest.find_first_not_of('/'));
    if (rest.empty() || rest.front() == '?' || rest.front() == '#') return make_error("empty host");
    rest = "//" + rest;
  } else if (!rest.starts_with("//")) {
    return opaque_url(std::move(scheme), rest);
  }

  const std::string whole = scheme + ":" + plain_authority(rest);
  GError* error = nullptr;
  // Relaxed: the last "@" ends the user part, and stray characters are encoded, not refused.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_PARSE_RELAXED);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(whole.c_str(), flags, &error), g_uri_unref);
  if (!parsed) {
    std::string message = guri_error_text(error, whole);
    g_error_free(error);
    return make_error(std::move(message));
  }

  Url url;
  url.scheme = std::move(scheme);
  auto host = serialised_host(g_uri_get_host(parsed.get()), special);
  if (!host) return std::move(host).take_error();
  url.host = std::move(*host);
  url.username = opt_text(g_uri_get_user(parsed.get()));
  url.password = opt_text(g_uri_get_password(parsed.get()));
  if (int port = g_uri_get_port(parsed.get()); port >= 0 && default_port(url.scheme) != static_cast<unsigned>(port))
    url.port = static_cast<unsigned>(port);
  url.path = opt_text(g_uri_get_path(parsed.get()));
  if (url.path.empty() && special) url.path = "/";
  if (const char* q = g_uri_get_query(parsed.get())) url.query = std::string(q);
  if (const char* f = g_uri_get_fragment(parsed.get())) url.fragment = std::string(f);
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
