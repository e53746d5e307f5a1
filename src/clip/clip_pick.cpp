#include <memory>
#include <mutex>

#include "host/app.h"
#include "host/page_bridge.h"
#include "clip/clip_commands.h"
#include "clip/clip_state.h"
#include "common/random.h"

namespace talvenoro {
namespace {

// What follows the user's choice: a new job for a chosen file, null for a cancel.
Result<Json> record_pick(App& app, const std::optional<std::string>& chosen) {
  if (!chosen) return Json(nullptr);
  auto id = random_hex_id();
  if (!id) return std::move(id).take_error();
  Clip& clip = app.state<Clip>();
  {
    std::lock_guard hold(clip.lock);
    clip.picked[*id] = *chosen;
  }
  return Json{{"id", *id}};
}

}  // namespace

Result<Json> clip_pick(CommandCall& call) {
  App& app = *call.app;
  shell::FilePanel panel;
  panel.kind = shell::FilePanel::Kind::Open;
  panel.filter_name = "Video";
  panel.extensions = {"mp4", "mov", "m4v", "webm", "mkv", "avi"};

  // The call goes with the panel and is answered from its completion, on a worker again:
  // no thread waits while the user decides.
  auto pending = std::make_shared<CommandCall>(std::move(call));
  begin_file_panel(app, std::move(panel), [&app, pending](std::optional<std::string> chosen) {
    app.spawn_task([&app, pending, chosen = std::move(chosen)] { answer_invoke(*pending, record_pick(app, chosen)); });
  });
  return Json(nullptr);  // not sent: the responder went with the call
}

}  // namespace talvenoro
