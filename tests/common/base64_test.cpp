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
    const std::string text = base64_encode(raw);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, raw) << n;
    // The two-step form into the caller's storage: exactly the bytes, nothing past them.
    ASSERT_EQ(base64_decoded_size(text), n);
    std::string into(n + 8, '#');
    ASSERT_TRUE(base64_decode_to(text, into.data())) << n;
    EXPECT_EQ(into, raw + "########") << n;
  }
}

class Base64Rejects : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64Rejects, DoesNotDecode) {
  EXPECT_FALSE(base64_decode(GetParam()).has_value());
  auto size = base64_decoded_size(GetParam());
  if (!size) return;
  std::string into(*size, '\0');
  EXPECT_FALSE(base64_decode_to(GetParam(), into.data()));
}

INSTANTIATE_TEST_SUITE_P(Table, Base64Rejects,
                         ::testing::Values("Zg", "Zg=", "Zm9", "Zm9vY", "Zg==Zg==", "Z===", "====",
                                           "Zm 9v", "Zm9v\n", " Zm9v", "Zm9-", "Zm9_", "Zm9\xc3",
                                           "Z=g=", "Zm=v", "Zh==", "Zm9=", "Zm8=Zm9v",
                                           std::string("Zm\0v", 4)),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace talvenoro

namespace talvenoro {
namespace {

// The plain meaning of a base64 text, one symbol at a time: the reference for the fast paths.
std::optional<std::string> reference_decode(std::string_view in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.size() % 4 != 0) return std::nullopt;
  size_t pad = in.ends_with("==") ? 2 : in.ends_with("=") ? 1 : 0;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < in.size() - pad; ++i) {
    size_t v = alphabet.find(in[i]);
    if (v == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (pad == 2) {
    if (bits & 0xF) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (pad == 1) {
    if (bits & 0x3) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// Base64 the plain way, six bits at a time.
std::string reference_encode(const std::string& bytes) {
  static const char* kSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kSymbols[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

TEST(Base64Blocks, LongInputsOfEveryLengthEncodeAsTheReferenceDoes) {
  std::mt19937 rng(11);
  std::string bytes((3 << 20) + 7, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  // Every length around the block sizes, then every byte value in every place of a block.
  for (size_t n = 0; n < 400; ++n) ASSERT_EQ(base64_encode(bytes.substr(0, n)), reference_encode(bytes.substr(0, n))) << n;
  std::string all;
  for (int i = 0; i < 3 * 256; ++i) all += static_cast<char>(i % 3 == 0 ? i / 3 : i % 3 == 1 ? 255 - i / 3 : i * 7);
  EXPECT_EQ(base64_encode(all), reference_encode(all));
  EXPECT_EQ(base64_encode(bytes), reference_encode(bytes));
  EXPECT_EQ(base64_encode(std::string_view(bytes).substr(5)), reference_encode(bytes.substr(5)));
}

TEST(Base64Blocks, EveryByteAtEveryPlaceOfLongTextsDecodesAsTheReferenceDoes) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37 + 11);
  const std::string text = base64_encode(bytes);  // 400 symbols: many whole blocks
  for (size_t at : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 200u, 355u, 356u, 360u, 395u}) {
    for (int c = 0; c < 256; ++c) {
      std::string t = text;
      t[at] = static_cast<char>(c);
      ASSERT_EQ(base64_decode(t), reference_decode(t)) << "byte " << c << " at " << at;
    }
  }
  // Lengths around the block sizes, with both fills.
  for (size_t n = 0; n < 160; ++n) {
    const std::string part = bytes.substr(0, n);
    ASSERT_EQ(base64_decode(base64_encode(part)), part) << n;
  }
}

}  // namespace
}  // namespace talvenoro
