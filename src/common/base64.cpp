#include "common/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// 32 symbols to 24 bytes at a time with AVX2 (the nibble-table method of Muła and Lemire):
// each byte is checked through two 16-entry tables, mapped to its six bits, and the groups
// packed. Writes 32 bytes at out, so 8 bytes past the 24 must be room that is written later.
// Returns the symbols it decoded: a multiple of 32, stopping before a block with a bad one.
__attribute__((target("avx2"))) size_t decode_blocks_avx2(const unsigned char* in, size_t symbols, char* out) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t done = 0;
  for (; done + 32 <= symbols; done += 32, out += 24) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi));
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(v, slash), hi));
    v = _mm256_add_epi8(v, roll);
    v = _mm256_madd_epi16(_mm256_maddubs_epi16(v, pack_pairs), pack_quads);
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  return done;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// 24 bytes to 32 symbols at a time with AVX2 (the multiply-shift method of Muła and Lemire):
// each lane takes 12 bytes, spreads every three over four bytes, moves each six bits into a
// byte of its own and maps the values to the alphabet by range. Reads 32 bytes for every 24 it
// encodes, so it stops while 32 remain readable. Returns the bytes it encoded (a multiple of 24).
__attribute__((target("avx2"))) size_t encode_blocks_avx2(const unsigned char* in, size_t size, char* out) {
  // Lane 0 gets input bytes 0-11 at its places 4-15, lane 1 bytes 12-23 at its places 0-11.
  const __m256i spread = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  // Within a lane: each group of three, b0 b1 b2, as the bytes b1 b0 b2 b1 of a word.
  const __m256i groups = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4, 3,
                                          5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i high_mask = _mm256_set1_epi32(0x0FC0FC00);
  const __m256i high_shift = _mm256_set1_epi32(0x04000040);
  const __m256i low_mask = _mm256_set1_epi32(0x003F03F0);
  const __m256i low_shift = _mm256_set1_epi32(0x01000010);
  // The offset from a six-bit value to its symbol, by range: A-Z, a-z, 0-9, "+", "/".
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                                           -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i above_letters = _mm256_set1_epi8(51);
  const __m256i capitals = _mm256_set1_epi8(25);
  size_t done = 0;
  for (; done + 32 <= size; done += 24, out += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), groups);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(v, high_mask), high_shift);
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(v, low_mask), low_shift);
    v = _mm256_or_si256(high, low);
    __m256i index = _mm256_subs_epu8(v, above_letters);
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(v, capitals));
    v = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  }
  return done;
}
#endif

}  // namespace

std::string base64_encode(std::string_view in) {
  const size_t full = in.size() / 3;
  const size_t rest = in.size() % 3;
  const size_t size = (full + (rest ? 1 : 0)) * 4;
  std::string out;
  // Room for the quotes its JSON text adds: a read's answer is made in this storage.
  out.reserve(size + 2);
  out.resize(size);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* w = out.data();
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) {
    const size_t done = encode_blocks_avx2(p, in.size(), w);
    i = done / 3;
    p += done;
    w += done / 3 * 4;
  }
#endif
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

std::optional<size_t> base64_decoded_size(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  if (in.empty()) return 0;
  const size_t pad = in.back() != '=' ? 0 : in[in.size() - 2] == '=' ? 2 : 1;
  return in.size() / 4 * 3 - pad;
}

bool base64_decode_to(std::string_view in, char* o) {
  if (in.size() % 4 != 0) return false;
  if (in.empty()) return true;
  size_t pad = 0;
  if (in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  const size_t groups = in.size() / 4;
  {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    char* w = o;
    // Every group but the last has no fill; a "=" there is outside the table and fails.
    // A four-byte store per group: its spare byte is overwritten by the next group.
    static_assert(std::endian::native == std::endian::little);
    size_t g = 0;
#if defined(__x86_64__)
    // Blocks of 8 groups while at least 3 groups follow them: their output overwrites the
    // block's 8 spare bytes. A block with a bad symbol is left to the loop below to refuse.
    if (has_avx2() && groups > 11) {
      const size_t done = decode_blocks_avx2(p, (groups - 11) * 4, w);
      g = done / 4;
      p += done;
      w += g * 3;
    }
#endif
    for (; g + 1 < groups; ++g, p += 4, w += 3) {
      uint32_t v = kShifted.at[0][p[0]] | kShifted.at[1][p[1]] | kShifted.at[2][p[2]] | kShifted.at[3][p[3]];
      if (v & 0x01000000) return false;
      std::memcpy(w, &v, 4);
    }
    uint8_t q[4];
    for (int k = 0; k < 4; ++k) q[k] = kDecode.value[p[k]];
    const int symbols = 4 - static_cast<int>(pad);
    for (int k = 0; k < symbols; ++k)
      if (q[k] == kBad) return false;
    for (int k = symbols; k < 4; ++k) q[k] = 0;
    uint32_t v = (uint32_t{q[0]} << 18) | (uint32_t{q[1]} << 12) | (uint32_t{q[2]} << 6) | q[3];
    // Bits past the last whole byte must be zero, so that every text has one meaning.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) {
      return false;
    }
    w[0] = static_cast<char>(v >> 16);
    if (symbols >= 3) w[1] = static_cast<char>(v >> 8);
    if (symbols == 4) w[2] = static_cast<char>(v);
  }
  return true;
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto size = base64_decoded_size(in);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  if (!base64_decode_to(in, out.data())) return std::nullopt;
  return out;
}

}  // namespace talvenoro
