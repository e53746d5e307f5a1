#include "common/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace talvenoro {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kBad = 0xFF;

// Two output characters for every 12-bit value: halves the lookups on the hot path.
struct PairTable {
  std::array<char, 2 * 4096> chars{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

struct DecodeTable {
  std::array<uint8_t, 256> value{};
  constexpr DecodeTable() {
    for (auto& v : value) v = kBad;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kDecode;

// Each symbol's six bits already in place for its position in a group, as the bytes of a
// little-endian word; a bad symbol sets a bit outside the 24 so one test covers all four.
struct ShiftedTables {
  std::array<std::array<uint32_t, 256>, 4> at{};
  constexpr ShiftedTables() {
    for (int c = 0; c < 256; ++c) {
      uint32_t v = kDecode.value[c];
      for (int k = 0; k < 4; ++k) {
        if (v == kBad) {
          at[k][c] = 0x01000000;
          continue;
        }
        uint32_t bits = v << (18 - 6 * k);  // the group's 24 bits, big-endian order
        // Bytes b0 b1 b2 of the group land at addresses 0 1 2 of the little-endian word.
        at[k][c] = ((bits >> 16) & 0xFF) | (bits & 0xFF00) | ((bits & 0xFF) << 16);
      }
    }
  }
};
constexpr ShiftedTables kShifted;

}  // namespace

std::string base64_encode(std::string_view in) {
  const size_t full = in.size() / 3;
  const size_t rest = in.size() % 3;
  std::string out((full + (rest ? 1 : 0)) * 4, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* w = out.data();
  size_t i = 0;
  // Six input bytes at a time through one 64-bit load; the load reads 8, so stop early.
  for (; i + 3 <= full && (i * 3 + 8) <= in.size(); i += 2, p += 6, w += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v) >> 16;  // the 48 bits of the six bytes, high first
    uint16_t q[4] = {0, 0, 0, 0};
    std::memcpy(&q[0], &kPairs.chars[2 * ((v >> 36) & 0xFFF)], 2);
    std::memcpy(&q[1], &kPairs.chars[2 * ((v >> 24) & 0xFFF)], 2);
    std::memcpy(&q[2], &kPairs.chars[2 * ((v >> 12) & 0xFFF)], 2);
    std::memcpy(&q[3], &kPairs.chars[2 * (v & 0xFFF)], 2);
    std::memcpy(w, q, 8);
  }
  for (; i < full; ++i, p += 3, w += 4) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    std::memcpy(w, &kPairs.chars[2 * (v >> 12)], 2);
    std::memcpy(w + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
  }
  if (rest == 1) {
    uint32_t v = uint32_t{p[0]} << 16;
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = '=';
    w[3] = '=';
  } else if (rest == 2) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8);
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = kAlphabet[(v >> 6) & 63];
    w[3] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  if (in.empty()) return std::string();
  size_t pad = 0;
  if (in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  const size_t groups = in.size() / 4;
  std::string out(groups * 3 - pad, '\0');
  {
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    char* w = o;
    // Every group but the last has no fill; a "=" there is outside the table and fails.
    // A four-byte store per group: its spare byte is overwritten by the next group.
    static_assert(std::endian::native == std::endian::little);
    for (size_t g = 0; g + 1 < groups; ++g, p += 4, w += 3) {
      uint32_t v = kShifted.at[0][p[0]] | kShifted.at[1][p[1]] | kShifted.at[2][p[2]] | kShifted.at[3][p[3]];
      if (v & 0x01000000) return std::nullopt;
      std::memcpy(w, &v, 4);
    }
    uint8_t q[4];
    for (int k = 0; k < 4; ++k) q[k] = kDecode.value[p[k]];
    const int symbols = 4 - static_cast<int>(pad);
    for (int k = 0; k < symbols; ++k)
      if (q[k] == kBad) return std::nullopt;
    for (int k = symbols; k < 4; ++k) q[k] = 0;
    uint32_t v = (uint32_t{q[0]} << 18) | (uint32_t{q[1]} << 12) | (uint32_t{q[2]} << 6) | q[3];
    // Bits past the last whole byte must be zero, so that every text has one meaning.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) {
      return std::nullopt;
    }
    w[0] = static_cast<char>(v >> 16);
    if (symbols >= 3) w[1] = static_cast<char>(v >> 8);
    if (symbols == 4) w[2] = static_cast<char>(v);
  }
  return out;
}

}  // namespace talvenoro
