#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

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

// Large pieces at block-aligned places bypass the page cache, the rest goes the usual way:
// every mix of sizes gives exactly the pieces one after another, and a piece never carries
// bytes of a larger one decoded before it into the same storage.
TEST_F(ClipPut, PiecesOfEverySizeAndPlaceGiveExactlyTheUpload) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::vector<std::vector<size_t>> table = {
      {3 * kMiB, 3 * kMiB, 3 * kMiB},  // aligned pieces at aligned places
      {3 * kMiB, 3 * kMiB, 5},         // and a tail of a few bytes
      {3 * kMiB + 7, 2 * kMiB},        // an unaligned size, then an unaligned place
      {1000, 3 * kMiB, 3 * kMiB},      // an unaligned start: no place after it is aligned
      {1, 2, 0, 3},                    // tiny pieces
      {3 * kMiB, 100, kMiB - 4096},    // storage kept from a larger piece
  };
  std::mt19937 rng(9);
  const fs::path upload = job_dir(kJob) / "upload.mp4";
  for (size_t row = 0; row < table.size(); ++row) {
    std::string whole;
    for (size_t i = 0; i < table[row].size(); ++i) {
      std::string piece(table[row][i], '\0');
      for (auto& c : piece) c = static_cast<char>(rng());
      whole += piece;
      ASSERT_EQ(put(kJob, piece, i == 0).json, "null") << row;
    }
    auto got = contents(upload);
    ASSERT_TRUE(got.has_value()) << row;
    EXPECT_EQ(got->size(), whole.size()) << row;
    EXPECT_TRUE(*got == whole) << row;
  }
}

// The storage a piece was decoded into is kept for the next one, unless it was large.
TEST_F(ClipPut, ThePiecesStorageIsKeptForTheNextUnlessLarge) {
  constexpr size_t kMiB = size_t{1} << 20;
  EXPECT_EQ(clip().spare.kept(), 0u);
  ASSERT_EQ(put(kJob, std::string(3 * kMiB, 'a'), true).json, "null");
  EXPECT_EQ(clip().spare.kept(), 3 * kMiB);
  ASSERT_EQ(put(kJob, "small", false).json, "null");
  EXPECT_EQ(clip().spare.kept(), 3 * kMiB);
  ASSERT_EQ(put(kJob, std::string(SpareStorage::kKeptBytes + 1, 'b'), false).json, "null");
  EXPECT_EQ(clip().spare.kept(), 0u);
  // Refused data changes nothing of the upload.
  EXPECT_EQ(command("clip_put", Json{{"job", kJob}, {"data", "AA=A"}, {"first", false}}).error, "bad data");
  ASSERT_EQ(put(kJob, "end", false).json, "null");
  auto got = contents(job_dir(kJob) / "upload.mp4");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 3 * kMiB + 5 + SpareStorage::kKeptBytes + 1 + 3);
  EXPECT_TRUE(got->ends_with("bbbend"));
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

// Dispatches the call and waits for its answer; when none comes in time, unstick (which frees
// a worker caught on a planted file) runs and the test fails after the late answer.
shell::Answer answer_or_unstick(TestApp& t, const std::string& name, const Json& args,
                                const std::function<void()>& unstick) {
  const size_t before = t.box->count();
  CommandCall call = t.call(name, to_json_text(args));
  EXPECT_TRUE(dispatch_command(call));
  if (!t.box->wait_for(before + 1, &t.shell, 30000)) {
    ADD_FAILURE() << name << " " << args << " was not answered";
    unstick();
    EXPECT_TRUE(t.box->wait_for(before + 1, &t.shell, 30000));
  }
  return t.box->answers().at(before);
}

TEST_F(ClipPut, APlantedLinkOrFifoAtTheUploadIsNeverWrittenThrough) {
  const fs::path upload = job_dir(kJob) / "upload.mp4", outside = t.home.path() / "profile";
  write_file(outside, "precious").value();
  create_folders(job_dir(kJob)).value();
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool first;
    std::string error;
  };
  int reader = -1;  // the test's own end of a planted FIFO, when it holds one
  const Case cases[] = {
      {"symlink, first", [&] { fs::create_symlink(outside, upload); }, true, "Too many levels of symbolic links (os error 40)"},
      {"symlink, later", [&] { fs::create_symlink(outside, upload); }, false, "Too many levels of symbolic links (os error 40)"},
      {"hard link, first", [&] { ASSERT_EQ(::link(outside.c_str(), upload.c_str()), 0); }, true, "the upload is not a plain file"},
      {"hard link, later", [&] { ASSERT_EQ(::link(outside.c_str(), upload.c_str()), 0); }, false, "the upload is not a plain file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(upload.c_str(), 0600), 0); }, true, "No such device or address (os error 6)"},
      {"fifo with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(upload.c_str(), 0600), 0);
         reader = ::open(upload.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       true, "the upload is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    Json args{{"job", kJob}, {"data", base64_encode("evil")}, {"first", c.first}};
    shell::Answer a = answer_or_unstick(t, "clip_put", args, [&] {
      if (reader < 0) reader = ::open(upload.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(contents(outside), "precious");
    if (reader >= 0) ::close(std::exchange(reader, -1));
    fs::remove(upload);
  }
  ASSERT_EQ(put(kJob, "video", true).json, "null");
  EXPECT_EQ(contents(upload), "video");
  EXPECT_EQ(contents(outside), "precious");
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
    EXPECT_EQ(::mkfifo((job() / "fifo").c_str(), 0600), 0);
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
      {"fifo", std::nullopt},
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

// Exchanges two names in the job folder, each time in one step, until stopped.
class Swapper {
 public:
  Swapper(const fs::path& one, const fs::path& other)
      : thread_([this, one, other] {
          while (!stop_)
            if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        }) {}
  ~Swapper() { stop(); }
  // Stops and answers how many exchanges were made.
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> swaps_ = 0;
  std::thread thread_;
};

// Reads the file in batches while it is swapped; every answer must come and be the inside
// file's bytes or "gone". When a batch is not answered in time, unstick runs.
void read_while_swapping(TestApp& t, const std::string& file, const std::function<void()>& unstick) {
  constexpr int kBatches = 100, kBatch = 16;
  const std::string call = to_json_text(Json{{"job", kJob}, {"file", file}, {"offset", 0}});
  int unanswered = 0, outside = 0, other = 0;
  for (int b = 0; b < kBatches && unanswered == 0; ++b) {
    const size_t before = t.box->count();
    for (int i = 0; i < kBatch; ++i) {
      CommandCall c = t.call("clip_read", call);
      ASSERT_TRUE(dispatch_command(c));
    }
    if (!t.box->wait_for(before + kBatch, &t.shell, 30000)) {
      unanswered = static_cast<int>(before + kBatch - t.box->count());
      unstick();
      ASSERT_TRUE(t.box->wait_for(before + kBatch, &t.shell, 30000));
    }
    auto answers = t.box->answers();
    for (size_t i = before; i < answers.size(); ++i) {
      const shell::Answer& a = answers[i];
      if (!a.ok) {
        if (a.error != kGone) ++other;
        continue;
      }
      std::string bytes = base64_decode(parse_json(a.json).value().get<std::string>()).value();
      if (bytes != "inside") ++(bytes == "not yours" ? outside : other);
    }
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(other, 0);
}

TEST_F(ClipReadFiles, ALinkSwappedInAndOutNeverReadsTheOutsideFile) {
  // The last component, and a folder on the way.
  write_file(job() / "swap", "inside").value();
  fs::create_symlink(t.home.path() / "outside.txt", job() / ".planted");
  create_folders(job() / "sub").value();
  write_file(job() / "sub" / "c.mp4", "inside").value();
  create_folders(t.home.path() / "elsewhere").value();
  write_file(t.home.path() / "elsewhere" / "c.mp4", "not yours").value();
  fs::create_directory_symlink(t.home.path() / "elsewhere", job() / ".planted-folder");
  for (auto [file, planted] : {std::pair{"swap", ".planted"}, {"sub/c.mp4", ".planted-folder"}}) {
    SCOPED_TRACE(file);
    const std::string swapped = fs::path(file).begin()->string();
    Swapper swapper(job() / swapped, job() / planted);
    read_while_swapping(t, file, [] {});
    EXPECT_GT(swapper.stop(), 0);
  }
  EXPECT_EQ(read_bytes(kJob, "clips.json"), "[1,2]");
}

TEST_F(ClipReadFiles, AFifoSwappedInAndOutNeverLeavesACallUnanswered) {
  write_file(job() / "swap", "inside").value();
  // The FIFO has a second name outside the job, so a worker caught in it can be freed.
  const fs::path kept = t.home.path() / "kept-fifo";
  ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
  ASSERT_EQ(::link(kept.c_str(), (job() / ".planted").c_str()), 0);
  int writer = -1;
  {
    Swapper swapper(job() / "swap", job() / ".planted");
    read_while_swapping(t, "swap", [&] { writer = ::open(kept.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); });
    EXPECT_GT(swapper.stop(), 0);
  }
  if (writer >= 0) ::close(writer);
  EXPECT_EQ(read_bytes(kJob, "clips.json"), "[1,2]");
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

TEST_F(ClipRead, EachPieceIsOnlyItsOwnBytesThoughTheStorageIsKept) {
  std::string bytes(kClipReadPiece, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 512);
  ASSERT_EQ(put(kJob, bytes, true).json, "null");
  write_file(job_dir(kJob) / "small.txt", "abc").value();
  write_file(job_dir(kJob) / "empty.txt", "").value();
  EXPECT_TRUE(read_bytes(kJob, "upload.mp4", 0) == bytes);
  EXPECT_EQ(clip().read_spare.kept(), kClipReadPiece);
  // After a whole piece, shorter ones hold nothing of it.
  EXPECT_EQ(read_bytes(kJob, "small.txt", 0), "abc");
  EXPECT_EQ(read_bytes(kJob, "small.txt", 1), "bc");
  EXPECT_EQ(read(kJob, "empty.txt", 0).json, "\"\"");
  EXPECT_TRUE(read_bytes(kJob, "upload.mp4", 10) == bytes.substr(10));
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
  App app(t.shell, t.config, t.values, programs, make_app_states(), 1);
  CommandCall call = t.call("clip_reveal", to_json_text(Json{{"path", (clips() / "a clip.mp4").string()}}));
  call.app = &app;
  ASSERT_EQ(run(std::move(call)).json, "null");
  EXPECT_EQ(reveals(1), std::vector<std::string>{clips().string()});
}

TEST_F(ClipRevealFiles, AnOpenerThatCannotStartAnswersItsOsText) {
  ProgramTable programs = t.app->programs();
  programs.reveal = {"/nonexistent/reveal"};
  App app(t.shell, t.config, t.values, programs, make_app_states(), 1);
  CommandCall call = t.call("clip_reveal", to_json_text(Json{{"path", clips().string()}}));
  call.app = &app;
  EXPECT_EQ(run(std::move(call)).error, "No such file or directory (os error 2)");
}

// A NUL byte would end the path at every system call, naming another file: it names none.
TEST_F(ClipRevealFiles, APathOrNameWithANulByteNamesNoFile) {
  create_folders(job_dir(kJob) / "canvas").value();
  write_file(job_dir(kJob) / "upload.mp4", "video").value();
  write_file(job_dir(kJob) / "canvas" / "c1.mp4", "clip").value();
  use_launcher("exit 0\n");
  const std::string nul(1, '\0');
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"clip_read", {{"job", kJob}, {"file", "upload.mp4" + nul + ".txt"}, {"offset", 0}}, kGone},
      {"clip_read", {{"job", kJob}, {"file", "canvas/c1.mp4" + nul}, {"offset", 0}}, kGone},
      {"clip_read", {{"job", kJob}, {"file", "canvas" + nul + "/c1.mp4"}, {"offset", 0}}, kGone},
      {"clip_read", {{"job", kJob + nul}, {"file", "upload.mp4"}, {"offset", 0}}, "unknown job"},
      {"clip_put", {{"job", kJob + nul + "x"}, {"data", "AAAA"}, {"first", true}}, "unknown job"},
      {"clip_reveal", {{"path", (clips() / "a clip.mp4").string() + nul + "x"}}, "No such file or directory (os error 2)"},
      {"clip_reveal", {{"path", clips().string() + nul}}, "No such file or directory (os error 2)"},
      {"clip_run", {{"run", "r" + nul}, {"args", {"look", kJob}}}, "that is not a clipping job"},
      {"clip_run", {{"run", "r"}, {"args", {"look", kJob + nul}}}, "that is not a clipping job"},
      {"clip_run", {{"run", "r"}, {"args", {"look", "--url", "https://www.youtube.com/watch?v=a" + nul + "b"}}},
       "that is not a clipping job"},
      {"clip_run", {{"run", "r"}, {"args", {"look", "--name", "a" + nul + "b"}}}, "that is not a clipping job"},
  };
  for (const Case& c : cases) {
    shell::Answer a = command(c.command, c.args);
    if (a.ok && c.command == "clip_run") ++runs_started_;
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.error, c.error) << c.command << " " << c.args;
  }
  EXPECT_EQ(contents(job_dir(kJob) / "upload.mp4"), "video");
}

}  // namespace
}  // namespace talvenoro::testing
