#include "mcp/icons.h"

#include "common/base64.h"
#include "config/embedded.h"

namespace talvenoro {

namespace embedded {
extern const unsigned char server_icon_png[];
extern const std::size_t server_icon_png_size;
}  // namespace embedded

std::string_view server_icon_png() {
  return embedded::bytes_of(embedded::server_icon_png, embedded::server_icon_png_size);
}

Json server_icons() {
  Json icon = Json::object();
  icon["mimeType"] = "image/png";
  icon["sizes"] = Json::array({"64x64"});
  icon["src"] = "data:image/png;base64," + base64_encode(server_icon_png());
  return Json::array({std::move(icon)});
}

Json add_tool_icons(const Json& tools, const Json& icons) {
  Json out = Json::array();
  for (const Json& tool : tools) {
    Json copy = tool;
    if (copy.is_object()) copy["icons"] = icons;
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace talvenoro
