#pragma once
// The check the JSON writer and reader share for strings that need no escaping.
#include <string_view>

namespace talvenoro {

// True when every byte is printable ASCII other than the quotation mark and the backslash:
// the string is then its own JSON text between quotes.
bool is_plain_ascii(std::string_view s);

}  // namespace talvenoro
