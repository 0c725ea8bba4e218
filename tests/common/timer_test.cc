/*
 * Checks the timer's elapsed readings, the wall-clock and formatted-time helpers, a per-thread
 * local-time record, random draws and thread ids. Elapsed values are checked against lower bounds
 * from sleeps or between two now() calls, so a slow machine does not break them. Tests that expect
 * fixed calendar values first switch TZ to UTC through ScopedTimeZone. That setting belongs to the
 * whole process, so no other thread may depend on the zone meanwhile.
 */
#include "common/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <boost/regex.hpp>
#include <set>
#include <string>
#include <thread>

#include "common/process_util.h"

namespace {

// Runs the body with TZ set to `tz`, restoring the previous zone after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // The text is copied because setenv() may invalidate the pointer that getenv() returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      // An unset TZ must be removed again: an empty value would mean UTC in glibc, not the
      // system's default zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

CommonTimer::TimePoint at(int64_t micros) {
  return CommonTimer::TimePoint(std::chrono::microseconds(micros));
}

}  // namespace

TEST(CommonTimerTest, Elapsed2IsMillisecondsWithSixDecimalsAndSuffix) {
  CommonTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string text = timer.elapsed2();
  ASSERT_TRUE(boost::regex_match(text, boost::regex(R"(^\d+\.\d{6}MS$)"))) << text;
  // std::stod stops at the first character that is not part of the number, so the suffix needs no
  // stripping.
  EXPECT_GE(std::stod(text), 5.0) << text;
  const std::string later = *timer.elapsed();
  ASSERT_TRUE(boost::regex_match(later, boost::regex(R"(^\d+\.\d{6}MS$)"))) << later;
  EXPECT_GE(std::stod(later), std::stod(text));
}

TEST(CommonTimerTest, ReadingsFollowTheStartPoint) {
  CommonTimer timer;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const CommonTimer::TimePoint beforeReset = CommonTimer::now();
  timer.reset();
  const CommonTimer::TimePoint start = timer.getStart();
  EXPECT_GE(start, beforeReset);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // `before` and `after` enclose both readings, so the microsecond value must lie between their
  // distances from the start point.
  const CommonTimer::TimePoint before = CommonTimer::now();
  const int64_t milli = timer.elapsedMilli();
  const int64_t micro = timer.elapsedMicro();
  const CommonTimer::TimePoint after = CommonTimer::now();
  // Measured from the reset, not from the construction.
  EXPECT_GE(micro, (before - start).count());
  EXPECT_LE(micro, (after - start).count());
  EXPECT_GE(micro, 20000);
  // The millisecond reading is a truncated microsecond reading.
  EXPECT_GE(milli, 20);
  // This holds because milli was read first: a reading at 20999 us gives 20, and a micro of 21001
  // just after gives 21. Read the other way round, the check could fail.
  EXPECT_LE(milli, micro / 1000);
}

TEST(CommonTimerTest, DiffIsSignedSeconds) {
  // The result is the second argument minus the first: 3.5 s - 1.0 s = 2.5 s.
  EXPECT_DOUBLE_EQ(CommonTimer::diff(at(1000000), at(3500000)), 2.5);
  EXPECT_DOUBLE_EQ(CommonTimer::diff(at(3500000), at(1000000)), -2.5);
  EXPECT_EQ(CommonTimer::diff(at(42), at(42)), 0.0);
}

TEST(CommonTimerTest, EpochReadersAgree) {
  const int64_t micros = CommonTimer::currentTimeMicros();
  const int64_t millis = CommonTimer::currentTimeMillis();
  const int64_t freeMillis = currentTimeMillis();
  const int64_t freeMicros = currentTimeMicros();
  EXPECT_GT(millis, 1600000000000LL);  // after Sep 2020
  // The readings are compared in the order they were taken, each being no earlier than the one
  // before it.
  EXPECT_LE(micros / 1000, millis);
  EXPECT_LE(micros, freeMicros);
  // The free reader uses the coarse clock (a few milliseconds of lag).
  EXPECT_LT(std::llabs(freeMillis - millis), 1000);
}

TEST(CommonTimerTest, CurrentTimeTexts) {
  const std::string ct = *CommonTimer::currentTime();
  // The layout is that of ctime(): 24 characters and a newline, with a one-digit day padded by a
  // blank.
  ASSERT_EQ(ct.size(), 25u) << ct;
  EXPECT_EQ(ct.back(), '\n');
  EXPECT_TRUE(boost::regex_match(ct, boost::regex(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2} \d{4}\n$)")))
      << ct;

  const std::string stamp = *CommonTimer::currentTime("%Y%m%d-%H%M%S");
  EXPECT_TRUE(boost::regex_match(stamp, boost::regex(R"(^\d{8}-\d{6}$)"))) << stamp;
}

TEST(CommonTimerTest, FormatTimeUsesLocalTimeAndA49CharacterLimit) {
  ScopedTimeZone utc("UTC");
  // 2023-01-05 09:03:07.999999 UTC
  const CommonTimer::TimePoint tp = at(1672909387999999LL);
  // The time point lies one microsecond before 09:03:08, so this also shows that fractions are cut
  // off and not rounded.
  EXPECT_EQ(*CommonTimer::formatTime("%Y-%m-%d %H:%M:%S", tp), "2023-01-05 09:03:07");

  const std::string fits(49, 'x');
  EXPECT_EQ(*CommonTimer::formatTime(fits, tp), fits);
  // Text over the limit comes back empty, not shortened. The limit applies to the expanded text:
  // the format below has 40 characters but expands to 50.
  EXPECT_EQ(*CommonTimer::formatTime(std::string(50, 'x'), tp), "");
  // 5 x 10 characters of expansion.
  EXPECT_EQ(*CommonTimer::formatTime("%Y%m%d%H%Y%m%d%H%Y%m%d%H%Y%m%d%H%Y%m%d%H", tp), "");
}

TEST(CommonTimerTest, FastLocaltimeCachesPerThread) {
  ScopedTimeZone utc("UTC");
  const time_t when = 1672909387;  // Thu Jan  5 09:03:07 2023 UTC
  struct tm* first = fast_localtime_r(when);
  // struct tm counts years from 1900 and months from 0, so 2023 is 123 and January is 0.
  EXPECT_EQ(first->tm_year, 123);
  EXPECT_EQ(first->tm_mon, 0);
  EXPECT_EQ(first->tm_mday, 5);
  EXPECT_EQ(first->tm_hour, 9);
  EXPECT_EQ(first->tm_sec, 7);
  struct tm* again = fast_localtime_r(when);
  EXPECT_EQ(first, again);

  const time_t next = when + 1;
  struct tm* later = fast_localtime_r(next);
  EXPECT_EQ(later, first);  // same per-thread record, overwritten
  EXPECT_EQ(later->tm_sec, 8);

  struct tm* other = nullptr;
  int otherSec = -1;
  std::thread t([&] {
    other = fast_localtime_r(when);
    // Read inside the thread, since its record may be gone once the thread ends; afterwards only
    // the pointer value is compared.
    otherSec = other->tm_sec;
  });
  t.join();
  EXPECT_NE(other, first);
  EXPECT_EQ(otherSec, 7);
  EXPECT_EQ(first->tm_sec, 8);  // the other thread did not touch ours
}

TEST(CommonTimerTest, RandomNumbersCoverTheRangeOnEveryThread) {
  auto draw = [](std::set<uint64_t>& seen32, std::set<uint64_t>& seen64) {
    for (int i = 0; i < 200; ++i) {
      seen32.insert(thread_safe_rand_uint32());
      seen64.insert(thread_safe_rand_uint64());
    }
  };
  std::set<uint64_t> a32, a64, b32, b64;
  std::thread t1([&] { draw(a32, a64); });
  std::thread t2([&] { draw(b32, b64); });
  t1.join();
  t2.join();
  // Independent seeds: the two threads' sequences do not coincide.
  EXPECT_GT(a32.size(), 190u);
  EXPECT_NE(a32, b32);
  EXPECT_NE(a64, b64);
  // 64-bit draws use the upper half too.
  EXPECT_GT(*a64.rbegin(), uint64_t{1} << 40);
  // 2^28 is a sixteenth of the 32-bit range, so 200 even draws practically cannot all stay below
  // it.
  EXPECT_GT(*a32.rbegin(), uint32_t{1} << 28);
}

TEST(CommonTimerTest, ThreadIdIsStablePerThread) {
  const int32_t tid = YcomUtil::getTid();
  EXPECT_EQ(tid, YcomUtil::getTid());
  // The id is the low 32 bits of pthread_self(), not the kernel's thread id, and may be negative.
  EXPECT_EQ(tid, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pthread_self()))));
  int32_t other = 0;
  std::thread t([&] { other = YcomUtil::getTid(); });
  t.join();
  EXPECT_NE(other, tid);
}
