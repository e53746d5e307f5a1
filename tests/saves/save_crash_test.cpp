#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/process.h"
#include "save_fixture.h"

namespace talvenoro::testing {
namespace {

using SaveCrash = SaveFixture;

// Reads the child's output until it reports that many written chunks; false at its end.
bool wait_for_chunks(int fd, int chunks) {
  int lines = 0;
  char buf[256];
  while (lines < chunks) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  return true;
}

TEST_F(SaveCrash, AKillHalfwayLeavesTheOldFileAndAFirstChunkStartsOver) {
  fs::path target = docs() / "story.txt";
  std::string id = pick(target);
  const std::string old_bytes = "the last good version\n";
  save(id, old_bytes);

  SpawnOptions options;
  options.program = SAVE_CRASH_CHILD;
  options.args = {target.string()};
  options.env = {{"HOME", t.home.path().string()}};
  options.out = Stdio::Pipe;
  auto child = spawn_process(options);
  ASSERT_TRUE(child.ok()) << child.error();
  bool halfway = wait_for_chunks(child->stdout_fd(), 5);
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(halfway) << "the child ended before it was killed";
  EXPECT_EQ(status->signal(), SIGKILL);

  EXPECT_EQ(contents(target), old_bytes);
  fs::path part = part_file_path(target);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_GE(fs::file_size(part), 5u << 20);

  // Our last save's time still stands, so even an automatic save may go ahead, and its
  // first chunk throws the dead save's part file away.
  ASSERT_EQ(write(id, "fresh ", true, false, true).json, "null");
  EXPECT_EQ(contents(part), "fresh ");
  ASSERT_EQ(write(id, "start", false, true).json, "null");
  EXPECT_EQ(contents(target), "fresh start");
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace talvenoro::testing
