/*
 * Reads and formats wall-clock time and supplies random numbers without a shared lock on the usual
 * path. The stopwatch and formatting methods build on the system clock, so a clock adjustment
 * shows up in elapsed times. The local-time cache and the random generators live in thread-local
 * storage, so threads do not share them.
 */
#include "common/timer.h"

#include <cstdio>
#include <mutex>
#include <random>

std::string CommonTimer::elapsed2() const {
  const double seconds = std::chrono::duration<double>(now() - start).count();
  char buf[64];
  snprintf(buf, sizeof(buf), "%fMS", seconds * 1000.0);
  return buf;
}

std::shared_ptr<std::string> CommonTimer::elapsed() const {
  return std::make_shared<std::string>(elapsed2());
}

double CommonTimer::diff(const TimePoint& start, const TimePoint& end) {
  return std::chrono::duration<double>(end - start).count();
}

int64_t CommonTimer::currentTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The leading :: picks the free function; without it the call would resolve to this method and
// recurse without end.
int64_t CommonTimer::currentTimeMicros() { return ::currentTimeMicros(); }

std::shared_ptr<std::string> CommonTimer::currentTime() {
  const time_t t = time(nullptr);
  char buf[64];  // ctime_r needs at least 26 bytes
  if (ctime_r(&t, buf) == nullptr) {
    return std::make_shared<std::string>();
  }
  return std::make_shared<std::string>(buf);
}

std::shared_ptr<std::string> CommonTimer::currentTime(const std::string& format) {
  return formatTime(format, now());
}

std::shared_ptr<std::string> CommonTimer::formatTime(const std::string& format, const TimePoint& when) {
  // Floor rounds down before the epoch too: -1.5 seconds become -2, where a plain cast would give
  // -1.
  const time_t secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count());
  struct tm tmv;
  char buf[50];
  if (localtime_r(&secs, &tmv) == nullptr) {
    return std::make_shared<std::string>();
  }
  // strftime returns 0 when the text does not fit and leaves the buffer contents unspecified, so
  // the string is built from the returned length.
  const size_t n = strftime(buf, sizeof(buf), format.c_str(), &tmv);
  return std::make_shared<std::string>(buf, n);
}

// The coarse clock advances only with the kernel tick, so this cheap reading can lag a few
// milliseconds behind CommonTimer::currentTimeMillis().
int64_t currentTimeMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t currentTimeMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// One instantiation per result type, so the two public functions share
// nothing: each has its own entropy source (opened once, never destroyed so
// late callers during exit stay safe) and its own per-thread generator.
template <typename T>
T threadSafeRand() {
  static std::once_flag once;
  static std::random_device* dev = nullptr;
  thread_local std::mt19937 engine;
  thread_local bool seeded = false;
  if (!seeded) {
    std::call_once(once, [] { dev = new std::random_device("/dev/urandom"); });
    engine.seed((*dev)());
    seeded = true;
  }
  // The default range is 0 to the maximum of T. The engine yields 32 bits per draw, so a 64-bit
  // result combines several draws.
  std::uniform_int_distribution<T> dist;
  return dist(engine);
}

}  // namespace

uint32_t thread_safe_rand_uint32() { return threadSafeRand<uint32_t>(); }

uint64_t thread_safe_rand_uint64() { return threadSafeRand<uint64_t>(); }

struct tm* fast_localtime_r(const time_t& when) {
  thread_local bool cached = false;
  thread_local time_t secCache = 0;
  thread_local struct tm tmCache;
  // The flag is needed because secCache starts at 0: without it, a first call for second 0 would
  // return a record that was never filled.
  if (cached && secCache == when) {
    return &tmCache;
  }
  if (localtime_r(&when, &tmCache) == nullptr) {
    // The failed conversion may have touched the record, so the cached second no longer describes
    // it and the next call must convert again.
    cached = false;
    return &tmCache;
  }
  secCache = when;
  cached = true;
  return &tmCache;
}
