#pragma once
// File and folder operations whose failures read as the system's text + " (os error N)".
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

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

// Opens an absolute path with the open flags given for its last component, walking it from
// the root one component at a time so that no component may be a symbolic link: a path
// made canonical opens as the very file it named, or not at all (ELOOP or ENOTDIR when a
// link was put in its way). A NUL byte, which would cut the path short, names no file
// (ENOENT). On failure the result holds no descriptor and errno says why.
unique_fd open_without_links(const fs::path& path, int flags, mode_t mode = 0);

// True when the text holds a NUL byte: the system would read it cut short, as another path.
bool has_nul(std::string_view text);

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
