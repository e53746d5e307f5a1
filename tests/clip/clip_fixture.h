#pragma once
// A whole application over the fake shell, with helpers that drive the clipping commands
// as the page does and read back the talvenoroClip notices the runs send.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/intake.h"
#include "clip/clip_commands.h"
#include "clip/clip_state.h"
#include "clip/jobs.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/json_text.h"
#include "support/test_app.h"

namespace talvenoro::testing {

class ClipFixture : public ::testing::Test {
 protected:
  // As the program runs: a write to an engine that closed its input fails, never kills.
  ClipFixture() { signal(SIGPIPE, SIG_IGN); }

  ~ClipFixture() override {
    // No relay may outlive the app: stop what is left and wait for every run to report.
    {
      std::lock_guard hold(clip().lock);
      for (const auto& [run, pid] : clip().running) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    t.shell.run_until([&] { return done_count() >= runs_started_; }, 20000);
  }

  Clip& clip() { return t.app->state<Clip>(); }
  // Clip.running as it stands, read under its lock.
  std::map<std::string, uint32_t> running() {
    std::lock_guard hold(clip().lock);
    return clip().running;
  }
  fs::path kit_folder() { return t.app->app_data_folder().value() / "clipping"; }
  fs::path job_dir(const std::string& job) { return clip_job_dir(t.app->folders(), job).value(); }

  // Dispatches the call and waits for its one answer.
  shell::Answer run(CommandCall call) {
    size_t before = t.box->count();
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_TRUE(t.box->wait_for(before + 1, &t.shell));
    return t.box->answers().back();
  }

  shell::Answer command(const std::string& name, const Json& args) { return run(t.call(name, to_json_text(args))); }

  shell::Answer put(const std::string& job, std::string_view bytes, bool first) {
    return command("clip_put", Json{{"job", job}, {"data", base64_encode(bytes)}, {"first", first}});
  }

  shell::Answer read(const std::string& job, const std::string& file, uint64_t offset = 0) {
    return command("clip_read", Json{{"job", job}, {"file", file}, {"offset", offset}});
  }

  // The bytes a successful clip_read answered.
  std::string read_bytes(const std::string& job, const std::string& file, uint64_t offset = 0) {
    shell::Answer a = read(job, file, offset);
    EXPECT_TRUE(a.ok) << a.error;
    if (!a.ok) return "";
    return base64_decode(parse_json(a.json).value().get<std::string>()).value();
  }

  // clip_run; a run that started is counted so the fixture waits for its done notice.
  shell::Answer start(const std::string& run_id, const std::vector<std::string>& args,
                      std::optional<std::string> input = std::nullopt) {
    Json call{{"run", run_id}, {"args", args}};
    if (input) call["input"] = *input;
    shell::Answer a = command("clip_run", call);
    if (a.ok) ++runs_started_;
    return a;
  }

  // A kit whose launcher is the given bash text; the other files are small stand-ins.
  // A fresh app (before any run) whose children inherit this environment.
  void hand_in_environment(Environment environment) {
    t.values.environment = std::move(environment);
    t.app = std::make_unique<App>(t.shell, t.config, t.values, t.app->programs(), make_app_states(), 4);
  }

  void use_launcher(const std::string& script) {
    clip().kit = {{"engine.py", "# engine\n"}, {"clip.sh", script}, {"Inter-Bold.ttf", "font"}, {"OFL-Inter.txt", "licence"}};
  }

  // Every talvenoroClip notice the page has received so far, in order.
  std::vector<Json> notices() {
    const std::string head = "window.talvenoroClip&&window.talvenoroClip(";
    std::vector<Json> out;
    for (const auto& e : t.shell.evals()) {
      if (!e.script.starts_with(head)) continue;
      out.push_back(parse_json(std::string_view(e.script).substr(head.size(), e.script.size() - head.size() - 1)).value());
    }
    return out;
  }

  size_t done_count(const std::string& run_id = "") {
    size_t n = 0;
    for (const Json& j : notices())
      if (j.contains("done") && (run_id.empty() || j["run"] == run_id)) ++n;
    return n;
  }

  // Runs the main-thread queue until the run's done notice has arrived.
  bool wait_done(const std::string& run_id, int max_ms = 20000) {
    return t.shell.run_until([&] { return done_count(run_id) > 0; }, max_ms);
  }

  // The "line" texts of a run's notices.
  std::vector<std::string> lines_of(const std::string& run_id) {
    std::vector<std::string> out;
    for (const Json& j : notices())
      if (j["run"] == run_id && j.contains("line")) out.push_back(j["line"]);
    return out;
  }

  // Makes the kill program a real one that still records its calls.
  void real_kill() { write_recorder(t.bin.path(), "kill", kill_log(), "exec /bin/kill \"$@\""); }
  fs::path kill_log() { return t.bin.path() / "kill.log"; }

  TestApp t;
  size_t runs_started_ = 0;
};

inline std::optional<std::string> contents(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace talvenoro::testing
