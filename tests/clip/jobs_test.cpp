#include "clip/jobs.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace talvenoro {
namespace {

TEST(ClipToken, TheRuleTable) {
  struct Case {
    std::string text;
    bool token;
  };
  const Case cases[] = {
      {"", false},
      {"a", true},
      {"abc-123", true},
      {std::string(40, 'a'), true},
      {std::string(41, 'a'), false},
      {"-abc", false},
      {"abc-", true},
      {"Abc", false},
      {"ab_c", false},
      {"ab.c", false},
      {"ab/c", false},
      {"ab c", false},
      {"caf\xc3\xa9", false},
      {std::string("ab\0c", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_clip_token(c.text), c.token) << c.text;
}

TEST(ClipJobDir, IsUnderTheCachesFolderAndRefusesShortOrBadIds) {
  testing::TestApp t;
  const Folders& folders = t.app->folders();
  EXPECT_EQ(clip_job_dir(folders, "abcd").value(), t.home.path() / "Library/Caches/Talvenoro/clipping/abcd");
  EXPECT_FALSE(fs::exists(t.home.path() / "Library"));  // nothing is created
  for (const std::string bad : {"abc", "", "-abcd", "ABCD", "../ab", "a\xc3\xa9" "cd"})
    EXPECT_EQ(clip_job_dir(folders, bad).error(), "unknown job") << bad;
  EXPECT_EQ(clip_job_dir(folders, std::string(41, 'a')).error(), "unknown job");
  EXPECT_TRUE(clip_job_dir(folders, std::string(40, 'a')).ok());
}

TEST(IsInside, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/h/Movies/Talvenoro Clips", "/h/Movies/Talvenoro Clips", true},
      {"/h/Movies/Talvenoro Clips/a.mp4", "/h/Movies/Talvenoro Clips", true},
      {"/h/Movies/Talvenoro Clips/x/y", "/h/Movies/Talvenoro Clips", true},
      {"/h/Movies/Talvenoro Clips2/a.mp4", "/h/Movies/Talvenoro Clips", false},
      {"/h/Movies/Talvenoro Clips2", "/h/Movies/Talvenoro Clips", false},
      {"/h/Movies", "/h/Movies/Talvenoro Clips", false},
      {"/other", "/h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_inside(c.path, c.folder), c.inside) << c.path;
}

}  // namespace
}  // namespace talvenoro
