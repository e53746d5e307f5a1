#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "common/os_error.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace talvenoro {

Result<std::string> read_file(const fs::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_os_error();
  return read_all(fd.get());
}

Status write_file(const fs::path& path, std::string_view bytes) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_os_error();
  Status written = write_all(fd.get(), bytes);
  if (fd.close() != 0 && written) return last_os_error();
  return written;
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".new";
  // Always a fresh file of our own: whatever sits at the temporary name (a stale temporary,
  // a FIFO that would block the open, a link into another file) is removed, and O_EXCL
  // refuses anything put there meanwhile instead of opening it.
  ::unlink(temporary.c_str());
  unique_fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return last_os_error();
  Status done = write_all(fd.get(), bytes);
  if (done && ::fsync(fd.get()) != 0) done = last_os_error();
  if (fd.close() != 0 && done) done = last_os_error();
  if (done && ::rename(temporary.c_str(), path.c_str()) != 0) done = last_os_error();
  if (!done) ::unlink(temporary.c_str());
  return done;
}

unique_fd open_without_links(const fs::path& path, int flags, mode_t mode) {
  const std::string& text = path.native();
  if (has_nul(text)) {
    errno = ENOENT;
    return unique_fd();
  }
  if (!text.starts_with('/')) {
    errno = EINVAL;
    return unique_fd();
  }
  std::vector<std::string_view> pieces;
  for (size_t at = 1; at <= text.size();) {
    size_t end = std::min(text.find('/', at), text.size());
    std::string_view piece = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {  // would step back over what was walked; canonical paths have none
      errno = EINVAL;
      return unique_fd();
    }
    pieces.push_back(piece);
  }
  if (pieces.empty()) return unique_fd(::open("/", flags | O_CLOEXEC, mode));
  unique_fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return dir;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string name(pieces[i]);
    dir = unique_fd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return dir;
  }
  const std::string last(pieces.back());
  return unique_fd(::openat(dir.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Status create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return os_error(ec.value());
  return ok_status();
}

std::optional<uint64_t> mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::optional<std::string> last_component(std::string_view path) {
  // Trailing separators and "." components do not count: "a/b/" and "a/b/." name b.
  std::string text(path);
  for (;;) {
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    else if (text.size() > 2 && text.ends_with("/.")) text.resize(text.size() - 2);
    else break;
  }
  size_t slash = text.rfind('/');
  std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> last_component_text(const fs::path& path) {
  auto name = last_component(path.native());
  if (!name) return std::nullopt;
  return utf8_lossy(*name);
}

}  // namespace talvenoro
