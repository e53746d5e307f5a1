#include "saves/save_places.h"

namespace talvenoro {

// Filled in with the saving subsystem.
void load_save_places(App&) {}

}  // namespace talvenoro
