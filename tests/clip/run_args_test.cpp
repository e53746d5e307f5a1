#include "clip/run_args.h"

#include <gtest/gtest.h>

#include "clip/clip_state.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using Args = std::vector<std::string>;
constexpr const char* kNotAJob = "that is not a clipping job";
const std::string J = "0123456789abcdef0123456789abcdef";

class RunArgs : public ::testing::Test {
 protected:
  Result<Args> build(const Args& args) { return engine_arguments(args, clip, t.app->folders()); }
  std::string upload() { return (t.home.path() / "Library/Caches/Talvenoro/clipping" / J / "upload.mp4").string(); }

  testing::TestApp t;  // the home folder for the job folders
  Clip clip;
};

TEST_F(RunArgs, EveryAllowListRowPassesAndItsNearMissesFail) {
  struct Row {
    std::string flag;
    std::vector<std::string> pass;
    std::vector<std::string> fail;
  };
  const std::string name1000(1000, 'n'), name1001(1001, 'n');
  const Row rows[] = {
      {"--url", {"https://x.test/v", "http://x.test/v", "https://", "http://a b"},
       {"ftp://x.test/v", "HTTPS://x.test/v", "Http://x.test", "https:/x", " https://x", ""}},
      {"--out", {"auto", "canvas"}, {"Auto", "/tmp/out", "canvas/", ""}},
      {"--faces", {"0", "1"}, {"2", "01", "true", ""}},
      {"--picks", {"-"}, {"/tmp/picks.json", "--", ""}},
      {"--length", {"auto", "30", "60", "90"}, {"45", "30s", "AUTO", " 30", ""}},
      {"--format", {"1:1", "9:16", "16:9"}, {"4:5", "9x16", "16:9 ", ""}},
      {"--captions", {"off", "bold", "clean", "karaoke"}, {"Bold", "KARAOKE", "none", ""}},
      {"--name",
       {"", "My talk", name1000, "caf\xc3\xa9 \xe2\x80\x94 ok", "a-b", "\xc2\xa0nbsp", "x\xc2\xbf"},
       {name1001, "-starts", "tab\there", "line\nfeed", "nel\xc2\x85here", "del\x7f", "c1\xc2\x9f", std::string("nul\0", 4)}},
      {"--kind", {"gaming", "sports", "podcast", "talking"}, {"Gaming", "music", ""}},
      {"--hook", {"0", "1"}, {"yes", "10", ""}},
  };
  for (const Row& row : rows) {
    for (const std::string& v : row.pass) {
      auto out = build({"prepare", J, row.flag, v});
      ASSERT_TRUE(out.ok()) << row.flag << " " << v << ": " << out.error();
      EXPECT_EQ(*out, (Args{"prepare", J, row.flag, v}));
    }
    for (const std::string& v : row.fail) EXPECT_EQ(build({"prepare", J, row.flag, v}).error(), kNotAJob) << row.flag << " " << v;
    // A valued flag as the last element has no value.
    EXPECT_EQ(build({"prepare", J, row.flag}).error(), kNotAJob) << row.flag;
  }
}

TEST_F(RunArgs, ElementsAndFlagsOutsideTheTableFail) {
  const Args refused[] = {
      {},
      {"Look"},
      {"run"},
      {"prepare", "--src", "/tmp/v.mp4"},
      {"prepare", "--", "x"},
      {"prepare", "--x=y"},
      {"prepare", "--length=60"},
      {"prepare", "--unknown", "1"},
      {"prepare", "-x"},
      {"prepare", "-"},
      {"prepare", "J"},
      {"prepare", "a_b"},
      {"prepare", std::string(41, 'a')},
      {"export", J, "c1", "--out", "/home/x"},
      {"finish", J, "--picks", "/tmp/picks"},
      {"prepare", "--sent", J},
  };
  for (const Args& args : refused) EXPECT_EQ(build(args).error(), kNotAJob) << ::testing::PrintToString(args);

  Args sixty(60, "c1");
  sixty[0] = "export";
  EXPECT_TRUE(build(sixty).ok());
  Args sixty_one(61, "c1");
  sixty_one[0] = "export";
  EXPECT_EQ(build(sixty_one).error(), kNotAJob);
}

TEST_F(RunArgs, SentBecomesTheJobsUploadByteForByte) {
  EXPECT_EQ(build({"prepare", J, "--sent", "--name", "My talk", "--length", "60", "--kind", "podcast"}).value(),
            (Args{"prepare", J, "--src", upload(), "--name", "My talk", "--length", "60", "--kind", "podcast"}));
  // Last is fine: it takes no value.
  EXPECT_EQ(build({"look", J, "--sent"}).value(), (Args{"look", J, "--src", upload()}));
  // The job is the element right after the sub-command, whatever it is.
  EXPECT_EQ(build({"prepare", "--name", "x", "--sent"}).error(), "unknown job");
  EXPECT_EQ(build({"prepare", "abc", "--sent"}).error(), "unknown job");
  EXPECT_EQ(build({"check", "--sent"}).error(), kNotAJob);
}

TEST_F(RunArgs, PickBecomesThePickedPath) {
  clip.picked[J] = fs::path("/videos/My \xff talk.mov");
  EXPECT_EQ(build({"look", "--pick", J}).value(), (Args{"look", "--src", "/videos/My \xef\xbf\xbd talk.mov"}));
  EXPECT_EQ(build({"look", "--pick", "ffff"}).error(), "choose the video again");
  EXPECT_EQ(build({"look", "--pick", "Not A Token!"}).error(), "choose the video again");
  EXPECT_EQ(build({"look", "--pick"}).error(), kNotAJob);
}

TEST_F(RunArgs, TheSpecimenCommandLinesPass) {
  EXPECT_EQ(build({"check"}).value(), (Args{"check"}));
  EXPECT_EQ(build({"finish", J, "--picks", "-", "--format", "9:16", "--faces", "1"}).value(),
            (Args{"finish", J, "--picks", "-", "--format", "9:16", "--faces", "1"}));
  EXPECT_EQ(build({"export", J, "c1", "c2", "--out", "auto", "--captions", "karaoke", "--hook", "0"}).value(),
            (Args{"export", J, "c1", "c2", "--out", "auto", "--captions", "karaoke", "--hook", "0"}));
  EXPECT_EQ(build({"media", J, "c-1"}).value(), (Args{"media", J, "c-1"}));
}

}  // namespace
}  // namespace talvenoro
