#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace talvenoro {
namespace {

TEST(HexDigitValue, EveryByteHasTheValueOfItsDigitOrNone) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const size_t lower = digits.find(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    const int expected = lower == std::string::npos ? -1 : static_cast<int>(lower);
    EXPECT_EQ(hex_digit_value(c), expected) << "byte " << b;
  }
}

TEST(AllLowerHex, TakesLowerCaseDigitsOnly) {
  struct Case {
    std::string_view text;
    bool lower_hex;
  } cases[] = {
      {"", true},          {"0123456789abcdef", true}, {"00ff", true}, {"00FF", false},
      {"0x12", false},     {"12 ", false},             {"g", false},   {std::string_view("a\0", 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(all_lower_hex(c.text), c.lower_hex) << c.text;
}

}  // namespace
}  // namespace talvenoro
