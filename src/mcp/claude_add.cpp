#include "mcp/claude_add.h"

#include "host/app.h"
#include "common/files.h"
#include "common/process.h"
#include "config/embedded.h"

namespace talvenoro {

std::string_view claude_bundle() {
  return embedded::bytes_of(embedded::claude_bundle, embedded::claude_bundle_size);
}

Result<Json> claude_add(CommandCall& call) {
  App& app = *call.app;
  auto folder = app.app_cache_folder();
  if (!folder) return std::move(folder).take_error();
  if (Status made = create_folders(*folder); !made) return std::move(made).take_error();
  // Written afresh every time: an older copy is replaced by the one this program carries.
  const fs::path file = *folder / kClaudeBundleName;
  if (Status written = write_file(file, claude_bundle()); !written) return std::move(written).take_error();

  const auto& opener = app.programs().open_with_assistant;
  if (opener.empty()) return make_error("Claude is not installed on this Mac");
  SpawnOptions options;
  options.inherit = &app.environment();
  options.program = opener.front();
  options.args.assign(opener.begin() + 1, opener.end());
  options.args.push_back(file.string());
  // The assistant application it starts is the user's: it stays when this program ends.
  options.ends_with_parent = false;
  auto child = spawn_process(options);
  if (!child) return std::move(child).take_error();
  auto status = child->wait();
  if (!status) return std::move(status).take_error();
  // The opener fails when no application answers to the assistant's identifier.
  if (!status->success()) return make_error("Claude is not installed on this Mac");
  return Json(nullptr);
}

}  // namespace talvenoro
