// Prints base64 encode/decode throughput beside a plain memcpy of the same 3 MiB.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/base64.h"

namespace {

template <class F>
double megabytes_per_second(size_t bytes, int rounds, F&& work) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(bytes) * rounds / seconds / 1e6;
}

}  // namespace

int main() {
  constexpr size_t kSize = 3 * 1024 * 1024;
  constexpr int kRounds = 200;
  std::string data(kSize, '\0');
  std::mt19937_64 rng(7);
  for (auto& c : data) c = static_cast<char>(rng());
  std::string copy(kSize, '\0');
  std::string text = talvenoro::base64_encode(data);
  volatile size_t sink = 0;

  double memcpy_rate = megabytes_per_second(kSize, kRounds, [&] {
    std::memcpy(copy.data(), data.data(), kSize);
    sink = sink + static_cast<unsigned char>(copy[kSize / 2]);
  });
  double encode_rate = megabytes_per_second(kSize, kRounds, [&] { sink = sink + talvenoro::base64_encode(data).size(); });
  double decode_rate = megabytes_per_second(kSize, kRounds, [&] { sink = sink + talvenoro::base64_decode(text)->size(); });

  std::printf("3 MiB input, %d rounds (MB/s of raw bytes)\n", kRounds);
  std::printf("memcpy          %10.1f\n", memcpy_rate);
  std::printf("base64_encode   %10.1f\n", encode_rate);
  std::printf("base64_decode   %10.1f\n", decode_rate);
  return 0;
}
