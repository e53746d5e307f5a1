#include "common/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include "common/os_error.h"
#include "common/threads.h"

namespace talvenoro {
namespace {

SpawnOptions bash(std::string script) {
  SpawnOptions o;
  o.program = "/bin/bash";
  o.args = {"-c", std::move(script)};
  return o;
}

TEST(Process, CapturesOutputErrorAndStatus) {
  auto r = process_output(bash("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status.code(), 3);
  EXPECT_FALSE(r->status.success());
}

TEST(Process, ArgumentsReachTheProgramUntouchedByAnyShell) {
  SpawnOptions o;
  o.program = "/usr/bin/printf";
  o.args = {"[%s]", "a b", "$HOME", "; rm -rf /", "*"};
  auto r = process_output(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "[a b][$HOME][; rm -rf /][*]");
}

TEST(Process, FeedsLargeInputWhileDrainingLargeOutput) {
  // Both directions exceed a pipe's buffer: a naive write-then-read would stall.
  std::string input(4 << 20, 'x');
  auto r = process_output(bash("cat; head -c 3000000 /dev/zero >&2"), input);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(Process, AddsEnvironmentVariables) {
  SpawnOptions o = bash("printf '%s|%s' \"$TALVENORO_KIT\" \"$HOME\"");
  o.env = {{"TALVENORO_KIT", "/kit dir"}};
  auto r = process_output(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::string("/kit dir|") + getenv("HOME"));
}

TEST(Process, ChildrenStartWithDefaultSigpipe) {
  signal(SIGPIPE, SIG_IGN);  // as the program runs
  auto r = process_output(bash("grep SigIgn /proc/self/status"));
  ASSERT_TRUE(r.ok());
  // Bit 13 (SIGPIPE) is the 0x1000 of the mask's last digits; it must be clear.
  std::string mask = r->out.substr(r->out.find_last_of('\t') + 1);
  unsigned long long bits = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(Process, AMissingProgramFailsWithTheSystemText) {
  SpawnOptions o;
  o.program = "/nonexistent/program";
  auto r = spawn_process(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(Process, FindsBareNamesOnPathOnlyWhenAsked) {
  SpawnOptions o;
  o.program = "true";
  EXPECT_FALSE(spawn_process(o).ok());
  o.search_path = true;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, TryWaitPollsAndSignalsEndARun) {
  SpawnOptions o = bash("sleep 30");
  o.in = o.out = o.err = Stdio::Null;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(send_signal(child->pid(), SIGTERM).ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal(), SIGTERM);
}

TEST(Process, NewProcessGroupLeadsItsOwnGroup) {
  SpawnOptions o = bash("ps -o pgid= -p $$");
  o.new_process_group = true;
  o.out = Stdio::Pipe;
  auto started = spawn_process(o);
  ASSERT_TRUE(started.ok());
  auto out = read_all(started->stdout_fd());
  pid_t pid = started->pid();
  (void)started->wait();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::stol(*out), pid);
}

// The descriptors a child holds once it runs, as it lists them itself: the listing's own
// descriptor is closed again by the time each entry is looked at, so it drops out.
constexpr const char* kListDescriptors =
    "import os\n"
    "fds = []\n"
    "for n in sorted(os.listdir('/proc/self/fd'), key=int):\n"
    "    try:\n"
    "        os.readlink('/proc/self/fd/' + n)\n"
    "    except FileNotFoundError:\n"
    "        continue\n"
    "    fds.append(n)\n"
    "print(' '.join(fds))\n";

TEST(Process, ChildrenGetOnlyTheThreeStandardDescriptors) {
  // Libraries open files without close-on-exec (random sources, /proc files): none of that
  // may reach a child.
  unique_fd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  struct Plan {
    Stdio in, err;
  };
  for (Plan plan : {Plan{Stdio::Null, Stdio::Null}, Plan{Stdio::Pipe, Stdio::Pipe}, Plan{Stdio::Inherit, Stdio::Inherit}}) {
    SpawnOptions o;
    o.program = "/usr/bin/python3";
    o.args = {"-I", "-S", "-c", kListDescriptors};
    o.in = plan.in;
    o.out = Stdio::Pipe;
    o.err = plan.err;
    auto child = spawn_process(o);
    ASSERT_TRUE(child.ok()) << child.error();
    child->close_stdin();
    auto out = read_all(child->stdout_fd());
    ASSERT_TRUE(child->wait()->success());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "0 1 2\n") << "stdin " << static_cast<int>(plan.in) << ", stderr " << static_cast<int>(plan.err);
  }
  // process_output's three pipes too.
  SpawnOptions captured;
  captured.program = "/usr/bin/python3";
  captured.args = {"-I", "-S", "-c", kListDescriptors};
  auto listed = process_output(captured);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->out, "0 1 2\n") << listed->err;
}

TEST(Process, AFileSizeLimitStopsTheChildsWriteAtItsByte) {
  char dir_pattern[] = "/tmp/talvenoro-limit-XXXXXX";
  ASSERT_NE(mkdtemp(dir_pattern), nullptr);
  const std::string file = std::string(dir_pattern) + "/out";
  SpawnOptions o = bash("head -c 1000000 /dev/zero > '" + file + "'");
  o.max_file_size = 4096;
  auto r = process_output(o);
  ASSERT_TRUE(r.ok());
  // An error the child reports, not a signal that would dump core.
  EXPECT_FALSE(r->status.success());
  EXPECT_FALSE(r->status.signal().has_value()) << r->status.raw;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  ::unlink(file.c_str());
  ::rmdir(dir_pattern);
}

// A descriptor that becomes readable when the process ends; it names that process even
// once the process id is free again.
unique_fd watch_process(pid_t pid) { return unique_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool ends_within(const unique_fd& watch, int ms) {
  pollfd ended{watch.get(), POLLIN, 0};
  int r;
  while ((r = ::poll(&ended, 1, ms)) < 0 && errno == EINTR) {
  }
  return r == 1;
}

TEST(Process, AChildEndsWhenItsParentIsKilled) {
  // The helper starts a long sleep and is then killed outright: nothing of it may run on.
  SpawnOptions o;
  o.program = SPAWN_CHILD;
  o.args = {"/bin/sleep", "600"};
  o.in = o.out = Stdio::Pipe;
  auto helper = spawn_process(o);
  ASSERT_TRUE(helper.ok()) << helper.error();
  std::string line;
  char c;
  while (::read(helper->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_FALSE(line.empty());
  const pid_t sleeper = static_cast<pid_t>(std::stol(line));
  unique_fd watch = watch_process(sleeper);
  ASSERT_TRUE(watch);
  ASSERT_FALSE(ends_within(watch, 0));

  ASSERT_TRUE(send_signal(helper->pid(), SIGKILL).ok());
  EXPECT_EQ(helper->wait()->signal(), SIGKILL);
  const bool ended = ends_within(watch, 30000);
  if (!ended) (void)::syscall(SYS_pidfd_send_signal, watch.get(), SIGKILL, nullptr, 0);
  EXPECT_TRUE(ended) << "the sleep outlived the program that started it";
}

TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
  // Children are started from short-lived threads (a command's worker, a download): they
  // end with the program, not with the thread.
  std::optional<Child> child;
  auto start = [](void* out) -> void* {
    SpawnOptions o = bash("read line; echo \"got $line\"");
    o.in = o.out = Stdio::Pipe;
    auto started = spawn_process(o);
    if (started) *static_cast<std::optional<Child>*>(out) = std::move(started.value());
    return nullptr;
  };
  // A thread of the program's own stack size, joined so that it has surely ended.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  pthread_t starter;
  ASSERT_EQ(pthread_create(&starter, &attr, start, &child), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(starter, nullptr), 0);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(write_all(child->stdin_fd(), "after\n").ok());
  child->close_stdin();
  auto out = read_all(child->stdout_fd());
  auto status = child->wait();
  ASSERT_TRUE(out.ok() && status.ok());
  EXPECT_EQ(*out, "got after\n");
  EXPECT_TRUE(status->success()) << status->raw;
}

TEST(OsError, NamesTheDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace talvenoro
