#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "app/app.h"
#include "app/page_bridge.h"
#include "clip/clip_state.h"
#include "clip/runs.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

constexpr size_t kReadBuffer = 8192;

// Hands each line (without its LF, or CR LF) to send; stops at the end of the stream, a read
// error, or a line that is not UTF-8.
template <class Send>
void read_lines(int fd, Send send) {
  char buffer[kReadBuffer];
  std::string line;
  auto finish = [&](bool had_newline) {
    if (!is_valid_utf8(line)) return false;
    if (had_newline) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    send(line);
    line.clear();
    return true;
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(buffer, static_cast<size_t>(n));
    while (!got.empty()) {
      size_t lf = got.find('\n');
      if (lf == std::string_view::npos) {
        line.append(got);
        break;
      }
      line.append(got.substr(0, lf + 1));
      got.remove_prefix(lf + 1);
      if (!finish(true)) return;
    }
  }
  if (!line.empty()) finish(false);
}

}  // namespace

void notify_clip(const App& app, const Json& value) { call_page_hook(app, "talvenoroClip", value); }

void relay_run_output(App& app, Child engine, const std::string& run, const std::optional<std::string>& input) {
  // A write error means the engine closed its end already; it reads end-of-file either way.
  if (input) (void)write_all(engine.stdin_fd(), *input);
  engine.close_stdin();

  read_lines(engine.stdout_fd(), [&](const std::string& line) { notify_clip(app, Json{{"line", line}, {"run", run}}); });
  engine.close_stdout();

  // Out of the table before the reaping: a listed pid always belongs to a live engine.
  Clip& clip = app.state<Clip>();
  {
    std::lock_guard hold(clip.lock);
    clip.running.erase(run);
  }
  (void)engine.wait();
  notify_clip(app, Json{{"done", true}, {"run", run}});
}

}  // namespace talvenoro
