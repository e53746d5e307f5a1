#pragma once
// The URL reader's pieces below the whole address: percent-escaping with the standard's
// sets, and hosts (names through IDNA, IPv4 numbers, bracketed IPv6). Only url.cpp uses them.
#include <string>
#include <string_view>

#include "common/result.h"

namespace talvenoro::url_parts {

// ASCII lower case.
std::string lower(std::string_view s);

// Which bytes a part escapes: the standard's percent-encode sets.
using EncodeSet = bool (*)(unsigned char);
bool c0_control_set(unsigned char c);
bool fragment_set(unsigned char c);
bool query_set(unsigned char c);
bool special_query_set(unsigned char c);
bool path_set(unsigned char c);
bool userinfo_set(unsigned char c);

// The text with each byte of the set written as "%XX"; an escape already there stays.
std::string encode(std::string_view text, EncodeSet set);
// Each "%XX" as its byte; a "%" without two hex digits stays as written.
std::string percent_decode(std::string_view text);

// A special address's host: escapes decoded, IDNA for names (which also lower-cases them),
// numbers read as IPv4, brackets for IPv6.
Result<std::string> special_host(std::string_view raw);
// Any other scheme's host: as written, apart from the C0 control set's escapes.
Result<std::string> opaque_host(std::string_view raw);

}  // namespace talvenoro::url_parts
