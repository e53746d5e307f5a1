#pragma once
// Reading hexadecimal digits: the one place that knows what a digit is worth.
#include <string_view>

namespace talvenoro {

// The value of one digit of base 16 ("0"-"9", "a"-"f", "A"-"F"), -1 for anything else. A
// decimal or octal reader takes the same value and refuses any at or above its base.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every character is a lower-case hex digit (an empty text is).
constexpr bool all_lower_hex(std::string_view text) {
  for (char c : text)
    if (hex_digit_value(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  return true;
}

}  // namespace talvenoro
