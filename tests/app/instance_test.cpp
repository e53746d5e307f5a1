#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "support/test_app.h"

namespace talvenoro {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

InstanceClaim take_claim(const fs::path& folder) {
  auto outcome = claim_instance(folder);
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<InstanceClaim>(*outcome)) << "index " << outcome->index();
  return std::move(std::get<InstanceClaim>(*outcome));
}

bool knocks(const fs::path& folder) {
  auto outcome = claim_instance(folder);
  return outcome.ok() && std::holds_alternative<InstanceAsked>(*outcome);
}

unique_fd hold_lock(const fs::path& folder) {
  unique_fd fd(::open((folder / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

TEST(Instance, TheFirstClaimsTheFolderAndEachLaterLaunchKnocksOnce) {
  TempDir dir;
  const fs::path folder = dir.path() / "Library" / "Application Support" / "app.id";
  InstanceClaim first = take_claim(folder);  // the folder is made
  ASSERT_GE(first.door(), 0);
  EXPECT_FALSE(readable(first.door()));
  EXPECT_EQ(first.take_knocks(), 0u);
  EXPECT_TRUE(knocks(folder));
  EXPECT_TRUE(knocks(folder));
  EXPECT_TRUE(readable(first.door()));
  EXPECT_EQ(first.take_knocks(), 2u);
  EXPECT_FALSE(readable(first.door())) << "the knocker's leaving must not leave the door readable";
  // Private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((folder / kInstanceLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_EQ(::stat((folder / kInstanceDoorName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Children started by the program do not carry the claim.
  EXPECT_NE(::fcntl(first.door(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Instance, WhatAnEndedInstanceLeftBehindDoesNotStopTheNext) {
  // A kill leaves the files; the lock itself goes with the process.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> leave;
  } cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"lock file and pipe",
       [](const fs::path& f) {
         std::ofstream(f / kInstanceLockName) << "old";
         ASSERT_EQ(::mkfifo((f / kInstanceDoorName).c_str(), 0600), 0);
       }},
      {"a plain file at the pipe's name", [](const fs::path& f) { std::ofstream(f / kInstanceDoorName) << "x"; }},
      {"a claim that was given up", [](const fs::path& f) { (void)take_claim(f); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.leave(dir.path());
    InstanceClaim claim = take_claim(dir.path());
    EXPECT_GE(claim.door(), 0) << c.name;
    EXPECT_TRUE(knocks(dir.path())) << c.name;
    EXPECT_EQ(claim.take_knocks(), 1u) << c.name;
  }
}

TEST(Instance, AHolderThatNeverOpensItsDoorIsReportedSilent) {
  TempDir dir;
  unique_fd held = hold_lock(dir.path());
  auto outcome = claim_instance(dir.path(), InstanceLimits{50ms, 5ms});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<InstanceSilent>(*outcome));
  // A plain file at the door's name is never knocked on (nor written to).
  std::ofstream(dir.path() / kInstanceDoorName) << "x";
  outcome = claim_instance(dir.path(), InstanceLimits{50ms, 5ms});
  EXPECT_TRUE(std::holds_alternative<InstanceSilent>(*outcome));
  EXPECT_EQ(fs::file_size(dir.path() / kInstanceDoorName), 1u);
}

TEST(Instance, ALaunchWaitingOnAHolderThatEndsBecomesTheFirst) {
  TempDir dir;
  unique_fd held = hold_lock(dir.path());
  std::optional<Result<InstanceOutcome>> outcome;
  std::thread later([&] { outcome.emplace(claim_instance(dir.path(), InstanceLimits{60s, 5ms})); });
  // Mostly the later launch is waiting by now; whichever comes first, it must end up first.
  std::this_thread::sleep_for(50ms);
  held.reset();  // the holder ends before its door ever opened
  later.join();
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  EXPECT_TRUE(std::holds_alternative<InstanceClaim>(**outcome));
}

TEST(Instance, LaunchesAtTheSameMomentLeaveExactlyOneFirst) {
  TempDir dir;
  constexpr int kLaunches = 8;
  std::vector<std::optional<Result<InstanceOutcome>>> outcomes(kLaunches);
  std::atomic<int> ready{0};
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i)
    launches.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kLaunches) std::this_thread::yield();
      outcomes[i].emplace(claim_instance(dir.path()));
    });
  for (auto& l : launches) l.join();
  std::optional<InstanceClaim> first;
  int asked = 0;
  for (auto& o : outcomes) {
    ASSERT_TRUE(o->ok()) << o->error();
    if (auto* claim = std::get_if<InstanceClaim>(&**o)) {
      EXPECT_FALSE(first) << "two launches claimed the folder";
      first.emplace(std::move(*claim));
    }
    asked += std::holds_alternative<InstanceAsked>(**o);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(asked, kLaunches - 1);
  EXPECT_EQ(first->take_knocks(), static_cast<size_t>(kLaunches - 1));
}

TEST(Instance, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto outcome = claim_instance(dir.path() / "file" / "app.id");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace talvenoro
