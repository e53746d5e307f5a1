// What saving must survive: odd places in the file, a failing disk, planted files at the part
// file's name, other files' permissions, and many panels open at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "save_fixture.h"

namespace talvenoro::testing {
namespace {

using SaveSafety = SaveFixture;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SaveSafety, APlaceWhosePathHoldsANulByteIsSkippedAtLoad) {
  const fs::path victim = docs() / "victim";
  write_file(victim, "precious").value();
  Json file = {{"cut", {{"at", 1}, {"path", victim.string() + std::string("\0.txt", 5)}, {"wrote", 0}}},
               {"kept", {{"at", 2}, {"path", (docs() / "ok.txt").string()}, {"wrote", 0}}}};
  create_folders(places_file().parent_path()).value();
  write_file(places_file(), to_json_text(file)).value();
  load_save_places(*t.app);

  EXPECT_EQ(saves().places.count("cut"), 0u);
  ASSERT_EQ(saves().places.count("kept"), 1u);
  EXPECT_EQ(write("cut", "evil", true, true).error, "gone");
  EXPECT_EQ(contents(victim), "precious");
  save("kept", "fine");
  EXPECT_EQ(contents(docs() / "ok.txt"), "fine");
}

// Every file this process writes stops at `bytes`, as on a disk that is full.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit now = old_;
    now.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &now), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

TEST_F(SaveSafety, AFailedRewriteOfThePlacesFileKeepsEveryPlace) {
  for (int i = 0; i < 20; ++i) pick(docs() / ("file" + std::to_string(i) + ".txt"));
  const std::string before = contents(places_file()).value();
  ASSERT_GT(before.size(), 1000u);
  {
    FileSizeLimit full(200);
    pick(docs() / "one more.txt");  // answered all the same; only the file could not follow
  }
  EXPECT_EQ(contents(places_file()), before);
  EXPECT_EQ(names_in(places_file().parent_path()), std::vector<std::string>{"save-places.json"});

  // The next rewrite that can succeed holds everything, under the same name.
  std::string id = pick(docs() / "last.txt");
  auto after = parse_json(contents(places_file()).value());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 22u);
  EXPECT_TRUE(after->contains(id));
  EXPECT_EQ(names_in(places_file().parent_path()), std::vector<std::string>{"save-places.json"});

  // And a restart loads them all.
  saves().places.clear();
  load_save_places(*t.app);
  EXPECT_EQ(saves().places.size(), 22u);
}

TEST_F(SaveSafety, AHardLinkAtThePartFilesNameIsRefusedAndOnlyItsNameRemoved) {
  const fs::path target = docs() / "a.txt", elsewhere = t.home.path() / "profile";
  write_file(target, "old").value();
  write_file(elsewhere, "precious").value();
  std::string id = pick(target);
  const fs::path part = part_file_path(target);

  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first chunk" : "later chunk");
    ASSERT_EQ(::link(elsewhere.c_str(), part.c_str()), 0);
    EXPECT_EQ(write(id, "evil", first, true).error, "the part file is not a plain file");
    EXPECT_EQ(contents(elsewhere), "precious");
    EXPECT_EQ(contents(target), "old");
    EXPECT_FALSE(fs::exists(part));
  }
  save(id, "new");
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(contents(elsewhere), "precious");
}

TEST_F(SaveSafety, AFifoAtThePartFilesNameFailsAtOnceWithoutHanging) {
  const fs::path target = docs() / "b.txt";
  std::string id = pick(target);
  const fs::path part = part_file_path(target);

  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  EXPECT_EQ(write(id, "x", true, true).error, "No such device or address (os error 6)");
  EXPECT_FALSE(fs::exists(part));

  // A FIFO with a reader opens; it is still no plain file.
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  int reader = ::open(part.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write(id, "x", true, true).error, "the part file is not a plain file");
  ::close(reader);
  EXPECT_FALSE(fs::exists(part));

  save(id, "fine");
  EXPECT_EQ(contents(target), "fine");
}

TEST_F(SaveSafety, APlantedFileAtThePlacesFilesTemporaryNameNeitherHangsNorIsWrittenThrough) {
  const fs::path temporary = places_file().string() + ".new", outside = t.home.path() / "profile";
  write_file(outside, "precious").value();
  const fs::path target = docs() / "c.txt";
  std::string id = pick(target);
  int reader = -1;  // frees a rewrite caught opening a FIFO
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
      {"symlink", [&] { fs::create_symlink(outside, temporary); }},
      {"hard link", [&] { ASSERT_EQ(::link(outside.c_str(), temporary.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const size_t before = t.box->count();
    CommandCall call = t.call("save_write", to_json_text(Json{{"id", id}, {"data", base64_encode(c.what)},
                                                              {"first", true}, {"last", true}, {"auto", false}}));
    ASSERT_TRUE(dispatch_command(call));
    if (!t.box->wait_for(before + 1, &t.shell, 30000)) {
      ADD_FAILURE() << "save_write was not answered";
      reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_TRUE(t.box->wait_for(before + 1, &t.shell, 30000));
    }
    if (reader >= 0) ::close(std::exchange(reader, -1));
    shell::Answer a = t.box->answers().at(before);
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(contents(target), c.what);
    EXPECT_EQ(contents(outside), "precious");
    // The completed save is on record, under the file's own name only.
    auto file = parse_json(contents(places_file()).value_or(""));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->at(id).at("wrote"), mtime_ms(target).value());
    EXPECT_EQ(names_in(places_file().parent_path()), std::vector<std::string>{"save-places.json"});
  }
  save(id, "later");
  EXPECT_EQ(contents(target), "later");
  EXPECT_EQ(contents(outside), "precious");
}

TEST_F(SaveSafety, ThePartFileOfAPrivateTargetIsNeverOpenToOthers) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    std::optional<mode_t> target;  // none: a new file
    mode_t part;
  };
  // The owner keeps writing the part file until the last chunk, whatever the target allows.
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0400, 0600}, {0444, 0644}, {std::nullopt, 0666 & ~mask}};
  for (const Case& c : cases) {
    const fs::path target = docs() / ("p" + std::to_string(c.target.value_or(0)));
    SCOPED_TRACE(target);
    if (c.target) {
      write_file(target, "old").value();
      ASSERT_EQ(::chmod(target.c_str(), *c.target), 0);
    }
    std::string id = pick(target);
    ASSERT_EQ(write(id, "one ", true, false).json, "null");
    EXPECT_EQ(mode_of(part_file_path(target)), c.part);
    ASSERT_EQ(write(id, "two", false, true).json, "null");
    EXPECT_EQ(mode_of(target), c.target.value_or(0666 & ~mask));
  }
}

TEST_F(SaveSafety, TheNewFileKeepsThePermissionsOfTheOneItReplaces) {
  for (mode_t mode : {0600, 0640, 0444, 0755}) {
    SCOPED_TRACE(mode);
    const fs::path target = docs() / ("m" + std::to_string(mode));
    write_file(target, "old").value();
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    std::string id = pick(target);
    ASSERT_EQ(write(id, "one ", true, false).json, "null");
    ASSERT_EQ(write(id, "two", false, true).json, "null");
    EXPECT_EQ(contents(target), "one two");
    EXPECT_EQ(mode_of(target), mode);
  }
  // A new file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::string id = pick(docs() / "fresh");
  save(id, "x");
  EXPECT_EQ(mode_of(docs() / "fresh"), 0666 & ~mask);
}

TEST_F(SaveSafety, OpenSavePanelsHoldNoWorkerThread) {
  const fs::path target = docs() / "busy.txt";
  std::string id = pick(target);
  t.shell.hold_panels();

  // Far more panels than there are workers.
  constexpr size_t kPanels = 64;
  const size_t before = t.box->count();
  for (size_t i = 0; i < kPanels; ++i) {
    CommandCall call = t.call("save_pick", "{\"name\":\"n\"}");
    ASSERT_TRUE(dispatch_command(call));
  }
  ASSERT_TRUE(t.shell.run_until([&] { return t.shell.open_panels() == kPanels; }));
  EXPECT_EQ(t.box->count(), before);

  // Other asynchronous commands still run while every panel is open.
  shell::Answer a = write(id, "still saving", true, true);
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(contents(target), "still saving");

  // Each panel's answer completes its own call.
  for (size_t i = 0; i < kPanels; ++i)
    ASSERT_TRUE(t.shell.answer_open_panel(i % 2 ? std::optional<std::string>((docs() / "p.txt").string())
                                                : std::nullopt));
  ASSERT_TRUE(t.box->wait_for(before + 1 + kPanels, &t.shell));
  size_t chosen = 0, cancelled = 0;
  for (const auto& answer : t.box->answers()) {
    if (!answer.ok) continue;
    if (answer.json == "null") ++cancelled;
    else if (answer.json.find("\"name\":\"p.txt\"") != std::string::npos) ++chosen;
  }
  EXPECT_EQ(chosen, kPanels / 2);
  EXPECT_GE(cancelled, kPanels / 2);
}

}  // namespace
}  // namespace talvenoro::testing
