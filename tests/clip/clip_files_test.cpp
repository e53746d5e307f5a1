#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "clip_fixture.h"

namespace talvenoro::testing {
namespace {

using ClipPut = ClipFixture;
using ClipRead = ClipFixture;
using ClipReveal = ClipFixture;

constexpr const char* kGone = "that clip is gone. Find the clips again";
const std::string kJob = "0123456789abcdef0123456789abcdef";

TEST_F(ClipPut, ChunksMakeTheUploadAndAFirstChunkStartsItOver) {
  ASSERT_EQ(put(kJob, "one,", true).json, "null");
  ASSERT_EQ(put(kJob, "two,", false).json, "null");
  ASSERT_EQ(put(kJob, "", false).json, "null");
  ASSERT_EQ(put(kJob, "three", false).json, "null");
  EXPECT_EQ(contents(job_dir(kJob) / "upload.mp4"), "one,two,three");
  ASSERT_EQ(put(kJob, "again", true).json, "null");
  EXPECT_EQ(contents(job_dir(kJob) / "upload.mp4"), "again");
  ASSERT_EQ(put(kJob, "", true).json, "null");
  EXPECT_EQ(contents(job_dir(kJob) / "upload.mp4"), "");
}

TEST_F(ClipPut, BadInputIsRefusedInItsFixedOrderAndTouchesNothing) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"job", "abc"}, {"data", "!!"}, {"first", true}}, "unknown job"},
      {{{"job", "Abcd"}, {"data", "AAAA"}, {"first", true}}, "unknown job"},
      {{{"job", "../x"}, {"data", "AAAA"}, {"first", true}}, "unknown job"},
      {{{"job", kJob}, {"data", "AAA"}, {"first", true}}, "bad data"},
      {{{"job", kJob}, {"data", "AA=A"}, {"first", true}}, "bad data"},
      {{{"job", kJob}, {"data", "AAAA\n"}, {"first", true}}, "bad data"},
      {{{"data", "AAAA"}, {"first", true}},
       "invalid args `job` for command `clip_put`: command clip_put missing required key job"},
      {{{"job", kJob}, {"data", 5}, {"first", true}},
       "invalid args `data` for command `clip_put`: invalid type: integer `5`, expected a string"},
      {{{"job", kJob}, {"data", "AAAA"}}, "invalid args `first` for command `clip_put`: command clip_put missing required key first"},
  };
  for (const Case& c : cases) {
    shell::Answer a = command("clip_put", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error) << c.args;
  }
  EXPECT_FALSE(fs::exists(t.home.path() / "Library"));
}

TEST_F(ClipPut, ALaterChunkCannotStartAnUpload) {
  shell::Answer a = put(kJob, "late", false);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(job_dir(kJob)));
  EXPECT_TRUE(fs::is_empty(job_dir(kJob)));
}

TEST_F(ClipPut, TheUploadMayReachExactlyFourGiB) {
  ASSERT_EQ(put(kJob, "", true).json, "null");
  const fs::path upload = job_dir(kJob) / "upload.mp4";
  // Sparse: the size without the bytes.
  ASSERT_EQ(::truncate(upload.c_str(), static_cast<off_t>(kMaxUploadBytes - 10)), 0);

  shell::Answer big = put(kJob, "12345678901", false);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.error, "the video is too large");
  EXPECT_EQ(fs::file_size(upload), kMaxUploadBytes - 10);

  ASSERT_EQ(put(kJob, "1234567890", false).json, "null");
  EXPECT_EQ(fs::file_size(upload), kMaxUploadBytes);
  EXPECT_EQ(put(kJob, "1", false).error, "the video is too large");
}

class ClipReadFiles : public ClipFixture {
 protected:
  ClipReadFiles() {
    create_folders(job() / "canvas").value();
    write_file(job() / "clips.json", "[1,2]").value();
    write_file(job() / ".hidden", "secret-ish").value();
    write_file(job() / "canvas" / "c1.mp4", "canvas clip").value();
    write_file(t.home.path() / "outside.txt", "not yours").value();
    fs::create_symlink(t.home.path() / "outside.txt", job() / "out-link");
    fs::create_symlink(job() / "clips.json", job() / "in-link");
    fs::create_symlink("canvas/../clips.json", job() / "rel-link");
  }
  fs::path job() { return job_dir(kJob); }
};

TEST_F(ClipReadFiles, ThePathRuleAndContainment) {
  struct Case {
    std::string file;
    std::optional<std::string> bytes;  // none: "that clip is gone"
  };
  const Case cases[] = {
      {"clips.json", "[1,2]"},
      {"canvas/c1.mp4", "canvas clip"},
      {"canvas//c1.mp4", "canvas clip"},
      {"canvas/./c1.mp4", "canvas clip"},
      {".hidden", "secret-ish"},
      {"in-link", "[1,2]"},
      {"rel-link", "[1,2]"},
      {"", std::nullopt},
      {"canvas", std::nullopt},
      {"canvas/", std::nullopt},
      {"missing.json", std::nullopt},
      {"../" + kJob + "/clips.json", std::nullopt},
      {"canvas/../clips.json", std::nullopt},
      {"..", std::nullopt},
      {"./clips.json", std::nullopt},
      {".", std::nullopt},
      {(job() / "clips.json").string(), std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"out-link", std::nullopt},
  };
  for (const Case& c : cases) {
    shell::Answer a = read(kJob, c.file);
    if (c.bytes) {
      ASSERT_TRUE(a.ok) << c.file << ": " << a.error;
      EXPECT_EQ(base64_decode(parse_json(a.json).value().get<std::string>()), *c.bytes) << c.file;
    } else {
      EXPECT_FALSE(a.ok) << c.file;
      EXPECT_EQ(a.error, kGone) << c.file;
    }
  }
}

TEST_F(ClipRead, BadJobsAndArguments) {
  EXPECT_EQ(read("abc", "x").error, "unknown job");
  EXPECT_EQ(read("ABCD", "x").error, "unknown job");
  // A job that was never made is gone, not an OS error.
  EXPECT_EQ(read("never-made", "upload.mp4").error, kGone);
  EXPECT_EQ(command("clip_read", Json{{"job", kJob}, {"file", "x"}, {"offset", -1}}).error,
            "invalid args `offset` for command `clip_read`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(command("clip_read", Json{{"job", kJob}, {"offset", 0}}).error,
            "invalid args `file` for command `clip_read`: command clip_read missing required key file");
}

TEST_F(ClipRead, AFiveMiBFileComesInTwoPiecesAndThenNothing) {
  std::string bytes(5u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_EQ(put(kJob, bytes, true).json, "null");

  std::string first = read_bytes(kJob, "upload.mp4", 0);
  EXPECT_EQ(first.size(), kClipReadPiece);
  std::string second = read_bytes(kJob, "upload.mp4", kClipReadPiece);
  EXPECT_EQ(second.size(), (2u << 20));
  EXPECT_TRUE(first + second == bytes);
  EXPECT_EQ(read(kJob, "upload.mp4", bytes.size()).json, "\"\"");
  EXPECT_EQ(read(kJob, "upload.mp4", uint64_t{1} << 62).json, "\"\"");
  EXPECT_EQ(read(kJob, "upload.mp4", UINT64_MAX).json, "\"\"");
}

class ClipRevealFiles : public ClipFixture {
 protected:
  ClipRevealFiles() {
    create_folders(clips()).value();
    create_folders(t.home.path() / "Movies" / "Talvenoro Clips2").value();
    write_file(clips() / "a clip.mp4", "x").value();
    write_file(t.home.path() / "Movies" / "Talvenoro Clips2" / "b.mp4", "x").value();
  }
  fs::path clips() { return t.home.path() / "Movies" / "Talvenoro Clips"; }
  shell::Answer reveal(const std::string& path) { return command("clip_reveal", Json{{"path", path}}); }
  // The reveal stand-in's calls, once it has run as often as expected.
  std::vector<std::string> reveals(size_t expected) {
    const fs::path log = t.bin.path() / "reveal.log";
    t.shell.run_until([&] { return read_lines(log).size() >= expected; }, 10000);
    return read_lines(log);
  }
};

TEST_F(ClipRevealFiles, OnlyPathsInsideTheClipsFolderAreShown) {
  ASSERT_EQ(reveal((clips() / "a clip.mp4").string()).json, "null");
  ASSERT_EQ(reveal(clips().string()).json, "null");
  ASSERT_EQ(reveal((clips() / ".." / "Talvenoro Clips" / "a clip.mp4").string()).json, "null");
  // The openers are not waited for, so they may log in any order.
  auto shown = reveals(3);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{clips().string(), (clips() / "a clip.mp4").string(),
                                             (clips() / "a clip.mp4").string()}));

  EXPECT_EQ(reveal((t.home.path() / "Movies" / "Talvenoro Clips2" / "b.mp4").string()).error,
            "that is not one of your clips");
  EXPECT_EQ(reveal((t.home.path() / "Movies").string()).error, "that is not one of your clips");
  EXPECT_EQ(reveal((clips() / "gone.mp4").string()).error, "No such file or directory (os error 2)");
  fs::create_symlink(t.home.path() / "Movies" / "Talvenoro Clips2" / "b.mp4", clips() / "link.mp4");
  EXPECT_EQ(reveal((clips() / "link.mp4").string()).error, "that is not one of your clips");
  EXPECT_EQ(command("clip_reveal", Json::object()).error,
            "invalid args `path` for command `clip_reveal`: command clip_reveal missing required key path");
  EXPECT_EQ(reveals(3).size(), 3u);
}

TEST_F(ClipReveal, WithoutAClipsFolderTheAnswerIsTheOsText) {
  EXPECT_EQ(command("clip_reveal", Json{{"path", t.home.path().string()}}).error,
            "No such file or directory (os error 2)");
}

TEST_F(ClipRevealFiles, AnOpenerOfFoldersGetsTheContainingFolder) {
  ProgramTable programs = t.app->programs();
  programs.reveal_opens_folder = true;
  App app(t.shell, t.config, programs, make_app_states(), 1);
  CommandCall call = t.call("clip_reveal", to_json_text(Json{{"path", (clips() / "a clip.mp4").string()}}));
  call.app = &app;
  ASSERT_EQ(run(std::move(call)).json, "null");
  EXPECT_EQ(reveals(1), std::vector<std::string>{clips().string()});
}

TEST_F(ClipRevealFiles, AnOpenerThatCannotStartAnswersItsOsText) {
  ProgramTable programs = t.app->programs();
  programs.reveal = {"/nonexistent/reveal"};
  App app(t.shell, t.config, programs, make_app_states(), 1);
  CommandCall call = t.call("clip_reveal", to_json_text(Json{{"path", clips().string()}}));
  call.app = &app;
  EXPECT_EQ(run(std::move(call)).error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace talvenoro::testing
