#pragma once
// The clipping kit the program carries (engine, launcher, caption font and its licence) and
// its copy on disk in the kit folder.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

struct KitFile {
  std::string name;
  std::string bytes;
};

// The kit's files in the order they are written. A value, so tests can carry another kit.
using ClipKit = std::vector<KitFile>;

// engine.py, clip.sh, Inter-Bold.ttf, OFL-Inter.txt as compiled into the program.
ClipKit embedded_kit();

// Makes the folder (with parents) and writes each file whose copy there is missing or
// differs; an equal copy is left untouched. Stops at the first failure, with its OS text.
Status write_kit(const fs::path& folder, const ClipKit& kit);

}  // namespace talvenoro
