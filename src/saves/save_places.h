#pragma once

namespace talvenoro {

class App;

// Fills Saves.places from save-places.json; a missing or bad file loads nothing, silently.
void load_save_places(App& app);

}  // namespace talvenoro
