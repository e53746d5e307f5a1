#include "common/utf8.h"

#include <gtest/gtest.h>

namespace talvenoro {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalBadSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},              // truncated three-byte sequence: one mark
      {"\xe2\x82" "A", "\xef\xbf\xbd" "A"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf8, DecodesAndEncodesScalars) {
  std::string text = "a\xc3\xa9\xe2\x80\xa6\xf0\x9f\x8e\xac";
  auto scalars = utf8_decode(text);
  EXPECT_EQ(scalars, (std::vector<char32_t>{U'a', U'\u00e9', U'\u2026', U'\U0001F3AC'}));
  std::string back;
  for (char32_t c : scalars) utf8_append(back, c);
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace talvenoro

namespace talvenoro {
namespace {

TEST(StripWhiteSpace, UnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    std::string in, end, both;
  };
  const Case cases[] = {
      {"  a b \r\n", "  a b", "a b"},
      {"\t\v\f x\x0b", "\t\v\f x", "x"},
      {"\xc2\xa0" "a\xe3\x80\x80", "\xc2\xa0" "a", "a"},            // no-break space, ideographic space
      {"a\xe2\x80\xa8\xc2\x85", "a", "a"},                           // line separator, NEL
      {"a\xe2\x80\x8b", "a\xe2\x80\x8b", "a\xe2\x80\x8b"},           // zero width space is not white space
      {"a\xff ", "a\xff", "a\xff"},                                  // bytes that are not UTF-8 stay
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_white_space_end(c.in), c.end);
    EXPECT_EQ(strip_white_space(c.in), c.both);
  }
}

}  // namespace
}  // namespace talvenoro
