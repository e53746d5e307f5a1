#pragma once
// File and folder operations whose failures read as the system's text + " (os error N)".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

// The whole file.
Result<std::string> read_file(const fs::path& path);

// Creates or truncates the file (mode 0666 before the umask) and writes all bytes.
Status write_file(const fs::path& path, std::string_view bytes);

// Replaces the file's whole content in one step: the bytes go to a temporary file beside it,
// which is flushed to stable storage and renamed over the path. A failure leaves the old
// content in place (and no temporary file behind).
Status replace_file(const fs::path& path, std::string_view bytes);

// A folder with every missing parent (mode 0777 before the umask); an existing one is fine.
Status create_folders(const fs::path& path);

// Milliseconds since 1970 of the path's modification time (links followed); none when the
// metadata cannot be read or the time lies before 1970.
std::optional<uint64_t> mtime_ms(const fs::path& path);

// The wall clock in milliseconds since 1970, 0 before it.
uint64_t now_ms();

// The last component of a path, byte for byte; none for a root, an empty path or one
// ending in "..".
std::optional<std::string> last_component(std::string_view path);

// The last component of a path as UTF-8 text (U+FFFD for bad bytes); none for a root,
// an empty path or one ending in "..".
std::optional<std::string> last_component_text(const fs::path& path);

}  // namespace talvenoro
