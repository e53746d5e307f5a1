#include "clip/kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/files.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

TEST(WriteKit, ConcurrentWritersNeverShowHalfAFileAndLeaveNothingElse) {
  testing::TempDir dir;
  const std::string old_bytes(300000, 'o'), new_bytes(2000000, 'n');
  const ClipKit kit = {{"engine.py", new_bytes}, {"clip.sh", "echo\n"}};
  for (int round = 0; round < 10; ++round) {
    write_file(dir.path() / "engine.py", old_bytes).value();
    std::atomic<int> writing{2};
    auto writer = [&] {
      EXPECT_TRUE(write_kit(dir.path(), kit).ok());
      --writing;
    };
    std::thread a(writer), b(writer);
    while (writing > 0) {
      auto seen = read_file(dir.path() / "engine.py");
      ASSERT_TRUE(seen.ok());
      ASSERT_TRUE(*seen == old_bytes || *seen == new_bytes) << "a file of " << seen->size() << " bytes";
    }
    a.join();
    b.join();
    EXPECT_TRUE(read_file(dir.path() / "engine.py").value() == new_bytes);
  }
  // No temporary file is left beside the kit.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.sh", "engine.py"}));
}

}  // namespace
}  // namespace talvenoro
