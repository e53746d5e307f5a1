#include "common/fork_server.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/result.h"
#include "common/threads.h"

namespace talvenoro {
namespace {

[[noreturn]] void fail_child(const ChildPlan& plan, int error) {
  while (::write(plan.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child's side of the fork.
[[noreturn]] void run_child(const ChildPlan& plan) {
  // A source below 3 could be overwritten by another stream's dup2: lift it out first.
  int source[3];
  for (int target = 0; target < 3; ++target) {
    source[target] = plan.stdio[target];
    if (source[target] >= 0 && source[target] < 3 && source[target] != target) {
      source[target] = ::fcntl(source[target], F_DUPFD_CLOEXEC, 3);
      if (source[target] < 0) fail_child(plan, errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (source[target] < 0) continue;
    int r = source[target] == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source[target], target);
    if (r < 0) fail_child(plan, errno);
  }

  // Handlers of the parent mean nothing here; SIGPIPE starts with its default whatever ours is.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) (void)::sigaction(sig, &default_action, nullptr);
  }
  (void)::sigaction(SIGPIPE, &default_action, nullptr);

  if (plan.new_process_group && ::setpgid(0, 0) != 0) fail_child(plan, errno);
#ifdef __linux__
  if (plan.ends_with_parent) {
    // SIGTERM, not SIGKILL: the engine answers it by ending its whole process group (its
    // ffmpeg and speech tools), and every other child ends on it by default.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_child(plan, errno);
    // The parent may have gone before the signal was armed; then nobody waits for us.
    if (::getppid() != plan.parent) ::_exit(127);
  }
#endif
  if (plan.limit_file_size) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) fail_child(plan, errno);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? plan.file_size : std::min(plan.file_size, limit.rlim_max);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_child(plan, errno);
  }

  // Nothing but 0 to 2 passes the exec: libraries leave descriptors without close-on-exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd <= plan.max_fd; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // As execvp: a permission error is remembered while later candidates are tried.
  int error = ENOENT;
  bool denied = false;
  for (const char* path : plan.candidates) {
    ::execve(path, plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) denied = true;
    else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ELOOP && error != ENAMETOOLONG) break;
  }
  fail_child(plan, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

// The one thread that forks. A child's death signal is tied to the thread that forked it,
// not to the process, and commands start children from workers and detached threads that
// may end first; this thread lasts until the process does.
class ForkThread {
 public:
  // Forks on that thread; gives the child's pid, or an errno.
  std::pair<pid_t, int> fork_child(const ChildPlan& plan) {
    Task task{&plan};
    std::unique_lock hold(lock_);
    if (!running_) {
      if (Status started = spawn_thread([this] { loop(); }); !started) return {-1, EAGAIN};
      running_ = true;
    }
    queue_.push_back(&task);
    wake_.notify_all();
    finished_.wait(hold, [&] { return task.done; });
    return {task.pid, task.error};
  }

 private:
  struct Task {
    const ChildPlan* plan;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  void loop() {
    // No handler ever runs here, so none can run in a child before it resets them.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return !queue_.empty(); });
      Task* task = queue_.front();
      queue_.pop_front();
      hold.unlock();
      pid_t pid = ::fork();
      if (pid == 0) run_child(*task->plan);
      const int error = pid < 0 ? errno : 0;
      hold.lock();
      task->pid = pid;
      task->error = error;
      task->done = true;
      finished_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, finished_;
  std::deque<Task*> queue_;
  bool running_ = false;
};

ForkThread& fork_thread() {
  static ForkThread* forker = new ForkThread;  // never destroyed: its thread runs to the end
  return *forker;
}

}  // namespace

std::pair<pid_t, int> fork_child(const ChildPlan& plan) { return fork_thread().fork_child(plan); }

}  // namespace talvenoro
