// tool_do: the status it answers, the version rule, the one download it starts, stop and
// remove; and the exit routine's wait on a real download thread.
#include <gtest/gtest.h>

#include <thread>

#include "host/app.h"
#include "host/dispatcher.h"
#include "app/exit.h"
#include "common/files.h"
#include "tools/tool_fixture.h"
#include "tools/tools.h"

namespace talvenoro {
namespace {

using testing::ToolTest;

class ToolDo : public ToolTest {
 protected:
  // The body's answer: the status text, or "error: " + the error.
  std::string op(const std::string& name) {
    CommandCall call;
    call.name = "tool_do";
    call.payload = shell::Payload{false, Json{{"op", name}}.dump()};
    call.app = app.get();
    auto answer = tool_do(call);
    return answer ? to_json_text(*answer) : "error: " + answer.error();
  }

  // A curl that logs each start and then runs until it is killed.
  void use_endless_curl() {
    make_app(stand_ins(testing::write_recorder(t.bin.path(), "endless-curl", curl_log(), "exec sleep 30").string()));
  }
  fs::path curl_log() const { return t.bin.path() / "endless-curl.log"; }

  bool wait_final() {
    return t.shell.run_until([&] { return final_notice().contains("error"); });
  }
  bool wait_progress() {
    return t.shell.run_until([&] { return final_notice().contains("got"); });
  }
};

std::string status(bool busy, bool have) {
  return std::string("{\"busy\":") + (busy ? "true" : "false") + ",\"have\":" + (have ? "true" : "false") +
         ",\"id\":\"clip\",\"room\":432138817,\"size\":234186408}";
}

TEST_F(ToolDo, StateAnswersTheStatusThroughTheCommandTable) {
  CommandCall call = t.call("tool_do", R"({"op":"state"})");
  ASSERT_TRUE(dispatch_command(call));
  ASSERT_TRUE(t.box->wait_for(1, &t.shell));
  EXPECT_EQ(t.box->answers()[0].json, status(false, false));
}

TEST_F(ToolDo, OtherOpsAndBadArgumentsAreRefused) {
  for (const char* name : {"Get", "get ", " state", "", "STOP", "status", "remove\n"})
    EXPECT_EQ(op(name), "error: unknown") << name;
  const std::pair<const char*, const char*> bad[] = {
      {"{}", "invalid args `op` for command `tool_do`: command tool_do missing required key op"},
      {R"({"op":5})", "invalid args `op` for command `tool_do`: invalid type: integer `5`, expected a string"},
  };
  size_t answered = 0;
  for (const auto& [args, error] : bad) {
    CommandCall call = t.call("tool_do", args);
    ASSERT_TRUE(dispatch_command(call));
    ASSERT_TRUE(t.box->wait_for(++answered, &t.shell));
    EXPECT_FALSE(t.box->answers().back().ok);
    EXPECT_EQ(t.box->answers().back().error, error);
  }
  EXPECT_FALSE(tools().busy.load());
}

TEST(ToolVersion, OnlyAMajorVersionBelowFifteenRefuses) {
  for (const char* refused : {"14.7.1", "14.7.1\n", "  14\t", "0", "+14.1", "\xc2\xa0" "13.0\xe2\x80\x83", "014"})
    EXPECT_FALSE(version_allows_clipping(refused)) << refused;
  for (const char* passed : {"15.0", "15", "26.1", "+15.2", "", "abc", "+", "++14", "-14", "14a.1", "4294967296",
                             "\xff" "14", " .14", "4294967295.1"})
    EXPECT_TRUE(version_allows_clipping(passed)) << passed;
}

TEST_F(ToolDo, AnOldSystemGetsTheVersionErrorAndNoDownload) {
  ProgramTable programs = stand_ins(testing::write_recorder(t.bin.path(), "curl-x", curl_log()).string());
  programs.product_version = {testing::write_script(t.bin.path(), "sw_vers", "echo 14.7.1").string(), "-productVersion"};
  make_app(programs);
  EXPECT_EQ(op("get"), "error: Clipping needs macOS 15 or newer");
  EXPECT_FALSE(tools().busy.load());
  EXPECT_FALSE(fs::exists(curl_log()));
  EXPECT_FALSE(fs::exists(tools_folder()));
}

TEST_F(ToolDo, AVersionProgramThatCannotStartCountsAsNewEnough) {
  ProgramTable programs = stand_ins(testing::write_script(t.bin.path(), "curl-22", "exit 22").string());
  programs.product_version = {(t.bin.path() / "no-sw_vers").string(), "-productVersion"};
  make_app(programs);
  EXPECT_EQ(op("get"), status(true, false));
  ASSERT_TRUE(wait_final());
  EXPECT_EQ(final_notice()["error"], "the download stopped. Check your internet connection and try again");
  EXPECT_FALSE(tools().busy.load());
}

TEST_F(ToolDo, GetTwiceStartsOneDownloadAndStopEndsIt) {
  use_endless_curl();
  install_earlier_pack();
  // A complete pack does not keep "get" from downloading anew.
  EXPECT_EQ(op("get"), status(true, true));
  EXPECT_EQ(op("get"), status(true, true));
  ASSERT_TRUE(wait_progress());
  EXPECT_EQ(op("stop"), status(true, true));
  ASSERT_TRUE(wait_final());
  EXPECT_EQ(to_json_text(final_notice()), R"({"error":"","have":true,"id":"clip"})");
  EXPECT_EQ(testing::read_lines(curl_log()).size(), 1u);
  EXPECT_TRUE(earlier_pack_intact());
  EXPECT_EQ(op("state"), status(false, true));
}

TEST_F(ToolDo, GetDuringAStoppingDownloadStartsNothingAndKeepsTheStop) {
  use_endless_curl();
  // A long poll holds the stopped download between its looks at the flag.
  tools().limits.poll = std::chrono::milliseconds(1000);
  EXPECT_EQ(op("get"), status(true, false));
  ASSERT_TRUE(wait_progress());
  EXPECT_EQ(op("stop"), status(true, false));
  EXPECT_EQ(op("get"), status(true, false));
  EXPECT_TRUE(tools().stop.load());
  ASSERT_TRUE(wait_final());
  EXPECT_EQ(final_notice()["error"], "");
  // After the final notice a "get" starts afresh, the stop cleared.
  tools().limits.poll = std::chrono::milliseconds(20);
  EXPECT_EQ(op("get"), status(true, false));
  EXPECT_FALSE(tools().stop.load());
  ASSERT_TRUE(t.shell.run_until([&] { return testing::read_lines(curl_log()).size() == 2; }));
  op("stop");
  auto finals = [&] {
    auto notices = testing::tool_notices(t.shell);
    return std::count_if(notices.begin(), notices.end(), [](const Json& n) { return n.contains("error"); });
  };
  ASSERT_TRUE(t.shell.run_until([&] { return finals() == 2; }));
}

TEST_F(ToolDo, AStopWithNoDownloadDoesNotHoldBackTheNextGet) {
  use_endless_curl();
  EXPECT_EQ(op("stop"), status(false, false));
  EXPECT_TRUE(tools().stop.load());
  EXPECT_EQ(op("get"), status(true, false));
  ASSERT_TRUE(t.shell.run_until([&] { return testing::read_lines(curl_log()).size() == 1; }));
  ASSERT_TRUE(wait_progress());
  op("stop");
  ASSERT_TRUE(wait_final());
}

TEST_F(ToolDo, RemoveDeletesThePackButNotWhileDownloading) {
  EXPECT_EQ(op("remove"), status(false, false));
  install_earlier_pack();
  fs::create_directories(tools_folder() / "clipping-1");
  tools().busy = true;
  EXPECT_EQ(op("remove"), "error: Clipping is still downloading");
  EXPECT_TRUE(earlier_pack_intact());
  tools().busy = false;
  EXPECT_EQ(op("state"), status(false, true));
  EXPECT_EQ(op("remove"), status(false, false));
  EXPECT_FALSE(fs::exists(tools_folder() / "clipping-2"));
  EXPECT_TRUE(fs::exists(tools_folder() / "clipping-1"));
}

TEST_F(ToolDo, ARunStartingWhileThePackIsRemovedFindsNoneRatherThanHalfOfOne) {
  install_earlier_pack();
  constexpr int kLibrary = 1000;
  add_library(kLibrary);
  const fs::path pack = tools_folder() / "clipping-2";
  testing::RemovalWatch watch(pack);
  const ino_t earlier = testing::inode_of(pack);
  std::string seen;
  std::thread run([&] { seen = watch.wait(60000) ? testing::pack_seen(installed_pack(*app), earlier, kLibrary) : "nothing removed"; });
  EXPECT_EQ(op("remove"), status(false, false));
  run.join();
  EXPECT_EQ(seen, "no pack");
  EXPECT_FALSE(fs::exists(pack));
  EXPECT_FALSE(fs::exists(tools_folder() / "clipping-2-old"));
}

TEST_F(ToolDo, APackIsCompleteWhenItsThreeProgramsAreFiles) {
  const fs::path pack = tools_folder() / "clipping-2";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool have;
  };
  const Case cases[] = {
      {"complete", [] {}, true},
      {"ffmpeg missing", [&] { fs::remove(pack / "bin/ffmpeg"); }, false},
      {"whisper-cli a folder",
       [&] {
         fs::remove(pack / "speech/whisper-cli");
         fs::create_directories(pack / "speech/whisper-cli");
       },
       false},
      {"python a link to a file",
       [&] {
         fs::remove(pack / "python/bin/python3");
         fs::create_symlink(pack / "bin/ffmpeg", pack / "python/bin/python3");
       },
       true},
      {"ffmpeg a dangling link",
       [&] {
         fs::remove(pack / "bin/ffmpeg");
         fs::create_symlink(pack / "nowhere", pack / "bin/ffmpeg");
       },
       false},
  };
  for (const Case& c : cases) {
    fs::remove_all(pack);
    install_earlier_pack();
    c.change();
    EXPECT_EQ(installed_pack(*app).has_value(), c.have) << c.what;
    EXPECT_EQ(op("state"), status(false, c.have)) << c.what;
  }
  fs::remove_all(pack);
  install_earlier_pack();
  EXPECT_EQ(installed_pack(*app), pack);
}

TEST_F(ToolDo, TheExitRoutineWaitsForARealDownloadToStop) {
  use_endless_curl();
  tools().limits.poll = std::chrono::milliseconds(100);
  EXPECT_EQ(op("get"), status(true, false));
  ASSERT_TRUE(wait_progress());
  int sleeps = 0;
  exit_routine(*app, [&](std::chrono::milliseconds d) {
    ++sleeps;
    std::this_thread::sleep_for(d);
  });
  EXPECT_FALSE(tools().busy.load());
  EXPECT_GT(sleeps, 0);
  EXPECT_LT(sleeps, 20);
  ASSERT_TRUE(wait_final());
  EXPECT_EQ(final_notice()["error"], "");
  EXPECT_FALSE(fs::exists(tools_folder() / "downloading"));
}

}  // namespace
}  // namespace talvenoro
