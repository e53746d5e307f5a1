#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/command_args.h"
#include "clip/clip_commands.h"
#include "clip/clip_state.h"
#include "clip/jobs.h"
#include "common/base64.h"
#include "common/direct_write.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/threads.h"
#include "common/unique_fd.h"

namespace talvenoro {
namespace {

constexpr const char* kGone = "that clip is gone. Find the clips again";

// The relative path rule of clip_read: no absolute path, no leading ".", no "..".
bool is_job_relative(std::string_view file) {
  if (file.starts_with('/')) return false;
  bool first = true;
  size_t at = 0;
  while (at <= file.size()) {
    size_t end = file.find('/', at);
    if (end == std::string_view::npos) end = file.size();
    std::string_view piece = file.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    if (piece == "..") return false;
    if (piece == "." && first) return false;
    first = false;
  }
  return true;
}

Result<fs::path> canonical_path(const fs::path& path) {
  // The system would read the path cut at a NUL byte, as another file.
  if (has_nul(path.native())) return os_error(ENOENT);
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return os_error(ec.value());
  return out;
}

// The canonical path of a file inside the job folder, or none.
std::optional<fs::path> job_file(const fs::path& job, std::string_view file) {
  if (!is_job_relative(file)) return std::nullopt;
  auto folder = canonical_path(job);
  if (!folder) return std::nullopt;
  auto path = canonical_path(job / fs::path(std::string(file)));
  if (!path || !is_inside(*path, *folder)) return std::nullopt;
  return *path;
}

// Opens the file the canonical path names, as it was checked: a link swapped in on the way
// since then fails the walk, and a FIFO or device neither blocks the open (O_NONBLOCK) nor
// passes the regular-file test of the open descriptor.
Result<unique_fd> open_job_file(const fs::path& path) {
  unique_fd fd = open_without_links(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return make_error(kGone);
    return last_os_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (!S_ISREG(st.st_mode)) return make_error(kGone);
  return fd;
}

// Up to count bytes from offset into out; fewer only at the end of the file.
Result<size_t> read_piece(int fd, uint64_t offset, size_t count, char* out) {
  size_t got = 0;
  while (got < count) {
    if (offset + got > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
    if (n > 0) got += static_cast<size_t>(n);
    else if (n == 0) break;
    else if (errno != EINTR) return last_os_error();
  }
  return got;
}

// The upload opened for this chunk. Only a regular file with one name is the job's own:
// O_NOFOLLOW refuses a planted symbolic link, O_NONBLOCK keeps a FIFO from holding the
// worker, and a hard link would let the truncation or the bytes reach another file, so a
// first chunk truncates only once those checks have passed.
Result<unique_fd> open_upload(const fs::path& upload, bool first) {
  const int flags = (first ? O_WRONLY | O_CREAT : O_WRONLY | O_APPEND) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  unique_fd fd(::open(upload.c_str(), flags, 0666));
  if (!fd) return last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return make_error("the upload is not a plain file");
  if (first && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return last_os_error();
  return fd;
}

}  // namespace

Result<Json> clip_put(CommandCall& call) {
  auto job = command_arg<std::string>(call, "job");
  if (!job) return std::move(job).take_error();
  auto data = command_arg<std::string_view>(call, "data");
  if (!data) return std::move(data).take_error();
  auto first = command_arg<bool>(call, "first");
  if (!first) return std::move(first).take_error();

  auto folder = clip_job_dir(call.app->folders(), *job);
  if (!folder) return std::move(folder).take_error();
  auto size = base64_decoded_size(*data);
  if (!size) return make_error("bad data");
  // Decoded straight into storage kept for the next piece, aligned so the file write can
  // bypass the page cache.
  HeldStorage held(call.app->state<Clip>().spare, *size);
  if (!base64_decode_to(*data, held.data())) return make_error("bad data");
  const std::string_view bytes(held.data(), *size);
  if (Status made = create_folders(*folder); !made) return std::move(made).take_error();

  // Only a first chunk may start the file: a later one without it is a broken upload.
  auto opened = open_upload(*folder / "upload.mp4", *first);
  if (!opened) return std::move(opened).take_error();
  unique_fd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (static_cast<uint64_t>(st.st_size) + bytes.size() > kMaxUploadBytes)
    return make_error("the video is too large");
  // A first piece has truncated the file, and a later one appends at its end: st_size is
  // the place either way.
  if (Status written = append_bytes(fd.get(), static_cast<uint64_t>(st.st_size), bytes); !written)
    return std::move(written).take_error();
  if (fd.close() != 0) return last_os_error();
  return Json(nullptr);
}

Result<Json> clip_read(CommandCall& call) {
  auto job = command_arg<std::string>(call, "job");
  if (!job) return std::move(job).take_error();
  auto file = command_arg<std::string>(call, "file");
  if (!file) return std::move(file).take_error();
  auto offset = command_arg<uint64_t>(call, "offset");
  if (!offset) return std::move(offset).take_error();

  auto folder = clip_job_dir(call.app->folders(), *job);
  if (!folder) return std::move(folder).take_error();
  auto path = job_file(*folder, *file);
  if (!path) return make_error(kGone);
  auto fd = open_job_file(*path);
  if (!fd) return std::move(fd).take_error();
  // Into storage kept for the next read: a page reads a file piece after piece.
  HeldStorage held(call.app->state<Clip>().read_spare, kClipReadPiece);
  auto got = read_piece(fd->get(), *offset, kClipReadPiece, held.data());
  if (!got) return std::move(got).take_error();
  return Json(base64_encode(std::string_view(held.data(), *got)));
}

Result<Json> clip_reveal(CommandCall& call) {
  auto path = command_arg<std::string>(call, "path");
  if (!path) return std::move(path).take_error();
  const App& app = *call.app;

  auto clips = clips_folder(app.folders());
  if (!clips) return std::move(clips).take_error();
  auto folder = canonical_path(*clips);
  if (!folder) return std::move(folder).take_error();
  auto target = canonical_path(fs::path(*path));
  if (!target) return std::move(target).take_error();
  if (!is_inside(*target, *folder)) return make_error("that is not one of your clips");

  const ProgramTable& programs = app.programs();
  if (programs.reveal.empty()) return make_error("this computer has no way to show files");
  SpawnOptions reveal;
  reveal.inherit = &app.environment();
  reveal.program = programs.reveal.front();
  reveal.args.assign(programs.reveal.begin() + 1, programs.reveal.end());
  reveal.args.push_back(programs.reveal_opens_folder ? target->parent_path().string() : target->string());
  // The file manager it starts is the user's: it stays when this program ends.
  reveal.ends_with_parent = false;
  auto child = spawn_process(reveal);
  if (!child) return std::move(child).take_error();
  // A desktop opener may stay for as long as the file manager it started: reap it off the
  // main thread so the window never waits on it.
  auto reaped = std::make_shared<Child>(std::move(child.value()));
  if (Status started = spawn_thread([reaped] { (void)reaped->wait(); }); !started) (void)reaped->wait();
  return Json(nullptr);
}

}  // namespace talvenoro
