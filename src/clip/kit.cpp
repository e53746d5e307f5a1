#include "clip/kit.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "common/files.h"
#include "common/os_error.h"
#include "common/random.h"

namespace talvenoro {

namespace embedded {
extern const unsigned char kit_engine_py[];
extern const std::size_t kit_engine_py_size;
extern const unsigned char kit_clip_sh[];
extern const std::size_t kit_clip_sh_size;
extern const unsigned char kit_inter_bold_ttf[];
extern const std::size_t kit_inter_bold_ttf_size;
extern const unsigned char kit_ofl_inter_txt[];
extern const std::size_t kit_ofl_inter_txt_size;
}  // namespace embedded

namespace {

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Written beside it under a name of its own (two runs may write at once), then renamed over
// it: a run starting meanwhile reads the old file or the new one, never half of one.
Status replace_kit_file(const fs::path& path, std::string_view bytes) {
  auto tag = random_hex_id();
  if (!tag) return std::move(tag).take_error();
  const fs::path part = path.parent_path() / ("." + path.filename().string() + "." + *tag);
  if (Status written = write_file(part, bytes); !written) {
    ::unlink(part.c_str());
    return written;
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    Error failed = last_os_error();
    ::unlink(part.c_str());
    return failed;
  }
  return ok_status();
}

}  // namespace

ClipKit embedded_kit() {
  using namespace embedded;
  return {
      {"engine.py", bytes_of(kit_engine_py, kit_engine_py_size)},
      {"clip.sh", bytes_of(kit_clip_sh, kit_clip_sh_size)},
      {"Inter-Bold.ttf", bytes_of(kit_inter_bold_ttf, kit_inter_bold_ttf_size)},
      {"OFL-Inter.txt", bytes_of(kit_ofl_inter_txt, kit_ofl_inter_txt_size)},
  };
}

Status write_kit(const fs::path& folder, const ClipKit& kit) {
  if (Status made = create_folders(folder); !made) return made;
  for (const KitFile& file : kit) {
    const fs::path path = folder / file.name;
    // The length first: a copy of another size differs without reading it.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size == file.bytes.size()) {
      auto on_disk = read_file(path);
      if (on_disk && *on_disk == file.bytes) continue;
    }
    if (Status written = replace_kit_file(path, file.bytes); !written) return written;
  }
  return ok_status();
}

}  // namespace talvenoro
