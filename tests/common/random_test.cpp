#include "common/random.h"

#include <gtest/gtest.h>

#include <set>

namespace talvenoro {
namespace {

TEST(Z85, EncodesTheZeroMqVector) {
  // The reference example of ZeroMQ's RFC 32.
  EXPECT_EQ(z85_encode(std::string("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8)), "HelloWorld");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = draw_invoke_key();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"),
              std::string::npos);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomHexId, IsThirtyTwoLowerCaseHexDigits) {
  auto a = random_hex_id(), b = random_hex_id();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(RandomBytes, GivesLongRunsInPieces) {
  auto bytes = random_bytes(1000);  // more than one getentropy call takes
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 1000u);
  EXPECT_NE(bytes->substr(0, 256), bytes->substr(256, 256));
}

}  // namespace
}  // namespace talvenoro
