#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace talvenoro {
namespace {

TEST(Base64, EncodesTheRfcVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="}};
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(base64_encode(raw), text) << raw;
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, raw);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(3);
  for (size_t n = 0; n < 300; ++n) {
    std::string raw(n, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    auto back = base64_decode(base64_encode(raw));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, raw) << n;
  }
}

class Base64Rejects : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64Rejects, DoesNotDecode) { EXPECT_FALSE(base64_decode(GetParam()).has_value()); }

INSTANTIATE_TEST_SUITE_P(Table, Base64Rejects,
                         ::testing::Values("Zg", "Zg=", "Zm9", "Zm9vY", "Zg==Zg==", "Z===", "====",
                                           "Zm 9v", "Zm9v\n", " Zm9v", "Zm9-", "Zm9_", "Zm9\xc3",
                                           "Z=g=", "Zm=v", "Zh==", "Zm9=", "Zm8=Zm9v",
                                           std::string("Zm\0v", 4)),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace talvenoro
