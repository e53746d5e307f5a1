#include <gtest/gtest.h>

#include "clip_fixture.h"

namespace talvenoro::testing {
namespace {

using ClipPick = ClipFixture;

TEST_F(ClipPick, CancelAnswersNullAndRecordsNothing) {
  t.shell.queue_panel_answer(std::nullopt);
  shell::Answer a = command("clip_pick", Json::object());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(clip().picked.empty());

  ASSERT_EQ(t.shell.panels().size(), 1u);
  const shell::FilePanel panel = t.shell.panels()[0];
  EXPECT_EQ(panel.kind, shell::FilePanel::Kind::Open);
  EXPECT_EQ(panel.filter_name, "Video");
  EXPECT_EQ(panel.extensions, (std::vector<std::string>{"mp4", "mov", "m4v", "webm", "mkv", "avi"}));
  EXPECT_EQ(panel.parent, "main");
}

TEST_F(ClipPick, EachPickIsAFreshJobIdAndTheAnswerNeverHoldsThePath) {
  const std::string video = "/videos/Talk \xe2\x80\x94 final.mov";
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    t.shell.queue_panel_answer(video);
    shell::Answer a = command("clip_pick", Json::object());
    ASSERT_TRUE(a.ok) << a.error;
    Json answer = parse_json(a.json).value();
    ASSERT_EQ(answer.size(), 1u);
    const std::string id = answer.at("id");
    EXPECT_EQ(a.json, "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
  std::lock_guard hold(clip().lock);
  EXPECT_EQ(clip().picked.size(), 2u);
  for (const auto& id : ids) EXPECT_EQ(clip().picked.at(id), video);
}

TEST_F(ClipPick, APickedIdBecomesTheEnginesSource) {
  t.shell.queue_panel_answer("/videos/a.mp4");
  const std::string id = parse_json(command("clip_pick", Json::object()).json).value()["id"];
  use_launcher("printf '%s\\n' \"$@\"\n");
  ASSERT_EQ(start("r1", {"look", "--pick", id}).json, "null");
  ASSERT_TRUE(wait_done("r1"));
  EXPECT_EQ(lines_of("r1"), (std::vector<std::string>{"look", "--src", "/videos/a.mp4"}));
  EXPECT_EQ(start("r2", {"look", "--pick", "ffffffffffffffffffffffffffffffff"}).error, "choose the video again");
}

TEST_F(ClipPick, NoWorkerWaitsWhileThePanelIsOpen) {
  // One worker: a pick that held it would keep the next command from ever running.
  App app(t.shell, t.config, t.values, t.app->programs(), make_app_states(), 1);
  CommandCall pick = t.call("clip_pick", "{}");
  pick.app = &app;
  CommandCall read = t.call("clip_read", to_json_text(Json{{"job", "abc"}, {"file", "x"}, {"offset", 0}}));
  read.app = &app;
  t.shell.queue_panel_answer("/videos/b.mp4");
  ASSERT_TRUE(dispatch_command(pick));
  ASSERT_TRUE(dispatch_command(read));
  // The main loop has not run: the panel is not even begun, yet the read is answered.
  ASSERT_TRUE(t.box->wait_for(1, nullptr));
  EXPECT_EQ(t.box->answers()[0].error, "unknown job");
  ASSERT_TRUE(t.box->wait_for(2, &t.shell));
  EXPECT_TRUE(parse_json(t.box->answers()[1].json).value().contains("id"));
  EXPECT_EQ(app.state<Clip>().picked.size(), 1u);
}

TEST_F(ClipPick, WithoutWindowMainThePanelHasNoParent) {
  t.shell.close_window("main");
  t.shell.queue_panel_answer(std::nullopt);
  EXPECT_EQ(command("clip_pick", Json::object()).json, "null");
  ASSERT_EQ(t.shell.panels().size(), 1u);
  EXPECT_FALSE(t.shell.panels()[0].parent.has_value());
}

}  // namespace
}  // namespace talvenoro::testing
