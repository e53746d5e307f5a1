#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fork_server.h"
#include "common/os_error.h"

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

// The inherited environment with the additions applied.
std::vector<std::string> child_environment(const SpawnOptions& o) {
  const Environment base = o.inherit != nullptr ? *o.inherit : process_environment();
  std::vector<std::string> env;
  for (std::string_view entry : base.entries) {
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : o.env) replaced = replaced || k == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

// The paths a program name stands for: itself when it holds a "/" or no search is asked,
// else each PATH entry's.
std::vector<std::string> exec_candidates(const SpawnOptions& o) {
  if (!o.search_path || o.program.find('/') != std::string::npos) return {o.program};
  if (o.program.empty()) return {};
  const Environment base = o.inherit != nullptr ? *o.inherit : process_environment();
  std::string_view dirs = base.get("PATH").value_or("/bin:/usr/bin");
  std::vector<std::string> out;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    out.push_back(dir.empty() ? o.program : std::string(dir) + "/" + o.program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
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
  ChildPlan plan;
  unique_fd parent[3], child[3];
  const Stdio streams[3] = {o.in, o.out, o.err};
  for (int target = 0; target < 3; ++target) {
    switch (streams[target]) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        child[target].reset(::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!child[target]) return last_os_error();
        break;
      case Stdio::Pipe: {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
        // fds[0] reads, fds[1] writes; the child gets the end that matches its stream.
        child[target].reset(target == 0 ? fds[0] : fds[1]);
        parent[target].reset(target == 0 ? fds[1] : fds[0]);
        break;
      }
    }
    plan.stdio[target] = child[target].get();
  }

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
  const std::vector<std::string> candidates = exec_candidates(o);
  for (const auto& c : candidates) plan.candidates.push_back(c.c_str());

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return last_os_error();
  unique_fd report_read(report[0]), report_write(report[1]);
  struct rlimit files {};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                    ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                    : 65536;
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.new_process_group = o.new_process_group;
  plan.ends_with_parent = o.ends_with_parent;
  plan.limit_file_size = o.max_file_size.has_value();
  plan.file_size = static_cast<rlim_t>(o.max_file_size.value_or(0));
  plan.parent = ::getpid();
  plan.report = report_write.get();

  auto [pid, fork_error] = fork_child(plan);
  if (pid < 0) return os_error(fork_error);
  report_write.reset();
  for (auto& fd : child) fd.reset();

  // Nothing comes back once the exec has happened; an errno when it failed.
  int error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return os_error(error);
  }

  Child started;
  started.pid_ = pid;
  started.in_ = std::move(parent[0]);
  started.out_ = std::move(parent[1]);
  started.err_ = std::move(parent[2]);
  return started;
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
