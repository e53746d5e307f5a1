#include "common/json_text.h"

namespace talvenoro {

std::string to_json_text(const Json& value) {
  // nlohmann's objects are std::map<std::string, ...>: keys already sort by bytes.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

}  // namespace talvenoro
