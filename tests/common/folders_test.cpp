#include "common/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/files.h"

namespace talvenoro {
namespace {

// The home folder as the start finds it, from an environment of the test's own.
std::optional<fs::path> home_in(const Environment& environment) { return home_folder(environment.get("HOME")); }

TEST(HomeFolder, FoldersHangUnderHome) {
  const Folders folders{home_in(Environment{{"PATH=/bin", "HOME=/home/ada"}}), "app.talvenoro.desktop"};
  EXPECT_EQ(folders.home, fs::path("/home/ada"));
  EXPECT_EQ(folders.app_data().value(), fs::path("/home/ada/Library/Application Support/app.talvenoro.desktop"));
  EXPECT_EQ(folders.app_cache().value(), fs::path("/home/ada/Library/Caches/app.talvenoro.desktop"));
  EXPECT_EQ(folders.downloads().value(), fs::path("/home/ada/Downloads"));
}

TEST(HomeFolder, EmptyOrMissingHomeFallsBackToTheUserDatabase) {
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(home_in(Environment{{"HOME="}}), fs::path(me->pw_dir));
  EXPECT_EQ(home_in(Environment{{"PATH=/bin"}}), fs::path(me->pw_dir));
}

TEST(HomeFolder, WithoutAHomeEveryFolderIsAnUnknownPath) {
  const Folders none{std::nullopt, "app.talvenoro.desktop"};
  for (const Result<fs::path>& folder : {none.app_data(), none.app_cache(), none.downloads()}) {
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "unknown path");
  }
}

TEST(Home, ChoosesTheEnvironmentThenTheDatabaseElseNone) {
  EXPECT_EQ(choose_home("/e", "/d"), fs::path("/e"));
  EXPECT_EQ(choose_home("", "/d"), fs::path("/d"));
  EXPECT_EQ(choose_home(nullptr, "/d"), fs::path("/d"));
  EXPECT_FALSE(choose_home("", "").has_value());
  EXPECT_FALSE(choose_home(nullptr, nullptr).has_value());
  auto none = folder_under_home(std::nullopt, "Library/Caches", "app.talvenoro.desktop");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unknown path");
}

TEST(Files, WriteReadAndModificationTime) {
  fs::path dir = fs::temp_directory_path() / ("talvenoro-files-" + std::to_string(getpid()));
  ASSERT_TRUE(create_folders(dir / "a" / "b").ok());
  ASSERT_TRUE(create_folders(dir / "a" / "b").ok());  // existing is fine
  fs::path f = dir / "a" / "b" / "x.txt";
  ASSERT_TRUE(write_file(f, "hello").ok());
  EXPECT_EQ(read_file(f).value(), "hello");
  auto m = mtime_ms(f);
  ASSERT_TRUE(m.has_value());
  EXPECT_LE(*m, now_ms());
  EXPECT_FALSE(mtime_ms(dir / "missing").has_value());
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

TEST(Files, LastComponentText) {
  EXPECT_EQ(last_component_text("/a/notes.txt"), "notes.txt");
  EXPECT_EQ(last_component_text("/a/b/"), "b");
  EXPECT_EQ(last_component_text("/a/b/."), "b");
  EXPECT_EQ(last_component_text("/a/\xff.txt"), "\xef\xbf\xbd.txt");
  EXPECT_FALSE(last_component_text("/").has_value());
  EXPECT_FALSE(last_component_text("/a/..").has_value());
  EXPECT_FALSE(last_component_text("").has_value());
}

}  // namespace
}  // namespace talvenoro
