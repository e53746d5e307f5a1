#include "common/threads.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "common/deadline.h"
#include "common/unique_fd.h"

namespace talvenoro {
namespace {

// The stack the thread runs on and whether it is detached; 0 when it is joinable.
size_t detached_stack_of_spawned(size_t asked) {
  std::promise<size_t> stack;
  auto got = stack.get_future();
  EXPECT_TRUE(spawn_thread(
      [&stack] {
        pthread_attr_t attr;
        size_t size = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        int detached = 0;
        pthread_attr_getdetachstate(&attr, &detached);
        pthread_attr_destroy(&attr);
        stack.set_value(detached == PTHREAD_CREATE_DETACHED ? size : 0);
      },
      asked));
  if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 0;
  return got.get();
}

TEST(SpawnThread, RunsDetachedWithTheAskedStack) {
  // The C library hands a new thread a cached stack of an ended one when that is big enough
  // (up to four times the size asked), so the stack is at least, not exactly, the size asked.
  // An ended thread with the default stack leaves one in the cache.
  std::thread([] {}).join();
  for (size_t asked : {kThreadStackBytes, size_t{40} << 20})
    EXPECT_GE(detached_stack_of_spawned(asked), asked) << asked;
}

TEST(SpawnThread, AnImpossibleStackIsAnOsErrorAndRunsNothing) {
  std::atomic<bool> ran{false};
  Status s = spawn_thread([&ran] { ran = true; }, 1);  // below PTHREAD_STACK_MIN
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("(os error "), std::string::npos) << s.error();
  EXPECT_FALSE(ran);
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int raw = fds[0];
  {
    unique_fd a(fds[0]);
    unique_fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed by b
  unique_fd w(fds[1]);
  EXPECT_EQ(w.close(), 0);
  EXPECT_EQ(w.close(), 0);  // a second close does nothing
}

TEST(Deadline, CountsDownAndNeverGoesNegative) {
  Deadline soon(std::chrono::milliseconds(30));
  EXPECT_FALSE(soon.expired());
  EXPECT_LE(soon.remaining_ms().count(), 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(soon.expired());
  EXPECT_EQ(soon.remaining().count(), 0);
}

}  // namespace
}  // namespace talvenoro
