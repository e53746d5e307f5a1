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

TEST(SpawnThread, RunsDetachedWithTheAskedStack) {
  std::promise<size_t> stack;
  auto got = stack.get_future();
  ASSERT_TRUE(spawn_thread([&stack] {
    pthread_attr_t attr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    int detached = 0;
    pthread_attr_getdetachstate(&attr, &detached);
    pthread_attr_destroy(&attr);
    stack.set_value(detached == PTHREAD_CREATE_DETACHED ? size : 0);
  }));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get(), kThreadStackBytes);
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
