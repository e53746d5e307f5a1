#include "config/app_config.h"

#include <stdexcept>

#include "config/embedded.h"

namespace talvenoro {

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

Assets embedded_assets() {
  Assets assets;
  assets.emplace("/index.html",
                 std::string(embedded::bytes_of(embedded::index_html, embedded::index_html_size)));
  return assets;
}

AppConfig generated_context(const Settings& settings, Assets assets, const GrantedCommands& commands) {
  AppConfig c;
  c.settings = settings;
  c.product_name = "Talvenoro";
  c.version = parse_version(settings.version);
  c.identifier = settings.app_identifier;
  c.capabilities = {std::string(kCapability)};
  c.package = PackageInfo{"Talvenoro", c.version, "", "Talvenoro desktop app", "talvenoro"};
  c.permissions = own_permissions(commands.program);

  std::vector<std::string_view> granted(commands.program);
  granted.insert(granted.end(), commands.window.begin(), commands.window.end());
  c.access = build_access_rules(granted, settings.remote_origin, settings.maker_origin);

  c.assets = std::move(assets);
  c.default_icon = WindowIcon{embedded::window_icon_rgba, 32, 32};
  if (embedded::window_icon_rgba_size != 32 * 32 * 4) throw std::runtime_error("window icon is not 32x32 RGBA");
  return c;
}

}  // namespace talvenoro
