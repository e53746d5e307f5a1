#pragma once
// A whole application over the fake shell with helpers that drive the two saving commands
// the way the page does: through the dispatcher (or the intake), waiting for each answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/intake.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/json_text.h"
#include "saves/save_commands.h"
#include "saves/save_places.h"
#include "saves/saves.h"
#include "support/test_app.h"

namespace talvenoro::testing {

class SaveFixture : public ::testing::Test {
 protected:
  SaveFixture() { create_folders(docs()).value(); }

  // A folder for targets.
  fs::path docs() const { return t.home.path() / "docs"; }
  fs::path places_file() const { return *save_places_path(*t.app); }
  Saves& saves() { return t.app->state<Saves>(); }

  // Dispatches the call and waits for its one answer.
  shell::Answer run(CommandCall call) {
    size_t before = t.box->count();
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_TRUE(t.box->wait_for(before + 1, &t.shell));
    return t.box->answers().back();
  }

  // Through the intake, as the page's call arrives.
  shell::Answer ipc(const std::string& name, const std::string& json) {
    size_t before = t.box->count();
    handle_ipc_request(*t.app, t.key, t.request(name, json));
    EXPECT_TRUE(t.box->wait_for(before + 1, &t.shell));
    return t.box->answers().back();
  }

  // save_pick with the panel answering path (none: cancelled).
  shell::Answer pick_answer(const std::string& name, std::optional<std::string> path) {
    t.shell.queue_panel_answer(std::move(path));
    return run(t.call("save_pick", to_json_text(Json{{"name", name}})));
  }

  // A picked place's id.
  std::string pick(const fs::path& target) {
    shell::Answer a = pick_answer("x", target.string());
    EXPECT_TRUE(a.ok) << a.error;
    return parse_json(a.json).value().at("id").get<std::string>();
  }

  shell::Answer write(const std::string& id, std::string_view bytes, bool first, bool last,
                      bool auto_save = false) {
    return write_text(id, base64_encode(bytes), first, last, auto_save);
  }

  shell::Answer write_text(const std::string& id, const std::string& data, bool first, bool last,
                           bool auto_save = false) {
    Json args{{"id", id}, {"data", data}, {"first", first}, {"last", last}, {"auto", auto_save}};
    return run(t.call("save_write", to_json_text(args)));
  }

  // A whole save in one chunk.
  void save(const std::string& id, std::string_view bytes, bool auto_save = false) {
    shell::Answer a = write(id, bytes, true, true, auto_save);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.json, "null");
  }

  TestApp t;
};

// The file's bytes, or none when it cannot be read.
inline std::optional<std::string> contents(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

}  // namespace talvenoro::testing
