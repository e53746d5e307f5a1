#pragma once
// A point on the monotonic clock by which a wait gives up. Product code takes its limits as
// values (a `Limits`-style struct of durations per subsystem), so tests can shorten them.
#include <chrono>

namespace talvenoro {

class Deadline {
 public:
  using clock = std::chrono::steady_clock;

  explicit Deadline(clock::duration limit) : end_(clock::now() + limit) {}
  static Deadline at(clock::time_point end) { return Deadline(end); }

  bool expired() const { return clock::now() >= end_; }
  // What is left, never negative.
  clock::duration remaining() const {
    auto left = end_ - clock::now();
    return left > clock::duration::zero() ? left : clock::duration::zero();
  }
  std::chrono::milliseconds remaining_ms() const {
    return std::chrono::ceil<std::chrono::milliseconds>(remaining());
  }
  clock::time_point end() const { return end_; }

 private:
  explicit Deadline(clock::time_point end) : end_(end) {}
  clock::time_point end_;
};

}  // namespace talvenoro
