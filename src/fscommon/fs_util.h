// Small helpers of the file-system library: UTF-8 validation, URL
// percent-encoding, path texts, local addresses, number and size parsing,
// clocks, UUIDs, time and permission texts; the process-wide stop signal
// YfsStopCV; and signal blocking for background threads. Nothing here
// throws or ends the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "common/str_util.h"
#include "fscommon/xattr_flag.h"

class YdoFileStatus;
class YfsFileStatus;

inline const YdoStringPtr HDFS_NS_NAME = YdoStrUtil::toPtr("hdfs_ns");
inline const YdoStringPtr DIR_FLAG = YdoStrUtil::toPtr("/DIR/");

class YfsUtil {
 public:
  YfsUtil() = delete;

  // Strict UTF-8 (no overlongs, surrogates, U+FFFE/U+FFFF or code points
  // past U+10FFFF). A failure logs a warning naming the lead byte's index.
  static bool utf8Check(const YdoStringPtr& text);
  static bool utf8Check(const char* data, size_t len);

  // Percent-encodes at most maxLen bytes of in (letters, digits and "-._~"
  // stay, a space becomes "%20"). out needs 3 * maxLen + 1 bytes and is
  // always NUL-terminated. 0, or -1 when in is longer than maxLen.
  static int32_t encode(char* out, const char* in, int32_t maxLen);
  // "+" becomes a space, "%XX" a byte. out needs strlen(in) + 1 bytes and is
  // always NUL-terminated. 0, or -1 at the first bad escape. Absent in
  // gives "" and 0.
  static int32_t decode(const char* in, char* out);

  // a and b joined by exactly one "/"; an absent a counts as empty.
  static YdoStringPtr concatPath(const YdoStringPtr& a, const YdoStringPtr& b);
  // Numeric addresses of every IPv4 and IPv6 interface, and the host name.
  static std::set<std::string> BuildLocalAddrSet();
  // Optional "-", then digits, without checks. The value wraps on overflow
  // instead of overflowing.
  static int64_t fastStoll(const char* text);
  // Decimal digits without checks, modulo 2^64; "" gives 0.
  static uint64_t fastStoull(const char* text);
  static int64_t getCurrentMilliSeconds();
  // A random UUID in its 36-character form.
  static std::string getUuid();

  // 1536 -> "1.50KB", 1023 -> "1023Bytes".
  static YdoStringPtr bytesToSized(int64_t bytes);
  // "64", "64k", "64KB", " 2g " (powers of 1024; "" gives 0). A text that is
  // not a data size writes the reason to standard error and gives nothing.
  // Meant for configuration values.
  static std::optional<int64_t> parseDataSizeString(const std::string& text);

  static YdoStringPtr makeAddress(const YdoStringPtr& hosts, int32_t port);
  static YdoStringPtr makeAddress(const std::string& host, int32_t port);
  // host[:port]; port -1 without one; outputs unchanged for an empty text.
  static void createSocketAddr(const YdoStringPtr& address, YdoStringPtr& host, int32_t& port);
  static YdoStringPtr getIp(const YdoStringPtr& address);
  static bool acceptPath(const YdoStringPtr& path, const YdoStringPtr& prefix);
  static YdoStringPtr pathToLegalPath(const YdoStringPtr& path);
  static bool isParent(const YdoStringPtr& path, const YdoStringPtr& parent);
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path);
  static YdoStringPtr getParent(const YdoStringPtr& path);
  static int32_t getTid();

  // Local time texts: "2024-01-31 08:05:07.123", "2024-01-31-08-05-07",
  // "2024-01-31", and the date n days ago.
  static std::string logTime();
  static std::string getSecond();
  static std::string getDay();
  static std::string getBeforeDay(int32_t days);
  // 0755 -> "rwxr-xr-x".
  static std::string getRwxPermission(int16_t mode);
  // '0'..'7' -> "---".."rwx"; "" for anything else.
  static std::string judgePermission(char digit);

  // Uniform in [low, high] (bounds swapped when reversed); one generator per
  // thread.
  static int64_t thread_safe_rand_range_int64(int64_t low, int64_t high);
  static int32_t thread_safe_rand_range_int32(int32_t low, int32_t high);
  static std::string randomReadableBytes(int32_t n);
  static int64_t monotonicNowNanos();
  static int64_t monotonicNowMillis();

  // "<id>-<name>" of a namespace-table key; "null" for an absent key.
  static std::string decodeNsTableKeyYDO2PRINT(const YdoStringPtr& key);
  // "scheme://authority" gets a "/"; a trailing "/" after a longer path is
  // dropped. A text without "://" is logged as an error and left alone.
  static void normalizeUri(std::string& uri);
  // Bit 0: CREATE, bit 1: REPLACE.
  static YfsXAttrSetFlagSet convertXAttrSetFlag(int32_t flags);
  // Absent for an absent status or a file id that is not a decimal number.
  static std::shared_ptr<YfsFileStatus> convertYdoFileStatus(
      const std::shared_ptr<YdoFileStatus>& status);

  static inline const std::string _alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
};

// A process-wide stop flag that threads can wait on.
class YfsStopCV {
 public:
  YfsStopCV() = delete;

  static bool shouldRun();
  static void stop();
  static void reset();
  // Waits until stop() or the timeout; returns the flag.
  static bool waitFor(int64_t millis);
  static void waitUntilStop();

 private:
  static inline bool _stop = false;
  static inline std::mutex _m;
  static inline std::condition_variable _cv;
};

// Blocks SIGHUP, SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 in the calling thread
// and returns its previous mask of signals 1 to 32 (bit n - 1 for signal n).
uint32_t ThreadBlockSignal();
// Sets the calling thread's signals 1 to 32 as the mask says; signals above
// 32 keep their state.
void ThreadUnBlockSignal(uint32_t mask);
