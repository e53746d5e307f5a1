#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/exit.h"
#include "clip_fixture.h"
#include "common/process.h"

namespace talvenoro::testing {
namespace {

using ClipRun = ClipFixture;

const std::string J = "0123456789abcdef0123456789abcdef";

// True while the process exists and is no zombie: it has not been reaped and is not dead.
bool is_running(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(ClipRun, StartsBashWithTheLauncherTheArgumentsAndTheKitVariable) {
  const fs::path log = t.home.path() / "launch.log";
  hand_in_environment(t.values.environment.with("TALVENORO_KIT", "/inherited/pack"));
  use_launcher("printf '%s\\n' \"$0\" \"$@\" \"kit=[${TALVENORO_KIT-unset}]\" > '" + log.string() +
               "'\necho to-stderr >&2\necho out\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{(kit_folder() / "clip.sh").string(), "check", "kit=[]"}));
  // Standard error goes nowhere: only the one standard output line came back.
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"out"});
}

TEST_F(ClipRun, ACompletePackIsTheKitVariable) {
  const fs::path pack = t.app->app_data_folder().value() / "tools" / "clipping-2";
  for (const char* part : {"speech/whisper-cli", "bin/ffmpeg", "python/bin/python3"}) {
    create_folders((pack / part).parent_path()).value();
    write_file(pack / part, "").value();
  }
  use_launcher("echo \"$TALVENORO_KIT\"\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{pack.string()});

  fs::remove(pack / "bin/ffmpeg");
  ASSERT_EQ(start("r2", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r2"));
  EXPECT_EQ(lines_of("r2"), std::vector<std::string>{""});
}

TEST_F(ClipRun, TheKitIsWrittenOnlyWhereItDiffers) {
  use_launcher("echo ok\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  for (const KitFile& f : clip().kit) EXPECT_EQ(contents(kit_folder() / f.name), f.bytes) << f.name;

  // An unchanged file keeps its time; an edited, a shortened and a deleted one are replaced.
  const auto font_time = fs::last_write_time(kit_folder() / "Inter-Bold.ttf");
  write_file(kit_folder() / "clip.sh", "echo edited\n").value();
  write_file(kit_folder() / "OFL-Inter.txt", "lic").value();
  fs::remove(kit_folder() / "engine.py");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let a rewrite show in the time
  ASSERT_EQ(start("r2", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r2"));
  EXPECT_EQ(lines_of("r2"), std::vector<std::string>{"ok"});
  for (const KitFile& f : clip().kit) EXPECT_EQ(contents(kit_folder() / f.name), f.bytes) << f.name;
  EXPECT_EQ(fs::last_write_time(kit_folder() / "Inter-Bold.ttf"), font_time);
}

TEST_F(ClipRun, RefusalsStartNothingAndWriteNoKit) {
  use_launcher("echo ok\n");
  clip().picked["abcd"] = "/v.mp4";
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"run", "R1"}, {"args", {"check"}}}, "that is not a clipping job"},
      {{{"run", std::string(41, 'r')}, {"args", {"check"}}}, "that is not a clipping job"},
      {{{"run", "-r"}, {"args", {"check"}}}, "that is not a clipping job"},
      {{{"run", "r"}, {"args", Json::array()}}, "that is not a clipping job"},
      {{{"run", "r"}, {"args", {"look", "--pick", "zzzz"}}}, "choose the video again"},
      {{{"run", "r"}, {"args", {"look", "abc", "--sent"}}}, "unknown job"},
      {{{"args", {"check"}}}, "invalid args `run` for command `clip_run`: command clip_run missing required key run"},
      {{{"run", "r"}}, "invalid args `args` for command `clip_run`: command clip_run missing required key args"},
      {{{"run", "r"}, {"args", "check"}},
       "invalid args `args` for command `clip_run`: invalid type: string \"check\", expected a sequence"},
      {{{"run", "r"}, {"args", {"check", 5}}},
       "invalid args `args` for command `clip_run`: invalid type: integer `5`, expected a string"},
      {{{"run", "r"}, {"args", {"check"}}, {"input", 5}},
       "invalid args `input` for command `clip_run`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    shell::Answer a = command("clip_run", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error) << c.args;
  }
  EXPECT_FALSE(fs::exists(kit_folder()));
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(ClipRun, ABashThatCannotStartIsAnOsTextAfterTheKitIsWritten) {
  ProgramTable programs = t.app->programs();
  programs.bash = "/nonexistent/bash";
  App app(t.shell, t.config, t.values, programs, make_app_states(), 1);
  app.state<Clip>().kit = {{"clip.sh", "echo\n"}};
  CommandCall call = t.call("clip_run", to_json_text(Json{{"run", "r"}, {"args", {"check"}}}));
  call.app = &app;
  EXPECT_EQ(run(std::move(call)).error, "No such file or directory (os error 2)");
  EXPECT_TRUE(app.state<Clip>().running.empty());
  EXPECT_EQ(contents(kit_folder() / "clip.sh"), "echo\n");
}

TEST_F(ClipRun, LinesArriveInOrderWithTheirEndsRemovedThenOneDoneNotice) {
  const std::string data_url = "{\"thumb\": \"data:image/jpeg;base64," + std::string(100000, 'A') + "\"}";
  use_launcher("printf 'one\\r\\ntwo\\r\\nthree\\n\\nmid\\rdle\\r\\r\\n{\"t\": \"caf\\xc3\\xa9\"}\\n'\n"
               "printf '%s\\n' '" + data_url + "'\n"
               "printf 'last\\r'\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(lines_of("r1"), (std::vector<std::string>{"one", "two", "three", "", "mid\rdle\r",
                                                      "{\"t\": \"caf\xc3\xa9\"}", data_url, "last\r"}));
  std::vector<Json> all = notices();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(to_json_text(all.back()), "{\"done\":true,\"run\":\"r1\"}");
  EXPECT_EQ(done_count("r1"), 1u);
  EXPECT_EQ(t.shell.evals().front().script, "window.talvenoroClip&&window.talvenoroClip({\"line\":\"one\",\"run\":\"r1\"})");
}

TEST_F(ClipRun, AByteThatIsNotUtf8EndsTheLinesButNotTheRun) {
  const fs::path gate = t.home.path() / "gate";
  // Like the engine, the stand-in does not die of writing to a pipe nobody reads any more.
  use_launcher("trap '' PIPE\nprintf 'good\\nbad \\xff\\nafter\\n'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  // The relay stops reading at once and takes the run out while the engine still runs.
  ASSERT_TRUE(t.shell.run_until([&] {
    std::lock_guard hold(clip().lock);
    return clip().running.empty();
  }));
  t.shell.run_pending();
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"good"});
  EXPECT_EQ(done_count("r1"), 0u);
  write_file(gate, "").value();
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"good"});
}

TEST_F(ClipRun, TheRunLeavesTheTableBeforeItsProcessIsReaped) {
  const fs::path open = t.home.path() / "open", end = t.home.path() / "end";
  use_launcher("echo started\nwhile [ ! -e '" + open.string() + "' ]; do sleep 0.01; done\nexec >&-\n"
               "while [ ! -e '" + end.string() + "' ]; do sleep 0.01; done\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  uint32_t pid = 0;
  {
    std::lock_guard hold(clip().lock);
    pid = clip().running.at("r1");
  }
  // Its output ends while the engine goes on.
  write_file(open, "").value();
  ASSERT_TRUE(t.shell.run_until([&] {
    std::lock_guard hold(clip().lock);
    return clip().running.empty();
  }));
  EXPECT_TRUE(is_running(pid));
  t.shell.run_pending();
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"started"});
  EXPECT_EQ(done_count("r1"), 0u);
  write_file(end, "").value();
  ASSERT_TRUE(wait_done("r1"));
}

TEST_F(ClipRun, InputIsWrittenAndClosedAndWithoutItTheEngineReadsEndOfFile) {
  use_launcher("n=0; while IFS= read -r l || [ -n \"$l\" ]; do echo \"got:$l\"; done; echo eof\n");
  ASSERT_EQ(start("r1", {"finish", J, "--picks", "-"}, "[{\"id\":\"a\"}]\nsecond").json, "null");
  ASSERT_EQ(start("r2", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  ASSERT_TRUE(wait_done("r2"));
  EXPECT_EQ(lines_of("r1"), (std::vector<std::string>{"got:[{\"id\":\"a\"}]", "got:second", "eof"}));
  EXPECT_EQ(lines_of("r2"), std::vector<std::string>{"eof"});
}

TEST_F(ClipRun, AnEngineThatNeverReadsItsInputStillRelays) {
  use_launcher("exec 0<&-\necho closed\n");
  ASSERT_EQ(start("r1", {"check"}, std::string(1 << 20, 'x')).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(lines_of("r1"), std::vector<std::string>{"closed"});
}

TEST_F(ClipRun, AnEngineThatTalksBeforeItReadsStillGetsAllItsInput) {
  // Far more than a pipe holds in each direction before the engine reads a byte: the
  // relay must read while it writes.
  use_launcher("for i in $(seq 3000); do printf 'early %0100d\\n' $i; done\n"
               "n=0; while IFS= read -r l; do n=$((n+1)); done; echo \"read $n\"\n");
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "line " + std::to_string(i) + " of the picks\n";
  ASSERT_EQ(start("r1", {"finish", J, "--picks", "-"}, input).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  auto lines = lines_of("r1");
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_EQ(lines.front(), "early " + std::string(99, '0') + "1");
  EXPECT_EQ(lines[2999], "early " + std::string(96, '0') + "3000");
  EXPECT_EQ(lines.back(), "read 20000");
}

TEST_F(ClipRun, FourRunsRefuseAFifthAndStoppingAllEndsThem) {
  real_kill();
  use_launcher("echo up\nexec sleep 60\n");
  for (const char* r : {"r1", "r2", "r3", "r4"}) ASSERT_EQ(start(r, {"check"}).json, "null") << r;
  ASSERT_TRUE(t.shell.run_until([&] { return notices().size() == 4; }));
  fs::remove(kit_folder() / "engine.py");

  shell::Answer fifth = start("r5", {"check"});
  EXPECT_FALSE(fifth.ok);
  EXPECT_EQ(fifth.error, "Clipping is still busy with something else");
  EXPECT_TRUE(fs::exists(kit_folder() / "engine.py"));  // written before the refusal

  std::vector<std::string> pids;
  {
    std::lock_guard hold(clip().lock);
    EXPECT_EQ(clip().running.size(), 4u);
    for (const auto& [run, pid] : clip().running) pids.push_back("-TERM\t" + std::to_string(pid));
  }
  // A run id that matches nothing stops nothing.
  EXPECT_EQ(command("clip_stop", Json{{"run", "nothing"}}).json, "null");
  EXPECT_TRUE(read_lines(kill_log()).empty());

  EXPECT_EQ(command("clip_stop", Json{{"run", ""}}).json, "null");
  auto kills = read_lines(kill_log());
  std::sort(kills.begin(), kills.end());
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(kills, pids);
  for (const char* r : {"r1", "r2", "r3", "r4"}) {
    ASSERT_TRUE(wait_done(r)) << r;
    EXPECT_EQ(lines_of(r), std::vector<std::string>{"up"});
    EXPECT_EQ(done_count(r), 1u);
  }
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(start("r5", {"check"}).json, "null");
  EXPECT_EQ(command("clip_stop", Json{{"run", "r5"}}).json, "null");
  ASSERT_TRUE(wait_done("r5"));
}

TEST_F(ClipRun, StoppingOneRunLeavesTheOthersAndItsEntryStaysUntilTheRelayEnds) {
  use_launcher("echo up\nexec sleep 60\n");
  ASSERT_EQ(start("a", {"check"}).json, "null");
  ASSERT_EQ(start("b", {"check"}).json, "null");
  uint32_t pid_a = 0;
  {
    std::lock_guard hold(clip().lock);
    pid_a = clip().running.at("a");
  }
  // The kill stand-in only records: nothing ends, and twice is twice.
  EXPECT_EQ(command("clip_stop", Json{{"run", "a"}}).json, "null");
  EXPECT_EQ(command("clip_stop", Json{{"run", "a"}}).json, "null");
  const std::string term = "-TERM\t" + std::to_string(pid_a);
  EXPECT_EQ(read_lines(kill_log()), (std::vector<std::string>{term, term}));
  EXPECT_EQ(running().size(), 2u);
  EXPECT_EQ(command("clip_stop", Json::object()).error,
            "invalid args `run` for command `clip_stop`: command clip_stop missing required key run");
}

TEST_F(ClipRun, ASecondRunUnderTheSameIdTakesTheEntry) {
  // Each run waits for a file named by its second argument.
  use_launcher("cd '" + t.home.path().string() + "'\necho up\nwhile [ ! -e \"$2\" ]; do sleep 0.01; done\n");
  ASSERT_EQ(start("same", {"check", "first"}).json, "null");
  uint32_t first = 0, second = 0;
  {
    std::lock_guard hold(clip().lock);
    first = clip().running.at("same");
  }
  ASSERT_EQ(start("same", {"check", "second"}).json, "null");
  {
    std::lock_guard hold(clip().lock);
    second = clip().running.at("same");
  }
  EXPECT_NE(first, second);
  EXPECT_TRUE(is_running(first));
  // The first run ending removes the entry that now holds the second's pid.
  write_file(t.home.path() / "first", "").value();
  ASSERT_TRUE(t.shell.run_until([&] { return done_count("same") == 1; }));
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(is_running(second));
  write_file(t.home.path() / "second", "").value();
  ASSERT_TRUE(t.shell.run_until([&] { return done_count("same") == 2; }));
}

TEST_F(ClipRun, WithoutWindowMainTheRunGoesOnAndItsLinesAreDropped) {
  t.shell.close_window("main");
  const fs::path gate = t.home.path() / "gate";
  use_launcher("for i in 1 2 3; do echo line$i; done\nexec >&-\nwhile [ ! -e '" + gate.string() +
               "' ]; do sleep 0.01; done\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  // Its output was read to the end with nobody to hear it.
  ASSERT_TRUE(t.shell.run_until([&] { return running().empty(); }));
  t.shell.run_pending();
  EXPECT_TRUE(t.shell.evals().empty());
  // A window that comes back hears what is sent from then on: here, the end of the run.
  t.shell.add_window("main");
  write_file(gate, "").value();
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_TRUE(lines_of("r1").empty());
}

TEST_F(ClipRun, QuittingStopsEveryRunAndEachStillReportsDone) {
  real_kill();
  use_launcher("echo up\nexec sleep 60\n");
  ASSERT_EQ(start("r1", {"check"}).json, "null");
  ASSERT_EQ(start("r2", {"check"}).json, "null");
  ASSERT_TRUE(t.shell.run_until([&] { return notices().size() == 2; }));
  exit_routine(*t.app, [](std::chrono::milliseconds) {});
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(read_lines(kill_log()).size(), 2u);
  ASSERT_TRUE(wait_done("r1"));
  ASSERT_TRUE(wait_done("r2"));
}

}  // namespace
}  // namespace talvenoro::testing
