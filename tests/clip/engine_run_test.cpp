// clip_run with the kit the program carries, on real ffmpeg and the system's Python.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clip_fixture.h"
#include "common/process.h"

namespace talvenoro::testing {
namespace {

using EngineRun = ClipFixture;

const std::string J = "0123456789abcdef0123456789abcdef";

TEST(CarriedKit, IsTheKitFolderOfTheSourceTreeInItsOrder) {
  ClipKit kit = embedded_kit();
  ASSERT_EQ(kit.size(), 4u);
  const char* names[] = {"engine.py", "clip.sh", "Inter-Bold.ttf", "OFL-Inter.txt"};
  for (size_t i = 0; i < kit.size(); ++i) {
    EXPECT_EQ(kit[i].name, names[i]);
    EXPECT_TRUE(kit[i].bytes == read_file(fs::path(TALVENORO_SOURCE_DIR) / "kit" / names[i]).value()) << names[i];
  }
}

// The engine's messages of a run, parsed.
std::vector<Json> messages(const std::vector<std::string>& lines) {
  std::vector<Json> out;
  for (const auto& l : lines) out.push_back(parse_json(l).value());
  return out;
}

TEST_F(EngineRun, CheckReportsWhatIsMissing) {
  ASSERT_EQ(start("check", {"check"}).json, "null");
  ASSERT_TRUE(wait_done("check", 60000));
  auto said = messages(lines_of("check"));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0]["t"], "check");
  EXPECT_TRUE(said[0]["missing"].is_array());
  EXPECT_TRUE(said[0]["english"].is_boolean());
}

TEST_F(EngineRun, LookReadsAnUploadedVideoPickedFromItsJob) {
  // A tiny video, uploaded the way the page does: in pieces.
  const fs::path video = t.home.path() / "made.mp4";
  SpawnOptions make;
  make.program = "/usr/bin/ffmpeg";
  make.args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-t", "2",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", video.string()};
  auto made = process_output(make);
  ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  const std::string bytes = read_file(video).value();
  for (size_t at = 0; at < bytes.size(); at += 4096)
    ASSERT_EQ(put(J, std::string_view(bytes).substr(at, 4096), at == 0).json, "null");

  // The engine wants a speech recogniser and a model even to look; stand-ins will do.
  const fs::path tools = t.home.path() / "tools";
  create_folders(tools).value();
  write_recorder(tools, "whisper-cli", tools / "whisper.log");
  create_folders(kit_folder() / "models").value();
  write_file(kit_folder() / "models" / "ggml-tiny.bin", "model").value();
  const std::string path(t.values.environment.get("PATH").value_or("/usr/bin:/bin"));
  hand_in_environment(t.values.environment.with("PATH", tools.string() + ":" + path));

  // The engine's look takes no job: the page shows it a video it picked.
  t.shell.queue_panel_answer((job_dir(J) / "upload.mp4").string());
  shell::Answer picked = command("clip_pick", Json::object());
  ASSERT_TRUE(picked.ok) << picked.error;
  const std::string id = parse_json(picked.json).value()["id"];

  ASSERT_EQ(start("look", {"look", "--pick", id}).json, "null");
  ASSERT_TRUE(wait_done("look", 60000));
  auto said = messages(lines_of("look"));
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(lines_of("look"));
  EXPECT_EQ(said[0]["t"], "source") << said[0];
  EXPECT_EQ(said[0]["name"], "upload.mp4");
  EXPECT_EQ(said[0]["w"], 160);
  EXPECT_EQ(said[0]["h"], 96);
  EXPECT_EQ(said[0]["size"], bytes.size());
  EXPECT_TRUE(said[0]["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,"));
}

}  // namespace
}  // namespace talvenoro::testing
