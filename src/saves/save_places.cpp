#include "saves/save_places.h"

#include <algorithm>

#include "host/app.h"
#include "common/files.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

constexpr const char* kSavePlacesFile = "save-places.json";

// A plain non-negative integer that fits in 64 bits; anything else (negative, fraction,
// exponent form, too large, another type, absent) reads as 0.
uint64_t stored_time(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_unsigned()) return 0;
  return it->get<uint64_t>();
}

void drop_oldest(std::unordered_map<std::string, SavePlace>& places) {
  while (places.size() > kMaxSavePlaces) {
    auto oldest = std::min_element(places.begin(), places.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    places.erase(oldest);
  }
}

}  // namespace

std::optional<fs::path> save_places_path(const App& app) {
  auto folder = app.app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / kSavePlacesFile;
}

std::pair<std::string, Json> place_to_json(const std::string& id, const SavePlace& place) {
  Json record = Json::object();
  record["at"] = place.at;
  record["path"] = utf8_lossy(place.path.native());
  record["wrote"] = place.wrote;
  return {id, std::move(record)};
}

void write_save_places(const App& app, std::unordered_map<std::string, SavePlace>& places) {
  drop_oldest(places);
  Json file = Json::object();  // a sorted map: the ids come out in ascending byte order
  for (const auto& [id, place] : places) {
    auto [key, record] = place_to_json(id, place);
    file[key] = std::move(record);
  }
  auto path = save_places_path(app);
  if (!path) return;
  // Losing the file only costs the remembered places, never the user's data: stay silent.
  (void)create_folders(path->parent_path());
  // Through a temporary file: a failed write (a full disk) must not cost the places already kept.
  (void)replace_file(*path, to_json_text(file));
}

void mark_written(Saves& saves, const std::string& id, uint64_t wrote, const App& app) {
  std::lock_guard hold(saves.lock);
  if (auto it = saves.places.find(id); it != saves.places.end()) it->second.wrote = wrote;
  write_save_places(app, saves.places);
}

void load_save_places(App& app) {
  auto path = save_places_path(app);
  if (!path) return;
  auto text = read_file(*path);
  if (!text || !is_valid_utf8(*text)) return;
  auto file = parse_json(*text);
  if (!file || !file->is_object()) return;

  Saves& saves = app.state<Saves>();
  std::lock_guard hold(saves.lock);
  for (const auto& [id, record] : file->items()) {
    if (!record.is_object()) continue;
    auto where = record.find("path");
    if (where == record.end() || !where->is_string()) continue;
    // A path with a NUL byte would be cut short by every system call: it names another file.
    std::string target = where->get<std::string>();
    if (target.find('\0') != std::string::npos) continue;
    saves.places[id] = SavePlace{std::move(target), stored_time(record, "wrote"),
                                 stored_time(record, "at")};
  }
}

}  // namespace talvenoro
