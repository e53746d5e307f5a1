#pragma once
// The remembered save places and their mirror save-places.json in the app data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/json_text.h"
#include "saves/saves.h"

namespace talvenoro {

class App;

// The table never keeps more places than this after a write of the file.
inline constexpr size_t kMaxSavePlaces = 300;

// The app data folder + "save-places.json"; none when that folder cannot be resolved.
std::optional<std::filesystem::path> save_places_path(const App& app);

// One entry in the file's form: (id, {"at", "path", "wrote"}).
std::pair<std::string, Json> place_to_json(const std::string& id, const SavePlace& place);

// Drops the oldest places beyond kMaxSavePlaces from the live table, then rewrites the file.
// The caller holds the Saves lock. Failures are silent.
void write_save_places(const App& app, std::unordered_map<std::string, SavePlace>& places);

// Records a completed save (when the id is still known) and rewrites the file either way.
void mark_written(Saves& saves, const std::string& id, uint64_t wrote, const App& app);

// Fills Saves.places from save-places.json; a missing or bad file loads nothing, silently.
void load_save_places(App& app);

}  // namespace talvenoro
