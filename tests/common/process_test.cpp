#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "common/os_error.h"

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

TEST(OsError, NamesTheDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace talvenoro
