#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "host/app.h"
#include "host/command_args.h"
#include "common/base64.h"
#include "common/direct_write.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "saves/save_commands.h"
#include "saves/save_places.h"

namespace talvenoro {
namespace {

constexpr const char* kPartSuffix = ".talvenoro-part";

struct Chunk {
  std::string id;
  std::string_view data;  // the call's own text: a chunk is megabytes
  bool first = false;
  bool last = false;
  bool auto_save = false;
};

Result<Chunk> read_chunk(CommandCall& call) {
  Chunk chunk;
  auto id = command_arg<std::string>(call, "id");
  if (!id) return std::move(id).take_error();
  auto data = command_arg<std::string_view>(call, "data");
  if (!data) return std::move(data).take_error();
  for (auto [key, flag] : {std::pair{"first", &chunk.first}, {"last", &chunk.last}, {"auto", &chunk.auto_save}}) {
    auto value = command_arg<bool>(call, key);
    if (!value) return std::move(value).take_error();
    *flag = *value;
  }
  chunk.id = std::move(*id);
  chunk.data = *data;
  return chunk;
}

// The permission bits a first chunk gives the part file: the target's, so that a private
// file is never readable by others while it is written, with the owner's write bit kept
// for the later chunks; 0 for a new target, which gets the usual mode.
mode_t part_mode(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return (st.st_mode & 0777) | S_IWUSR;
}

// The part file opened for this chunk. Only a regular file with one name is ours to write:
// O_NOFOLLOW refuses a planted symbolic link, O_NONBLOCK keeps a FIFO from hanging the
// worker, and a hard link (a second name) would let the truncation or the bytes reach
// another file. Truncation and the mode wait until those checks have passed; both come
// before any byte is written.
Result<unique_fd> open_part(const fs::path& part, const fs::path& target, bool first) {
  const int flags = (first ? O_WRONLY | O_CREAT : O_WRONLY | O_APPEND) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = first ? part_mode(target) : 0;
  unique_fd fd(::open(part.c_str(), flags, mode != 0 ? mode : 0666));
  if (!fd) return last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return make_error("the part file is not a plain file");
  if (first && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return last_os_error();
  if (mode != 0 && ::fchmod(fd.get(), mode) != 0) return last_os_error();
  return fd;
}

// The new file keeps the permission bits of the one it replaces.
Status keep_target_mode(int fd, const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ok_status();
  if (::fchmod(fd, st.st_mode & 07777) != 0) return last_os_error();
  return ok_status();
}

// Opens the part file, checks the size limit and appends the bytes; the last chunk is
// flushed to stable storage and renamed over the target.
Status write_part(const fs::path& part, const fs::path& target, std::string_view bytes, const Chunk& chunk) {
  auto opened = open_part(part, target, chunk.first);
  if (!opened) return std::move(opened).take_error();
  unique_fd file = std::move(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return last_os_error();
  if (static_cast<uint64_t>(st.st_size) + bytes.size() > kMaxPartBytes)
    return make_error("the file is too large");
  // No write-out hint per chunk: it cost more than the final flush saved (the kernel writes
  // back dirty pages on its own); the last chunk's fsync before the rename is the guarantee,
  // for the bytes that bypassed the cache as for the rest.
  if (Status written = append_bytes(file.get(), static_cast<uint64_t>(st.st_size), bytes); !written) return written;
  if (chunk.last) {
    if (Status kept = keep_target_mode(file.get(), target); !kept) return kept;
    if (::fsync(file.get()) != 0) return last_os_error();
  }
  // Closing can report a failed write-back (NFS, full disks): it counts as a failed write.
  if (file.close() != 0) return last_os_error();
  if (chunk.last && ::rename(part.c_str(), target.c_str()) != 0) return last_os_error();
  return ok_status();
}

// Makes the rename itself durable, as far as the folder allows. The save has succeeded by
// then (the bytes are in place and recorded), so nothing here can fail it.
void sync_folder(const fs::path& folder) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  unique_fd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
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
  auto size = base64_decoded_size(chunk->data);
  if (!size) return make_error("bad data");
  HeldStorage held(saves.spare, *size);
  if (!base64_decode_to(chunk->data, held.data())) return make_error("bad data");
  const std::string_view bytes(held.data(), *size);

  const fs::path part = part_file_path(target);
  if (Status written = write_part(part, target, bytes, *chunk); !written) {
    ::unlink(part.c_str());
    return std::move(written).take_error();
  }
  if (!chunk->last) return Json(nullptr);

  mark_written(saves, chunk->id, mtime_ms(target).value_or(0), app);
  sync_folder(target.parent_path());
  return Json(nullptr);
}

}  // namespace talvenoro
