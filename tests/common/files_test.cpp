#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace talvenoro {
namespace {

using testing::TempDir;

TEST(OpenWithoutLinks, OpensOnlyAPathWithNoLinkOnTheWay) {
  TempDir tmp;
  // Made canonical, so the folder itself has no link on its way (as clip_read hands it in).
  const fs::path dir = fs::canonical(tmp.path());
  fs::create_directories(dir / "a" / "b");
  write_file(dir / "a" / "b" / "f", "inside").value();
  write_file(dir / "outside", "outside").value();
  fs::create_directory_symlink(dir / "a", dir / "dir-link");
  fs::create_symlink(dir / "outside", dir / "a" / "file-link");
  ASSERT_EQ(::mkfifo((dir / "a" / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {(dir / "a" / "b" / "f").string(), 0},
      {dir.string() + "//a/./b/f", 0},
      {(dir / "a" / "fifo").string(), 0},  // opened for reading without blocking; the caller judges it
      {(dir / "dir-link" / "b" / "f").string(), ENOTDIR},
      {(dir / "a" / "file-link").string(), ELOOP},
      {(dir / "a" / "missing").string(), ENOENT},
      {(dir / "a" / "b" / "f").string() + std::string(1, '\0'), ENOENT},
      {(dir / "a").string() + std::string(1, '\0') + "/b/f", ENOENT},
      {(dir / "a" / ".." / "a" / "b" / "f").string(), EINVAL},
      {"a/b/f", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    unique_fd fd = open_without_links(fs::path(c.path), O_RDONLY | O_NONBLOCK);
    if (c.error == 0) {
      EXPECT_TRUE(fd) << strerror(errno);
    } else {
      EXPECT_FALSE(fd);
      EXPECT_EQ(errno, c.error) << strerror(errno);
    }
  }
  unique_fd fd = open_without_links(dir / "a" / "b" / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  char bytes[16] = {};
  EXPECT_EQ(::read(fd.get(), bytes, sizeof bytes), 6);
  EXPECT_STREQ(bytes, "inside");
}

}  // namespace
}  // namespace talvenoro
