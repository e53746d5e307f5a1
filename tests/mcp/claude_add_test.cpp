#include "mcp/claude_add.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/test_app.h"

namespace talvenoro::testing {
namespace {

class ClaudeAdd : public ::testing::Test {
 protected:
  shell::Answer add() {
    CommandCall c = t.call("claude_add", "{}");
    size_t before = t.box->count();
    EXPECT_TRUE(dispatch_command(c));
    EXPECT_EQ(t.box->count(), before + 1) << "a synchronous command answers before the dispatcher returns";
    return t.box->answers().back();
  }
  fs::path cache() const { return t.home.path() / "Library/Caches" / t.config.identifier; }
  fs::path bundle() const { return cache() / "Talvenoro.mcpb"; }
  fs::path log() const { return t.bin.path() / "assistant.log"; }
  // The assistant stand-in, answering with the given shell body.
  void opener_does(const std::string& body) { write_recorder(t.bin.path(), "assistant", log(), body); }
  // A fresh app whose program table opens with the given program.
  void opener_is(const std::string& program) {
    ProgramTable programs = t.app->programs();
    programs.open_with_assistant = {program};
    t.app.reset();
    t.app = std::make_unique<App>(t.shell, t.config, t.values, programs, make_app_states(), 2);
  }

  TestApp t;
};

TEST_F(ClaudeAdd, TheCarriedBundleIsTheOneTheBuildZipped) {
  auto built = read_file(CLAUDE_BUNDLE_FILE);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(claude_bundle(), *built);
  EXPECT_EQ(claude_bundle().substr(0, 4), std::string_view("PK\x03\x04", 4));
}

TEST_F(ClaudeAdd, WritesTheBundleToTheCacheFolderAndOpensItEachTime) {
  for (int round = 1; round <= 2; ++round) {
    shell::Answer a = add();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.json, "null");
    auto written = read_file(bundle());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, claude_bundle()) << "round " << round;
    EXPECT_EQ(read_lines(log()), std::vector<std::string>(round, bundle().string()));
    // A damaged copy left behind is replaced by the next call.
    ASSERT_TRUE(write_file(bundle(), "stale"));
  }
}

TEST_F(ClaudeAdd, AnOpenerThatFailsMeansClaudeIsMissingButTheFileIsThere) {
  for (const std::string body : {"exit 1", "exit 255", "kill -TERM $$"}) {
    opener_does(body);
    shell::Answer a = add();
    EXPECT_FALSE(a.ok) << body;
    EXPECT_EQ(a.error, "Claude is not installed on this Mac") << body;
    auto written = read_file(bundle());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, claude_bundle());
  }
  EXPECT_EQ(read_lines(log()).size(), 3u);
}

TEST_F(ClaudeAdd, AnOpenerThatCannotStartAnswersTheSystemsText) {
  opener_is((t.bin.path() / "no-such-opener").string());
  shell::Answer a = add();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(bundle()));
}

TEST_F(ClaudeAdd, FileFailuresAnswerTheSystemsTextAndOpenNothing) {
  // A file where the Caches folder should be: the folder cannot be made.
  fs::create_directories(t.home.path() / "Library");
  ASSERT_TRUE(write_file(t.home.path() / "Library/Caches", "in the way"));
  shell::Answer a = add();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Not a directory (os error 20)");

  // A folder where the bundle file should be: it cannot be written.
  fs::remove(t.home.path() / "Library/Caches");
  fs::create_directories(bundle());
  a = add();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace talvenoro::testing
