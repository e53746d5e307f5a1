#include <memory>
#include <mutex>

#include "host/app.h"
#include "host/command_args.h"
#include "clip/clip_commands.h"
#include "clip/clip_state.h"
#include "clip/jobs.h"
#include "clip/run_args.h"
#include "clip/runs.h"
#include "common/threads.h"
#include "tools/tools.h"

namespace talvenoro {
namespace {

// A new run is refused while this many are entered.
constexpr size_t kMaxRuns = 4;

}  // namespace

Result<Json> clip_run(CommandCall& call) {
  auto run = command_arg<std::string>(call, "run");
  if (!run) return std::move(run).take_error();
  auto args = command_arg<std::vector<std::string>>(call, "args");
  if (!args) return std::move(args).take_error();
  auto input = command_arg<std::optional<std::string>>(call, "input");
  if (!input) return std::move(input).take_error();
  App& app = *call.app;
  Clip& clip = app.state<Clip>();

  if (!is_clip_token(*run)) return make_error("that is not a clipping job");
  auto engine_args = engine_arguments(*args, clip, app.folders());
  if (!engine_args) return std::move(engine_args).take_error();

  auto data = app.app_data_folder();
  if (!data) return std::move(data).take_error();
  const fs::path kit = *data / "clipping";
  if (Status written = write_kit(kit, clip.kit); !written) return std::move(written).take_error();
  const auto pack = installed_pack(app);

  SpawnOptions engine;
  engine.program = app.programs().bash;
  engine.args.push_back((kit / "clip.sh").string());
  engine.args.insert(engine.args.end(), engine_args->begin(), engine_args->end());
  engine.inherit = &app.environment();
  // Set in either case, so an inherited value never points the engine at another pack.
  engine.env = {{"TALVENORO_KIT", pack ? pack->string() : std::string()}};
  engine.in = Stdio::Pipe;
  engine.out = Stdio::Pipe;
  engine.err = Stdio::Null;

  std::optional<Child> started;
  {
    std::lock_guard hold(clip.lock);
    if (clip.running.size() >= kMaxRuns) return make_error("Clipping is still busy with something else");
    auto child = spawn_process(engine);
    if (!child) return std::move(child).take_error();
    clip.running[*run] = static_cast<uint32_t>(child->pid());
    started = std::move(child.value());
  }

  const uint32_t pid = static_cast<uint32_t>(started->pid());
  auto relayed = std::make_shared<Child>(std::move(*started));
  Status relaying = spawn_thread([&app, relayed, run = *run, input = *input] {
    relay_run_output(app, std::move(*relayed), run, input);
  });
  if (!relaying) {
    // Nobody would read its output: stop it rather than report a run that never reports.
    {
      std::lock_guard hold(clip.lock);
      if (auto it = clip.running.find(*run); it != clip.running.end() && it->second == pid) clip.running.erase(it);
      kill_run(app, pid);
    }
    (void)relayed->wait();
    return std::move(relaying).take_error();
  }
  return Json(nullptr);
}

}  // namespace talvenoro
