#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

extern char** environ;

namespace talvenoro {

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

namespace {

// Environment of the parent with the additions applied.
std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : o.env) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

struct SpawnPlumbing {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  unique_fd parent[3];
  unique_fd child[3];
  SpawnPlumbing() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnPlumbing() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Sets up one standard stream; returns an errno or 0.
int plan_stream(SpawnPlumbing& p, int target, Stdio how) {
  switch (how) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return posix_spawn_file_actions_addopen(&p.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return errno;
      // fds[0] reads, fds[1] writes; the child gets the end that matches its stream.
      p.child[target].reset(target == 0 ? fds[0] : fds[1]);
      p.parent[target].reset(target == 0 ? fds[1] : fds[0]);
      return posix_spawn_file_actions_adddup2(&p.actions, p.child[target].get(), target);
    }
  }
  return 0;
}

}  // namespace

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      reaped_(o.reaped_) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    reaped_ = o.reaped_;
  }
  return *this;
}

Result<ExitStatus> Child::wait() {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return last_os_error();
  }
  reaped_ = true;
  return ExitStatus{status};
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return last_os_error();
  if (r == 0) return std::optional<ExitStatus>();
  reaped_ = true;
  return std::optional<ExitStatus>(ExitStatus{status});
}

Result<Child> spawn_process(const SpawnOptions& o) {
  SpawnPlumbing p;
  const Stdio streams[3] = {o.in, o.out, o.err};
  for (int target = 0; target < 3; ++target)
    if (int e = plan_stream(p, target, streams[target]); e != 0) return os_error(e);

  // Children start with default SIGPIPE handling and an empty signal mask, whatever ours are.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&p.attr, &defaults);
  posix_spawnattr_setsigmask(&p.attr, &empty);
  if (o.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&p.attr, 0);
  }
  posix_spawnattr_setflags(&p.attr, flags);

  std::vector<std::string> argv_text;
  argv_text.push_back(o.program);
  argv_text.insert(argv_text.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int e = o.search_path
              ? posix_spawnp(&pid, o.program.c_str(), &p.actions, &p.attr, argv.data(), envp.data())
              : posix_spawn(&pid, o.program.c_str(), &p.actions, &p.attr, argv.data(), envp.data());
  if (e != 0) return os_error(e);

  Child child;
  child.pid_ = pid;
  child.in_ = std::move(p.parent[0]);
  child.out_ = std::move(p.parent[1]);
  child.err_ = std::move(p.parent[2]);
  return child;
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return last_os_error();
    }
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

Result<ProcessOutput> process_output(SpawnOptions o, std::string_view input) {
  o.in = o.out = o.err = Stdio::Pipe;
  auto started = spawn_process(o);
  if (!started) return std::move(started).take_error();
  Child child = std::move(started.value());
  ProcessOutput result;

  // Feed input and drain both outputs together so no pipe fills up and stalls the child.
  if (input.empty()) child.close_stdin();
  else fcntl(child.stdin_fd(), F_SETFL, fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);
  std::string* sinks[2] = {&result.out, &result.err};
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    int which[3];
    if (child.stdout_fd() >= 0) { fds[n] = {child.stdout_fd(), POLLIN, 0}; which[n++] = 1; }
    if (child.stderr_fd() >= 0) { fds[n] = {child.stderr_fd(), POLLIN, 0}; which[n++] = 2; }
    if (child.stdin_fd() >= 0) { fds[n] = {child.stdin_fd(), POLLOUT, 0}; which[n++] = 0; }
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 0) {
        ssize_t w = ::write(child.stdin_fd(), input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.close_stdin();
        continue;
      }
      int fd = which[i] == 1 ? child.stdout_fd() : child.stderr_fd();
      char buf[65536];
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        sinks[which[i] - 1]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        which[i] == 1 ? child.close_stdout() : child.close_stderr();
      }
    }
  }
  auto status = child.wait();
  if (!status) return std::move(status).take_error();
  result.status = *status;
  return result;
}

Status send_signal(pid_t pid, int sig) {
  if (::kill(pid, sig) != 0) return last_os_error();
  return ok_status();
}

}  // namespace talvenoro
