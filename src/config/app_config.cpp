#include "config/app_config.h"

#include <stdexcept>

#include "common/url.h"
#include "config/embedded.h"
#include "config/settings.h"

namespace talvenoro {
namespace {

// Shell commands the page may call besides the program's own.
constexpr std::string_view kWindowCommands[] = {"plugin:window|start_dragging",
                                                "plugin:window|toggle_maximize"};

UrlPattern compile_url_pattern(std::string text) {
  // Only "scheme://host[:port]/*" is ever written here.
  if (!text.ends_with("/*")) throw std::runtime_error("URL pattern without /*: " + text);
  auto url = parse_url(std::string_view(text).substr(0, text.size() - 1));
  if (!url || url->opaque || url->path != "/" || url->host.empty())
    throw std::runtime_error("cannot parse URL pattern " + text);
  return UrlPattern{url->scheme, url->host, url->port, std::move(text)};
}

Version parse_version(std::string_view text) {
  Version v;
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = text.find('.', at);
    std::string_view piece = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (piece.empty()) throw std::runtime_error("bad version");
    *parts[i] = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') throw std::runtime_error("bad version");
      *parts[i] = *parts[i] * 10 + static_cast<unsigned>(c - '0');
    }
    if ((i < 2) != (end != std::string_view::npos)) throw std::runtime_error("bad version");
    at = end + 1;
  }
  return v;
}

std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

const std::vector<std::string_view>& program_commands() {
  static const std::vector<std::string_view> names = {
      "claude_add", "clip_pick",  "clip_put",  "clip_read", "clip_reveal",
      "clip_run",   "clip_stop",  "login_listen", "login_open", "mcp_reply",
      "mcp_start",  "mcp_stop",   "save_pick", "save_write", "tool_do"};
  return names;
}

Assets embedded_assets() {
  Assets assets;
  assets.emplace("/index.html",
                 std::string(embedded::bytes_of(embedded::index_html, embedded::index_html_size)));
  return assets;
}

AppConfig generated_context(Assets assets) {
  AppConfig c;
  c.product_name = "Talvenoro";
  c.version = parse_version("0.7.0");
  c.identifier = std::string(settings::APP_IDENTIFIER);
  c.capabilities = {std::string(kCapability)};
  c.package = PackageInfo{"Talvenoro", c.version, "", "Talvenoro desktop app", "talvenoro"};

  for (std::string_view command : program_commands()) {
    c.permissions.push_back({"allow-" + dashed(command), std::string(command), true});
    c.permissions.push_back({"deny-" + dashed(command), std::string(command), false});
  }

  std::vector<std::string_view> granted(program_commands());
  granted.insert(granted.end(), std::begin(kWindowCommands), std::end(kWindowCommands));
  for (std::string_view command : granted) {
    auto& rules = c.access[std::string(command)];
    const std::string cmd(command);
    rules.push_back({cmd, OriginContext{true, {}}, {"main"}, {}});
    rules.push_back({cmd, OriginContext{false, compile_url_pattern(std::string(settings::REMOTE_ORIGIN) + "/*")},
                     {"main"}, {}});
    rules.push_back({cmd, OriginContext{false, compile_url_pattern(std::string(settings::MAKER_ORIGIN) + "/*")},
                     {"main"}, {}});
  }

  c.assets = std::move(assets);
  c.default_icon = WindowIcon{embedded::window_icon_rgba, 32, 32};
  if (embedded::window_icon_rgba_size != 32 * 32 * 4) throw std::runtime_error("window icon is not 32x32 RGBA");
  return c;
}

bool wildcard_match(std::string_view p, std::string_view t) {
  // Iterative glob with one back-track point: linear enough for labels.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool url_pattern_match(const UrlPattern& pattern, std::string_view page_url) {
  auto url = parse_url(page_url);
  if (!url || url->opaque) return false;
  return url->scheme == pattern.scheme && url->host == pattern.host && url->port == pattern.port;
}

bool access_allowed(const AppConfig& config, std::string_view command, const Caller& caller) {
  auto found = config.access.find(command);
  if (found == config.access.end()) return false;
  const bool local = parse_url(caller.page_url).has_value() &&
                     parse_url(caller.page_url)->origin() == kLocalOrigin;
  for (const AccessRule& rule : found->second) {
    bool origin_ok = rule.context.local ? local
                                        : !local && url_pattern_match(rule.context.remote, caller.page_url);
    if (!origin_ok) continue;
    bool window_ok = false;
    for (const auto& p : rule.window_patterns) window_ok = window_ok || wildcard_match(p, caller.window_label);
    for (const auto& p : rule.webview_patterns) window_ok = window_ok || wildcard_match(p, caller.webview_label);
    if (window_ok) return true;
  }
  return false;
}

}  // namespace talvenoro
