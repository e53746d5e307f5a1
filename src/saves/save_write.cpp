#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "app/app.h"
#include "app/command_args.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "saves/save_commands.h"
#include "saves/save_places.h"

namespace talvenoro {
namespace {

constexpr const char* kPartSuffix = ".talvenoro-part";

struct Chunk {
  std::string id;
  std::string data;
  bool first = false;
  bool last = false;
  bool auto_save = false;
};

Result<Chunk> read_chunk(CommandCall& call) {
  Chunk chunk;
  auto id = command_arg<std::string>(call, "id");
  if (!id) return std::move(id).take_error();
  auto data = command_arg<std::string>(call, "data");
  if (!data) return std::move(data).take_error();
  for (auto [key, flag] : {std::pair{"first", &chunk.first}, {"last", &chunk.last}, {"auto", &chunk.auto_save}}) {
    auto value = command_arg<bool>(call, key);
    if (!value) return std::move(value).take_error();
    *flag = *value;
  }
  chunk.id = std::move(*id);
  chunk.data = std::move(*data);
  return chunk;
}

// An open descriptor, closed on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Closing can report a failed write-back (NFS, full disks): it counts as a failed write.
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_os_error();
    return ok_status();
  }

 private:
  int fd_;
};

// Opens the part file, checks the size limit and appends the bytes; the last chunk is
// flushed to stable storage and renamed over the target.
Status write_part(const fs::path& part, const fs::path& target, std::string_view bytes, const Chunk& chunk) {
  // Only a first chunk may create the file: a later one without it is a broken save.
  int flags = chunk.first ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_APPEND;
  // A link planted at the part file's name must not steer our bytes into another file.
  OpenFile file(::open(part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd() < 0) return last_os_error();
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return last_os_error();
  if (static_cast<uint64_t>(st.st_size) + bytes.size() > kMaxPartBytes)
    return make_error("the file is too large");
  if (Status written = write_all(file.fd(), bytes); !written) return written;
  // Start writing this chunk out now, so the disk works while the next one is decoded and
  // the last chunk's flush has little left to do. Only a hint: its failure changes nothing.
  ::sync_file_range(file.fd(), st.st_size, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  if (chunk.last && ::fsync(file.fd()) != 0) return last_os_error();
  if (Status closed = file.close(); !closed) return closed;
  if (chunk.last && ::rename(part.c_str(), target.c_str()) != 0) return last_os_error();
  return ok_status();
}

// Makes the rename itself durable. A folder we may not open for reading is left as it is.
Status sync_folder(const fs::path& folder) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  OpenFile dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return ok_status();
  // EINVAL: the file system has no way to sync a folder; nothing more can be done.
  if (::fsync(dir.fd()) != 0 && errno != EINVAL) return last_os_error();
  return ok_status();
}

}  // namespace

fs::path part_file_path(const fs::path& target) {
  return target.parent_path() / ("." + last_component_text(target).value_or("") + kPartSuffix);
}

Result<Json> save_write(CommandCall& call) {
  auto chunk = read_chunk(call);
  if (!chunk) return std::move(chunk).take_error();
  App& app = *call.app;
  Saves& saves = app.state<Saves>();

  fs::path target;
  uint64_t wrote = 0;
  {
    std::lock_guard hold(saves.lock);
    auto it = saves.places.find(chunk->id);
    if (it == saves.places.end()) return make_error("gone");
    target = it->second.path;
    wrote = it->second.wrote;
  }
  if (chunk->first && chunk->auto_save) {
    // An automatic save never overwrites what another program changed or removed.
    auto now = mtime_ms(target);
    if (!now) return make_error("gone");
    if (*now != wrote) return make_error("changed");
  }
  auto bytes = base64_decode(chunk->data);
  if (!bytes) return make_error("bad data");

  const fs::path part = part_file_path(target);
  if (Status written = write_part(part, target, *bytes, *chunk); !written) {
    ::unlink(part.c_str());
    return std::move(written).take_error();
  }
  if (!chunk->last) return Json(nullptr);

  mark_written(saves, chunk->id, mtime_ms(target).value_or(0), app);
  if (Status synced = sync_folder(target.parent_path()); !synced) return std::move(synced).take_error();
  return Json(nullptr);
}

}  // namespace talvenoro
