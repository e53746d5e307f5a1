#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "host/app.h"
#include "host/page_bridge.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "tools/tools.h"
#include "tools/tools_state.h"

namespace talvenoro {
namespace {

constexpr std::string_view kWorkFolder = "downloading";
constexpr std::string_view kOldPackPrefix = "clipping-";

constexpr const char* kDownloadStopped = "the download stopped. Check your internet connection and try again";
constexpr const char* kDownloadDamaged = "the download was damaged. Try again";
constexpr const char* kUnpackFailed = "the tool could not be unpacked. Check that there is free space on this Mac";

// How a download ended before its final notice.
struct Ending {
  enum Kind { Installed, Stopped, Failed } kind;
  std::string text;  // the failure's, for Failed
};

Ending failed(std::string text) { return Ending{Ending::Failed, std::move(text)}; }

// curl's options, before the output path and the address. -q must come first: it keeps
// curl from reading any configuration file.
std::vector<std::string> curl_args(const fs::path& piece, std::string url, uint64_t piece_max) {
  return {"-q", "-sf", "--retry", "3", "--connect-timeout", "20", "--speed-limit", "1000", "--speed-time",
          "60", "--max-filesize", std::to_string(piece_max), "-o", piece.string(), std::move(url)};
}

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The bytes the piece file holds so far; 0 when it cannot be read.
uint64_t piece_length(const fs::path& piece) {
  struct stat st {};
  if (::stat(piece.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The piece whole, unless it is larger than a piece may be: then it is never read in.
Result<std::string> read_piece(const fs::path& piece, uint64_t piece_max) {
  unique_fd fd(::open(piece.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_os_error();
  if (static_cast<uint64_t>(st.st_size) > piece_max) return make_error(kDownloadStopped);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > piece_max) return make_error(kDownloadStopped);
  }
}

Status sync_file(int fd) {
#ifdef __APPLE__
  // fsync stops at the drive's cache on macOS; only the full sync reaches stable storage.
  if (::fcntl(fd, F_FULLFSYNC) != 0) return last_os_error();
#else
  if (::fsync(fd) != 0) return last_os_error();
#endif
  return ok_status();
}

// Sleeps for the poll's interval, but wakes as soon as the child ends: a piece that arrives
// in 50 ms must not wait out the rest of the 200 ms before the next one starts.
void sleep_unless_ended(pid_t pid, std::chrono::milliseconds interval) {
#ifdef SYS_pidfd_open
  unique_fd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (watch) {
    pollfd ended{watch.get(), POLLIN, 0};
    // An interruption only shortens this round; the caller looks at curl again either way.
    (void)::poll(&ended, 1, static_cast<int>(interval.count()));
    return;
  }
#else
  (void)pid;
#endif
  std::this_thread::sleep_for(interval);
}

// Runs curl for one piece, telling the page how far it got at every poll. Gives none
// when it finished with status 0, else how the download ends.
std::optional<Ending> fetch_piece(const App& app, Tools& tools, const fs::path& piece, std::string url,
                                  uint64_t got) {
  SpawnOptions curl;
  curl.inherit = &app.environment();
  curl.program = app.programs().curl;
  const uint64_t piece_max = tools.limits.piece_max;
  curl.args = curl_args(piece, std::move(url), piece_max);
  curl.in = curl.out = curl.err = Stdio::Null;
  // curl's own limit holds only for an announced length: a reply in chunks is cut off by
  // the system at the limit's byte, whatever curl makes of it.
  curl.max_file_size = piece_max;
  auto started = spawn_process(curl);
  if (!started) return failed(started.error());
  Child& child = *started;
  for (;;) {
    if (tools.stop.load(std::memory_order_relaxed)) {
      (void)send_signal(child.pid(), SIGKILL);
      (void)child.wait();
      return Ending{Ending::Stopped, {}};
    }
    auto ended = child.try_wait();
    if (!ended) return failed(ended.error());
    if (*ended) {
      if ((*ended)->raw != 0) return failed(kDownloadStopped);
      return std::nullopt;
    }
    const uint64_t length = piece_length(piece);
    if (length > piece_max) {
      (void)send_signal(child.pid(), SIGKILL);
      (void)child.wait();
      return failed(kDownloadStopped);
    }
    notify_progress(app, got + length);
    sleep_unless_ended(child.pid(), tools.limits.poll);
  }
}

// Steps from the fresh work folder to the installed pack.
Ending fetch_and_install(const App& app, Tools& tools, const fs::path& dir, const fs::path& work) {
  const PackSource source = tool_pack(app);
  if (Status made = create_folders(work); !made) return failed(made.error());
  const fs::path archive = work / "pack.tgz";
  unique_fd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return failed(last_os_error().text);
  std::unique_ptr<EVP_MD_CTX, DigestFree> sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return failed("SHA-256 is not available");
  uint64_t got = 0;

  const fs::path piece = work / "piece";
  for (int n = 0; n < kPieceCount; ++n) {
    std::error_code ignored;
    fs::remove(piece, ignored);
    if (auto ending = fetch_piece(app, tools, piece, piece_url(source.base_url, n), got)) return *ending;
    auto bytes = read_piece(piece, tools.limits.piece_max);
    if (!bytes) return failed(bytes.error());
    EVP_DigestUpdate(sha.get(), bytes->data(), bytes->size());
    if (Status written = write_all(out.get(), *bytes); !written) return failed(written.error());
    got += bytes->size();
    notify_progress(app, got);
  }
  if (Status synced = sync_file(out.get()); !synced) return failed(synced.error());
  if (out.close() != 0) return failed(last_os_error().text);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_len);
  std::string hex = hex_lower(std::string_view(reinterpret_cast<const char*>(digest), digest_len));
  if (got != source.size || hex.size() != 64 || hex != source.digest) return failed(kDownloadDamaged);

  const fs::path open = work / "open";
  if (Status made = create_folders(open); !made) return failed(made.error());
  SpawnOptions tar;
  tar.inherit = &app.environment();
  tar.program = app.programs().tar;
  tar.args = {"-xzf", archive.string(), "-C", open.string()};
  tar.in = tar.err = Stdio::Null;
  tar.out = Stdio::Inherit;
  auto unpacking = spawn_process(tar);
  if (!unpacking) return failed(unpacking.error());
  auto unpacked = unpacking->wait();
  if (!unpacked) return failed(unpacked.error());
  if (unpacked->raw != 0) return failed(kUnpackFailed);
  if (tools.stop.load(std::memory_order_relaxed)) return Ending{Ending::Stopped, {}};

  // The earlier pack is renamed aside whole and removed only once the new one is in: a run
  // starting meanwhile finds either whole pack, or for a moment none, never half of one. A
  // crash between the renames leaves no pack in place (the next "get" fetches one) and the
  // earlier aside, which the next install clears.
  const fs::path pack = dir / kPackName;
  const fs::path aside = pack_aside(dir);
  if (Status set = set_pack_aside(dir); !set) return failed(set.error());
  if (::rename(open.c_str(), pack.c_str()) != 0) {
    Error error = last_os_error();
    (void)::rename(aside.c_str(), pack.c_str());  // the earlier pack back in place, if it was there
    return failed(error.text);
  }
  remove_old_packs(dir);
  return Ending{Ending::Installed, {}};
}

}  // namespace

std::string piece_url(std::string_view base_url, int n) {
  char number[8];
  std::snprintf(number, sizeof number, "%02d", n);
  return std::string(base_url) + std::string(kPackName) + "-" + number;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

fs::path pack_aside(const fs::path& tools) { return tools / (std::string(kPackName) + "-old"); }

Status set_pack_aside(const fs::path& tools) {
  const fs::path pack = tools / kPackName, aside = pack_aside(tools);
  std::error_code ignored;
  fs::remove_all(aside, ignored);
  if (::rename(pack.c_str(), aside.c_str()) != 0 && errno != ENOENT) return last_os_error();
  return ok_status();
}

void remove_old_packs(const fs::path& tools) {
  std::error_code ec;
  fs::directory_iterator it(tools, ec);
  if (ec) return;
  std::vector<fs::path> old;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || name.size() < kOldPackPrefix.size()) continue;
    if (name.compare(0, kOldPackPrefix.size(), kOldPackPrefix) != 0 || name == kPackName) continue;
    old.push_back(it->path());
  }
  for (const auto& path : old) fs::remove_all(path, ec);
}

void notify_tool(const App& app, const Json& value) { (void)call_page_hook(app, kToolHook, value); }

void notify_progress(const App& app, uint64_t got) {
  notify_tool(app, Json{{"got", got}, {"id", "clip"}, {"size", tool_pack(app).size}});
}

void download_pack(App& app) {
  Tools& tools = app.state<Tools>();
  Ending ending = failed({});
  if (auto dir = tools_dir(app); !dir) {
    // Nothing on disk is touched when there is no folder to work in.
    ending = failed(dir.error());
  } else {
    const fs::path work = *dir / kWorkFolder;
    std::error_code ignored;
    fs::remove_all(work, ignored);
    ending = fetch_and_install(app, tools, *dir, work);
    fs::remove_all(work, ignored);
  }
  tools.busy.store(false, std::memory_order_release);

  Json error = nullptr;
  if (ending.kind == Ending::Stopped) error = "";
  if (ending.kind == Ending::Failed) error = ending.text;
  notify_tool(app, Json{{"error", error}, {"have", installed_pack(app).has_value()}, {"id", "clip"}});
}

}  // namespace talvenoro
