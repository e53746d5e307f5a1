#include "config/access.h"

#include <algorithm>
#include <stdexcept>

#include "common/url.h"

namespace talvenoro {
namespace {

UrlPattern compile_url_pattern(std::string text) {
  // Only "scheme://host[:port]/*" is ever written here.
  if (!text.ends_with("/*")) throw std::runtime_error("URL pattern without /*: " + text);
  auto url = parse_url(std::string_view(text).substr(0, text.size() - 1));
  if (!url || url->opaque || url->path != "/" || url->host.empty())
    throw std::runtime_error("cannot parse URL pattern " + text);
  return UrlPattern{url->scheme, url->host, url->port, std::move(text)};
}

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

AccessRules build_access_rules(const std::vector<std::string_view>& commands, std::string_view remote_origin,
                               std::string_view maker_origin) {
  const UrlPattern remote = compile_url_pattern(std::string(remote_origin) + "/*");
  const UrlPattern maker = compile_url_pattern(std::string(maker_origin) + "/*");
  AccessRules access;
  for (std::string_view command : commands) {
    auto& rules = access[std::string(command)];
    const std::string cmd(command);
    rules.push_back({cmd, OriginContext{true, {}}, {"main"}, {}});
    rules.push_back({cmd, OriginContext{false, remote}, {"main"}, {}});
    rules.push_back({cmd, OriginContext{false, maker}, {"main"}, {}});
  }
  return access;
}

std::vector<Permission> own_permissions(const std::vector<std::string_view>& commands) {
  std::vector<std::string_view> sorted(commands);
  std::sort(sorted.begin(), sorted.end());
  std::vector<Permission> out;
  for (std::string_view command : sorted) {
    out.push_back({"allow-" + dashed(command), std::string(command), true});
    out.push_back({"deny-" + dashed(command), std::string(command), false});
  }
  return out;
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

std::vector<std::string> admitted_origins(const AccessRules& rules) {
  std::vector<std::string> out;
  for (const auto& [command, list] : rules)
    for (const AccessRule& rule : list) {
      std::string origin = std::string(kLocalOrigin);
      if (!rule.context.local) {
        const UrlPattern& p = rule.context.remote;
        origin = p.scheme + "://" + p.host + (p.port ? ":" + std::to_string(*p.port) : "");
      }
      if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(std::move(origin));
    }
  return out;
}

bool access_allowed(const AccessRules& rules, std::string_view command, const Caller& caller) {
  auto found = rules.find(command);
  if (found == rules.end()) return false;
  auto page = parse_url(caller.page_url);
  const bool local = page.has_value() && page->origin() == kLocalOrigin;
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
