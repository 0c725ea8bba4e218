// Wall-clock stopwatch, time readers and formatting, per-thread cached
// local-time conversion and per-thread random numbers.

#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// Stopwatch on the system clock with microsecond resolution. It starts at
// construction and runs until reset(). No lock: const readings may run
// concurrently, reset() must not race a reading of the same object.
class CommonTimer {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  CommonTimer() : start(now()) {}

  // Current wall-clock time, truncated to microseconds.
  static TimePoint now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }

  void reset() { start = now(); }

  int64_t elapsedMicro() const { return (now() - start).count(); }
  // Truncated toward zero: 1999 us reads 1.
  int64_t elapsedMilli() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
  }
  // Elapsed milliseconds with six decimals and the suffix "MS", e.g.
  // "12.345600MS".
  std::string elapsed2() const;
  std::shared_ptr<std::string> elapsed() const;

  // end - start in seconds; negative when end lies before start.
  static double diff(const TimePoint& start, const TimePoint& end);

  static int64_t currentTimeMillis();
  static int64_t currentTimeMicros();

  // Current local time as ctime(3) prints it: 24 characters and a newline.
  static std::shared_ptr<std::string> currentTime();
  // formatTime(format, now()).
  static std::shared_ptr<std::string> currentTime(const std::string& format);
  // strftime(3) of the local time of `when` (whole seconds). The expansion
  // must fit in 49 characters; otherwise the result is the empty string.
  static std::shared_ptr<std::string> formatTime(const std::string& format, const TimePoint& when);

  TimePoint getStart() const { return start; }

 private:
  TimePoint start;
};

// Milliseconds since the epoch from the coarse real-time clock.
int64_t currentTimeMillis();
// Microseconds since the epoch from the system clock.
int64_t currentTimeMicros();

// Uniform over the whole range of the result. Each thread owns a MT19937
// seeded once from /dev/urandom; no lock after the first call.
uint32_t thread_safe_rand_uint32();
uint64_t thread_safe_rand_uint64();

// Local time of `when`, cached per thread for the last second converted. The
// record belongs to the calling thread and is overwritten by its next call
// with another second.
struct tm* fast_localtime_r(const time_t& when);
