#include "app/exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clip/clip_state.h"
#include "support/test_app.h"
#include "tools/tools_state.h"

namespace talvenoro {
namespace {

using testing::TestApp;

TEST(ExitRoutine, WithoutADownloadReturnsWithoutSleeping) {
  TestApp t;
  int sleeps = 0;
  exit_routine(*t.app, [&](std::chrono::milliseconds) { ++sleeps; });
  EXPECT_EQ(sleeps, 0);
  EXPECT_TRUE(t.app->state<Tools>().stop.load());
}

TEST(ExitRoutine, ANeverEndingDownloadGetsExactlyTwentySleepsOfFiftyMs) {
  TestApp t;
  t.app->state<Tools>().busy = true;
  std::vector<std::chrono::milliseconds> sleeps;
  exit_routine(*t.app, [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  ASSERT_EQ(sleeps.size(), 20u);
  for (auto d : sleeps) EXPECT_EQ(d.count(), 50);
}

TEST(ExitRoutine, StopsWaitingOnceTheDownloadClearsBusy) {
  TestApp t;
  Tools& tools = t.app->state<Tools>();
  tools.busy = true;
  int sleeps = 0;
  exit_routine(*t.app, [&](std::chrono::milliseconds) {
    // The download notices the stop flag after the second sleep.
    if (++sleeps == 2 && tools.stop.load()) tools.busy.store(false, std::memory_order_release);
  });
  EXPECT_EQ(sleeps, 2);
}

TEST(ExitRoutine, StopsEveryRunThroughTheKillProgram) {
  TestApp t;
  Clip& clip = t.app->state<Clip>();
  clip.running = {{"run-a", 4242}, {"run-b", 4343}};
  exit_routine(*t.app, [&](std::chrono::milliseconds) {});
  EXPECT_TRUE(clip.running.empty());
  auto kills = testing::read_lines(t.bin.path() / "kill.log");
  std::sort(kills.begin(), kills.end());
  EXPECT_EQ(kills, (std::vector<std::string>{"-TERM\t4242", "-TERM\t4343"}));
  EXPECT_TRUE(t.app->state<Tools>().stop.load());
}

TEST(ExitRoutine, AKillProgramThatCannotStartIsSwallowed) {
  TestApp t;
  ProgramTable broken = t.app->programs();
  broken.kill = "/nonexistent/kill";
  App app(t.shell, t.config, t.values, broken, make_app_states(), 1);
  app.state<Clip>().running = {{"r", 1}};
  exit_routine(app, [](std::chrono::milliseconds) {});
  EXPECT_TRUE(app.state<Clip>().running.empty());
  EXPECT_TRUE(app.state<Tools>().stop.load());
}

}  // namespace
}  // namespace talvenoro
