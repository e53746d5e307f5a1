#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "save_fixture.h"

namespace talvenoro::testing {
namespace {

using SaveWrite = SaveFixture;

// Sets the file's modification time, as another program saving it would.
void set_mtime_ms(const fs::path& path, uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SaveWrite, OneChunkReplacesTheTargetAndRecordsItsTime) {
  fs::path target = docs() / "notes.txt";
  write_file(target, "old words").value();
  std::string id = pick(target);
  save(id, "new words");

  EXPECT_EQ(contents(target), "new words");
  EXPECT_EQ(folder_names(docs()), std::vector<std::string>{"notes.txt"});
  uint64_t wrote = saves().places.at(id).wrote;
  EXPECT_EQ(wrote, mtime_ms(target));
  EXPECT_EQ(parse_json(contents(places_file()).value()).value()[id]["wrote"], wrote);
}

TEST_F(SaveWrite, ChunksGrowAPartFileBesideTheTargetUntilTheLastOne) {
  fs::path target = docs() / "notes.txt";
  fs::path part = docs() / ".notes.txt.talvenoro-part";
  EXPECT_EQ(part_file_path(target), part);
  write_file(target, "old").value();
  std::string id = pick(target);

  ASSERT_EQ(write(id, "one,", true, false).json, "null");
  EXPECT_EQ(contents(part), "one,");
  ASSERT_EQ(write(id, "two,", false, false).json, "null");
  ASSERT_EQ(write(id, "", false, false).json, "null");
  EXPECT_EQ(contents(part), "one,two,");
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(saves().places.at(id).wrote, 0u);

  ASSERT_EQ(write(id, "three", false, true).json, "null");
  EXPECT_EQ(contents(target), "one,two,three");
  EXPECT_EQ(folder_names(docs()), std::vector<std::string>{"notes.txt"});

  // A new first chunk starts the file over rather than appending to the last save.
  ASSERT_EQ(write(id, "again", true, true).json, "null");
  EXPECT_EQ(contents(target), "again");
}

// Large chunks at block-aligned places bypass the page cache; the rest goes the usual way.
// Every mix gives the same file, and a chunk never carries bytes of a larger one before it.
TEST_F(SaveWrite, ChunksOfEverySizeAndPlaceGiveTheSameFile) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::vector<std::vector<size_t>> table = {
      {kMiB},                          // whole blocks only
      {4 * kMiB, 4 * kMiB, 17},        // aligned, then a tail
      {kMiB + 5, 2 * kMiB},            // a tail, then an unaligned place
      {3, 2 * kMiB + 4096, kMiB},      // a small start
      {4 * kMiB, 100, kMiB - 4096, 0}, // storage kept from a larger chunk
      {20 * kMiB, kMiB},               // larger than the storage kept
  };
  std::mt19937 rng(5);
  fs::path target = docs() / "big.bin";
  std::string id = pick(target);
  for (size_t row = 0; row < table.size(); ++row) {
    std::string whole;
    for (size_t i = 0; i < table[row].size(); ++i) {
      std::string piece(table[row][i], '\0');
      for (auto& c : piece) c = static_cast<char>(rng());
      whole += piece;
      ASSERT_EQ(write(id, piece, i == 0, i + 1 == table[row].size()).json, "null") << row;
    }
    auto saved = contents(target);
    ASSERT_TRUE(saved.has_value()) << row;
    EXPECT_EQ(saved->size(), whole.size()) << row;
    EXPECT_TRUE(*saved == whole) << row;
  }
}

TEST_F(SaveWrite, EmptyChunksAreValid) {
  fs::path target = docs() / "empty.bin";
  std::string id = pick(target);
  ASSERT_EQ(write(id, "", true, false).json, "null");
  EXPECT_EQ(contents(part_file_path(target)), "");
  save(id, "");
  EXPECT_EQ(contents(target), "");
  EXPECT_FALSE(fs::exists(part_file_path(target)));
}

TEST_F(SaveWrite, ALaterChunkWithoutAPartFileFailsAndCreatesNone) {
  fs::path target = docs() / "a.txt";
  write_file(target, "keep").value();
  std::string id = pick(target);
  for (bool last : {false, true}) {
    shell::Answer a = write(id, "tail", false, last);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(part_file_path(target)));
  }
  EXPECT_EQ(contents(target), "keep");
}

TEST_F(SaveWrite, AutoSaveRefusesATargetChangedOrRemovedElsewhere) {
  fs::path target = docs() / "board.json";
  std::string id = pick(target);

  // Never saved through us: no file is "gone", someone else's file is "changed".
  EXPECT_EQ(write(id, "x", true, true, true).error, "gone");
  write_file(target, "theirs").value();
  EXPECT_EQ(write(id, "x", true, true, true).error, "changed");
  EXPECT_EQ(contents(target), "theirs");

  save(id, "v1");
  save(id, "v2", true);  // unchanged since our save: goes ahead
  EXPECT_EQ(contents(target), "v2");

  // Another program touches it: refused, and an unfinished part file is left alone.
  ASSERT_EQ(write(id, "draft", true, false).json, "null");
  set_mtime_ms(target, saves().places.at(id).wrote + 1);
  EXPECT_EQ(write(id, "v3", true, true, true).error, "changed");
  EXPECT_EQ(contents(target), "v2");
  EXPECT_EQ(contents(part_file_path(target)), "draft");

  // "auto" counts only on a first chunk; a save by the user is never refused.
  ASSERT_EQ(write(id, "+more", false, true, true).json, "null");
  EXPECT_EQ(contents(target), "draft+more");
  set_mtime_ms(target, saves().places.at(id).wrote - 1000);
  save(id, "v4");
  EXPECT_EQ(contents(target), "v4");

  fs::rename(target, docs() / "moved.json");
  EXPECT_EQ(write(id, "v5", true, true, true).error, "gone");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(contents(docs() / "moved.json"), "v4");
}

TEST_F(SaveWrite, IdsLoadedFromTheFileWorkLikePickedOnes) {
  fs::path fresh = docs() / "fresh.txt", stale = docs() / "stale.txt";
  write_file(fresh, "fresh").value();
  write_file(stale, "stale").value();
  Json file = {{"from-last-run", {{"at", 1}, {"path", fresh.string()}, {"wrote", *mtime_ms(fresh)}}},
               {"older-run", {{"at", 2}, {"path", stale.string()}, {"wrote", *mtime_ms(stale) - 5}}}};
  create_folders(places_file().parent_path()).value();
  write_file(places_file(), to_json_text(file)).value();
  load_save_places(*t.app);

  save("from-last-run", "saved again", true);
  EXPECT_EQ(contents(fresh), "saved again");
  EXPECT_EQ(write("older-run", "x", true, true, true).error, "changed");
  EXPECT_EQ(contents(stale), "stale");
  EXPECT_EQ(parse_json(contents(places_file()).value()).value()["from-last-run"]["wrote"], *mtime_ms(fresh));
}

TEST_F(SaveWrite, AnUnknownIdIsGoneBeforeAnythingElse) {
  write_file(docs() / ".x.talvenoro-part", "someone's part").value();
  for (int flags = 0; flags < 8; ++flags) {
    shell::Answer a = write_text("never-picked", "not base64!", flags & 1, flags & 2, flags & 4);
    EXPECT_EQ(a.error, "gone") << flags;
  }
  EXPECT_EQ(folder_names(docs()), std::vector<std::string>{".x.talvenoro-part"});
}

TEST_F(SaveWrite, InvalidBase64IsBadDataAndKeepsThePartFile) {
  fs::path target = docs() / "a.txt";
  write_file(target, "old").value();
  std::string id = pick(target);
  ASSERT_EQ(write(id, "begun-", true, false).json, "null");
  for (const char* bad : {"abc", "ab=c", "YQ=", "YQ==YQ==", "YR==", "Y Q==", "####", "YWJj\n"}) {
    for (bool first : {false, true}) {
      shell::Answer a = write_text(id, bad, first, true);
      EXPECT_EQ(a.error, "bad data") << bad;
    }
  }
  EXPECT_EQ(contents(part_file_path(target)), "begun-");
  EXPECT_EQ(contents(target), "old");
  ASSERT_EQ(write(id, "ended", false, true).json, "null");
  EXPECT_EQ(contents(target), "begun-ended");
}

TEST_F(SaveWrite, ThePartFileMayReachFourGibibytesButNotOneByteMore) {
  fs::path target = docs() / "huge.mov";
  write_file(target, "old").value();
  std::string id = pick(target);
  fs::path part = part_file_path(target);
  ASSERT_EQ(write(id, "head", true, false).json, "null");
  // Sparse: the file claims its size without the disk holding it.
  ASSERT_EQ(truncate(part.c_str(), static_cast<off_t>(kMaxPartBytes - 3)), 0);

  ASSERT_EQ(write(id, "abc", false, false).json, "null");
  EXPECT_EQ(fs::file_size(part), kMaxPartBytes);
  shell::Answer a = write(id, "d", false, true);
  EXPECT_EQ(a.error, "the file is too large");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(contents(target), "old");

  // One chunk that is too large on its own fails the same way (checked before writing).
  ASSERT_EQ(write(id, "", true, false).json, "null");
  ASSERT_EQ(truncate(part.c_str(), static_cast<off_t>(kMaxPartBytes)), 0);
  EXPECT_EQ(write(id, "", false, false).json, "null");
  EXPECT_EQ(write(id, "e", false, false).error, "the file is too large");
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(SaveWrite, FileSystemFailuresAnswerTheSystemTextAndDropThePartFile) {
  // A place whose folder is gone: the part file cannot be opened.
  std::string lost = pick(docs() / "missing" / "a.txt");
  EXPECT_EQ(write(lost, "x", true, true).error, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(docs() / "missing"));

  // A folder took the target's name: the rename fails and the folder is untouched.
  fs::path target = docs() / "taken";
  create_folders(target / "inside").value();
  std::string id = pick(target);
  ASSERT_EQ(write(id, "part one", true, false).json, "null");
  EXPECT_EQ(write(id, "part two", false, true).error, "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(part_file_path(target)));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(saves().places.at(id).wrote, 0u);
}

TEST_F(SaveWrite, ALinkInThePartFilesPlaceIsNeverWrittenThrough) {
  fs::path target = docs() / "a.txt", elsewhere = t.home.path() / "profile";
  write_file(target, "old").value();
  write_file(elsewhere, "precious").value();
  std::string id = pick(target);
  fs::create_symlink(elsewhere, part_file_path(target));

  EXPECT_EQ(write(id, "evil", true, true).error, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(contents(elsewhere), "precious");
  EXPECT_EQ(contents(target), "old");
  EXPECT_FALSE(fs::is_symlink(part_file_path(target)));
  save(id, "new");
  EXPECT_EQ(contents(target), "new");
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST_F(SaveWrite, ArgumentErrorsLeaveTargetAndPartFileAlone) {
  fs::path target = docs() / "a.txt";
  write_file(target, "old").value();
  std::string id = pick(target);
  ASSERT_EQ(write(id, "begun", true, false).json, "null");

  const std::string good = "\"id\":\"" + id + "\",\"data\":\"eA==\"";
  const std::string pre = "invalid args `";
  struct Case {
    std::string args, error;
  };
  const Case cases[] = {
      {"{}", pre + "id` for command `save_write`: command save_write missing required key id"},
      {"{\"id\":5,\"data\":\"eA==\",\"first\":true,\"last\":true,\"auto\":false}",
       pre + "id` for command `save_write`: invalid type: integer `5`, expected a string"},
      {"{\"id\":\"nope\",\"first\":true,\"last\":true,\"auto\":false}",
       pre + "data` for command `save_write`: command save_write missing required key data"},
      {"{\"id\":\"" + id + "\",\"data\":null,\"first\":true,\"last\":true,\"auto\":false}",
       pre + "data` for command `save_write`: invalid type: null, expected a string"},
      {"{\"id\":\"" + id + "\",\"data\":[120],\"first\":true,\"last\":true,\"auto\":false}",
       pre + "data` for command `save_write`: invalid type: sequence, expected a string"},
      {"{" + good + ",\"first\":\"yes\",\"last\":true,\"auto\":false}",
       pre + "first` for command `save_write`: invalid type: string \"yes\", expected a boolean"},
      {"{" + good + ",\"first\":1,\"last\":true,\"auto\":false}",
       pre + "first` for command `save_write`: invalid type: integer `1`, expected a boolean"},
      {"{" + good + ",\"first\":false,\"auto\":false}",
       pre + "last` for command `save_write`: command save_write missing required key last"},
      {"{" + good + ",\"first\":false,\"last\":true}",
       pre + "auto` for command `save_write`: command save_write missing required key auto"},
      {"{" + good + ",\"first\":false,\"last\":true,\"auto\":0.0}",
       pre + "auto` for command `save_write`: invalid type: floating point `0.0`, expected a boolean"},
      {"not json", pre + "id` for command `save_write`: command save_write missing required key id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    shell::Answer a = ipc("save_write", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  shell::Answer bytes = run(t.bytes_call("save_write", "raw bytes"));
  EXPECT_EQ(bytes.error, pre + "id` for command `save_write`: command save_write expected a value for key id "
                               "but the IPC call used a bytes payload");

  EXPECT_EQ(contents(part_file_path(target)), "begun");
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(saves().places.at(id).wrote, 0u);
  ASSERT_EQ(write(id, " and ended", false, true).json, "null");
  EXPECT_EQ(contents(target), "begun and ended");
}

}  // namespace
}  // namespace talvenoro::testing
