#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "host/app.h"
#include "host/page_bridge.h"
#include "clip/clip_state.h"
#include "clip/runs.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

constexpr size_t kReadBuffer = 8192;

// Gathers output into lines and hands each (without its LF, or CR LF) to send; refuses
// the first line that is not UTF-8.
template <class Send>
class LineSplitter {
 public:
  explicit LineSplitter(Send send) : send_(std::move(send)) {}

  // False once a line was not UTF-8: nothing more may be sent.
  bool feed(std::string_view got) {
    while (!got.empty()) {
      size_t lf = got.find('\n');
      if (lf == std::string_view::npos) {
        line_.append(got);
        break;
      }
      line_.append(got.substr(0, lf + 1));
      got.remove_prefix(lf + 1);
      if (!finish(true)) return false;
    }
    return true;
  }

  // At the end of the stream: what follows the last line feed is a line too.
  void end() {
    if (!line_.empty()) finish(false);
  }

 private:
  bool finish(bool had_newline) {
    if (!is_valid_utf8(line_)) return false;
    if (had_newline) {
      line_.pop_back();
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    }
    send_(line_);
    line_.clear();
    return true;
  }

  Send send_;
  std::string line_;
};

// Feeds input to the engine while reading its output, so an engine that prints before it
// reads never blocks against a relay still writing. Returns when the output has ended, a
// read failed or a line was not UTF-8; standard input is closed by then.
template <class Send>
void feed_and_read(Child& engine, std::string_view input, Send send) {
  if (input.empty()) engine.close_stdin();
  else ::fcntl(engine.stdin_fd(), F_SETFL, ::fcntl(engine.stdin_fd(), F_GETFL) | O_NONBLOCK);
  LineSplitter<Send> lines(std::move(send));
  char buffer[kReadBuffer];
  for (;;) {
    pollfd fds[2] = {{engine.stdout_fd(), POLLIN, 0}, {engine.stdin_fd(), POLLOUT, 0}};
    const nfds_t count = engine.stdin_fd() >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      // A write error means the engine closed its end already; it reads end-of-file either way.
      ssize_t w = ::write(engine.stdin_fd(), input.data(), input.size());
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) engine.close_stdin();
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(engine.stdout_fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lines.end();
      break;
    }
    if (!lines.feed(std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  engine.close_stdin();
}

}  // namespace

void notify_clip(const App& app, const Json& value) { call_page_hook(app, kClipHook, value); }

void relay_run_output(App& app, Child engine, const std::string& run, const std::optional<std::string>& input) {
  feed_and_read(engine, input ? std::string_view(*input) : std::string_view(),
                [&](const std::string& line) { notify_clip(app, Json{{"line", line}, {"run", run}}); });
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
