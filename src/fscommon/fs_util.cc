#include "fscommon/fs_util.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/data_size.h"
#include "common/file_status.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "fscommon/file_status.h"
#include "fscommon/ns_table_util.h"

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mt19937& threadGenerator() {
  static std::mutex deviceMutex;
  static std::random_device* device = nullptr;
  thread_local std::mt19937 gen = [] {
    std::lock_guard<std::mutex> g(deviceMutex);
    if (device == nullptr) device = new std::random_device();
    return std::mt19937((*device)());
  }();
  return gen;
}

struct tm localTm(time_t when) {
  struct tm tm;
  localtime_r(&when, &tm);
  return tm;
}

std::string formatDay(time_t when) {
  const struct tm tm = localTm(when);
  char buf[64];
  snprintf(buf, sizeof(buf), "%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

const int kBlockedSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2};

}  // namespace

bool YfsUtil::utf8Check(const YdoStringPtr& text) {
  if (!text) return true;
  return utf8Check(text->data(), text->size());
}

bool YfsUtil::utf8Check(const char* data, size_t len) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < len) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
    } else if ((c & 0xE0) == 0xC0) {
      if (i + 1 >= len || !isContinuation(s[i + 1]) || c == 0xC0 || c == 0xC1) {
        LOG(WARNING) << "UTF-8 check failed for 110XXXXx 10xxxxxx at index " << i;
        return false;
      }
      i += 2;
    } else if ((c & 0xF0) == 0xE0) {
      bool ok = i + 2 < len && isContinuation(s[i + 1]) && isContinuation(s[i + 2]);
      if (ok) {
        const unsigned char c1 = s[i + 1];
        const unsigned char c2 = s[i + 2];
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
            (c == 0xEF && c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF))) {
          ok = false;
        }
      }
      if (!ok) {
        LOG(WARNING) << "UTF-8 check failed for 1110XXXX 10Xxxxxx 10xxxxxx at index " << i;
        return false;
      }
      i += 3;
    } else if ((c & 0xF8) == 0xF0) {
      bool ok = c <= 0xF4 && i + 3 < len && isContinuation(s[i + 1]) &&
                isContinuation(s[i + 2]) && isContinuation(s[i + 3]);
      if (ok) {
        const unsigned char c1 = s[i + 1];
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) ok = false;
      }
      if (!ok) {
        LOG(WARNING) << "UTF-8 check failed for 11110XXX 10XXxxxx 10xxxxxx 10xxxxxx at index "
                     << i;
        return false;
      }
      i += 4;
    } else {
      LOG(WARNING) << "UTF-8 check failed, no such prefix at index " << i;
      return false;
    }
  }
  return true;
}

int32_t YfsUtil::encode(char* out, const char* in, int32_t maxLen) {
  static const char kHex[] = "0123456789ABCDEF";
  char* o = out;
  int32_t n = 0;
  for (const char* p = in; p != nullptr && *p != '\0'; ++p, ++n) {
    if (n >= maxLen) {
      *o = '\0';
      return -1;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      *o++ = static_cast<char>(c);
    } else if (c == ' ') {
      *o++ = '%';
      *o++ = '2';
      *o++ = '0';
    } else {
      *o++ = '%';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 15];
    }
  }
  *o = '\0';
  return 0;
}

int32_t YfsUtil::decode(const char* in, char* out) {
  char* o = out;
  if (in == nullptr) {
    *o = '\0';
    return 0;
  }
  for (const char* p = in; *p != '\0'; ++p) {
    if (*p == '+') {
      *o++ = ' ';
    } else if (*p == '%') {
      const int hi = hexValue(p[1]);
      const int lo = hi < 0 ? -1 : hexValue(p[2]);
      if (hi < 0 || lo < 0) {
        *o = '\0';
        return -1;
      }
      *o++ = static_cast<char>((hi << 4) | lo);
      p += 2;
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  return 0;
}

YdoStringPtr YfsUtil::concatPath(const YdoStringPtr& a, const YdoStringPtr& b) {
  std::string out = a ? *a : std::string();
  const bool aSlash = !out.empty() && out.back() == '/';
  const bool bSlash = b && !b->empty() && b->front() == '/';
  if (aSlash && bSlash) {
    out.pop_back();
  } else if (!aSlash && !bSlash) {
    out += '/';
  }
  if (b) out += *b;
  return YdoStrUtil::moveToPtr(std::move(out));
}

std::set<std::string> YfsUtil::BuildLocalAddrSet() {
  std::set<std::string> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    char buf[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (family == AF_INET) {
      addr = &reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      addr = &reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(family, addr, buf, sizeof(buf)) == nullptr) {
      freeifaddrs(list);
      return out;
    }
    out.insert(buf);
  }
  freeifaddrs(list);
  std::vector<char> host(static_cast<size_t>(HOST_NAME_MAX) + 1, '\0');
  if (gethostname(host.data(), host.size() - 1) == 0) out.insert(host.data());
  return out;
}

uint64_t YfsUtil::fastStoull(const char* text) {
  uint64_t v = 0;
  for (; text != nullptr && *text != '\0'; ++text) {
    v = v * 10 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*text)) - 48);
  }
  return v;
}

int64_t YfsUtil::fastStoll(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  uint64_t v = 0;
  for (; *text != '\0'; ++text) {
    v = v * 10 + static_cast<uint64_t>(static_cast<int64_t>(*text - '0'));
  }
  if (negative) v = 0 - v;
  return static_cast<int64_t>(v);
}

int64_t YfsUtil::getCurrentMilliSeconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string YfsUtil::getUuid() {
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

YdoStringPtr YfsUtil::bytesToSized(int64_t bytes) { return YcomUtil::bytesToSized(bytes); }

std::optional<int64_t> YfsUtil::parseDataSizeString(const std::string& input) {
  static const char* kAllowed = " Allowed values are like 64 64k 64m 64g 64kb 64mb 64gb";
  const YcomDataSize size = YcomDataSize::parse(input);
  if (size.blank) return 0;
  // Here a unit needs digits before it, and any value beyond int64 is bad.
  const bool badNumber = size.error == YcomDataSize::Error::kNoUnit ||
                         size.error == YcomDataSize::Error::kBadNumber || size.digits.empty();
  if (!badNumber && size.error == YcomDataSize::Error::kBadUnit) {
    std::cerr << size.text << " doesn't have valid unit." << kAllowed << std::endl;
    return std::nullopt;
  }
  const std::optional<int64_t> value = badNumber ? std::nullopt : size.value();
  if (!value) std::cerr << size.text << " is not a valid data size." << kAllowed << std::endl;
  return value;
}

YdoStringPtr YfsUtil::makeAddress(const YdoStringPtr& hosts, int32_t port) {
  return YcomUtil::makeAddress(hosts, port);
}

YdoStringPtr YfsUtil::makeAddress(const std::string& host, int32_t port) {
  return YcomUtil::makeAddress(host, port);
}

void YfsUtil::createSocketAddr(const YdoStringPtr& address, YdoStringPtr& host, int32_t& port) {
  auto pieces = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(address, ":", pieces);
  if (pieces->empty()) return;
  host = (*pieces)[0];
  int32_t p = -1;
  if (pieces->size() < 2 || !YdoStrUtil::stoi((*pieces)[1], p)) p = -1;
  port = p;
}

YdoStringPtr YfsUtil::getIp(const YdoStringPtr& address) { return YcomUtil::getIp(address); }

bool YfsUtil::acceptPath(const YdoStringPtr& path, const YdoStringPtr& prefix) {
  if (!prefix || prefix->size() <= 1) return true;
  const size_t n = prefix->size() - 1;
  if (!path || path->size() < n) return false;
  return path->compare(0, n, *prefix, 0, n) == 0;
}

YdoStringPtr YfsUtil::pathToLegalPath(const YdoStringPtr& path) {
  return YcomUtil::pathToLegalPath(path);
}

bool YfsUtil::isParent(const YdoStringPtr& path, const YdoStringPtr& parent) {
  return YcomUtil::isParent(path, parent);
}

YdoStringPtr YfsUtil::maybeAddTrailingSlash(const YdoStringPtr& path) {
  return YcomUtil::maybeAddTrailingSlash(path);
}

YdoStringPtr YfsUtil::getParent(const YdoStringPtr& path) { return YcomUtil::getParent(path); }

int32_t YfsUtil::getTid() { return YcomUtil::getTid(); }

std::string YfsUtil::logTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const struct tm tm = localTm(tv.tv_sec);
  char buf[64];
  snprintf(buf, sizeof(buf), "%02d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

std::string YfsUtil::getSecond() {
  const struct tm tm = localTm(time(nullptr));
  char buf[64];
  snprintf(buf, sizeof(buf), "%02d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string YfsUtil::getDay() { return formatDay(time(nullptr)); }

std::string YfsUtil::getBeforeDay(int32_t days) {
  return formatDay(time(nullptr) - static_cast<time_t>(days) * 86400);
}

std::string YfsUtil::getRwxPermission(int16_t mode) {
  char octal[16];
  snprintf(octal, sizeof(octal), "%o", static_cast<unsigned>(static_cast<uint16_t>(mode)));
  std::string out;
  for (const char* p = octal; *p != '\0'; ++p) out += judgePermission(*p);
  return out;
}

std::string YfsUtil::judgePermission(char digit) {
  static const char* const kTriples[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
  if (digit < '0' || digit > '7') return "";
  return kTriples[digit - '0'];
}

int64_t YfsUtil::thread_safe_rand_range_int64(int64_t low, int64_t high) {
  if (low > high) std::swap(low, high);
  std::uniform_int_distribution<int64_t> dist(low, high);
  return dist(threadGenerator());
}

int32_t YfsUtil::thread_safe_rand_range_int32(int32_t low, int32_t high) {
  if (low > high) std::swap(low, high);
  std::uniform_int_distribution<int32_t> dist(low, high);
  return dist(threadGenerator());
}

std::string YfsUtil::randomReadableBytes(int32_t n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out += _alphabet[thread_safe_rand_range_int32(0, 61)];
  return out;
}

int64_t YfsUtil::monotonicNowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t YfsUtil::monotonicNowMillis() { return monotonicNowNanos() / 1000000; }

std::string YfsUtil::decodeNsTableKeyYDO2PRINT(const YdoStringPtr& key) {
  if (!key) return "null";
  uint64_t id = 0;
  std::string name;
  (void)NsTableUtil::decodeKey(*key, id, name);  // a short key prints as 0-
  return std::to_string(id) + "-" + name;
}

void YfsUtil::normalizeUri(std::string& uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string::npos) {
    LOG(ERROR) << "invalid uri " << uri;
    return;
  }
  const size_t slash = uri.find('/', scheme + 3);
  if (slash == std::string::npos) {
    uri += '/';
    return;
  }
  if (uri.back() == '/' && slash != uri.size() - 1) uri.pop_back();
}

YfsXAttrSetFlagSet YfsUtil::convertXAttrSetFlag(int32_t flags) {
  YfsXAttrSetFlagSet out;
  if (flags & 1) out.insert(std::make_shared<YfsXAttrSetFlag>(1));
  if (flags & 2) out.insert(std::make_shared<YfsXAttrSetFlag>(2));
  return out;
}

std::shared_ptr<YfsFileStatus> YfsUtil::convertYdoFileStatus(
    const std::shared_ptr<YdoFileStatus>& status) {
  if (!status || !status->fileId || !allDigits(*status->fileId)) return nullptr;
  errno = 0;
  const unsigned long long fileId = std::strtoull(status->fileId->c_str(), nullptr, 10);
  if (errno == ERANGE) return nullptr;
  auto out = std::make_shared<YfsFileStatus>(
      status->length, status->isDir(), status->replication, status->blockSize,
      status->modificationTime, status->accessTime, status->permission, status->owner,
      status->group, status->path, static_cast<uint64_t>(fileId), status->childrenNum,
      status->deltaGeneration, status->backendLocation);
  out->setSymlink(status->symlink);
  out->setStoragePolicy(status->storagePolicy);
  out->setStorageState(status->storageState);
  return out;
}

bool YfsStopCV::shouldRun() {
  std::lock_guard<std::mutex> g(_m);
  return !_stop;
}

void YfsStopCV::stop() {
  {
    std::lock_guard<std::mutex> g(_m);
    _stop = true;
  }
  _cv.notify_all();
}

void YfsStopCV::reset() {
  std::lock_guard<std::mutex> g(_m);
  _stop = false;
}

bool YfsStopCV::waitFor(int64_t millis) {
  std::unique_lock<std::mutex> lock(_m);
  _cv.wait_for(lock, std::chrono::milliseconds(millis), [] { return _stop; });
  return _stop;
}

void YfsStopCV::waitUntilStop() {
  std::unique_lock<std::mutex> lock(_m);
  _cv.wait(lock, [] { return _stop; });
}

uint32_t ThreadBlockSignal() {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  for (int sig : kBlockedSignals) sigaddset(&block, sig);
  sigemptyset(&old);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  uint32_t mask = 0;
  for (int sig = 1; sig <= 32; ++sig) {
    if (sigismember(&old, sig) == 1) mask |= uint32_t{1} << (sig - 1);
  }
  return mask;
}

void ThreadUnBlockSignal(uint32_t mask) {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  for (int sig = 1; sig <= 32; ++sig) {
    if (mask & (uint32_t{1} << (sig - 1))) {
      sigaddset(&current, sig);
    } else {
      sigdelset(&current, sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &current, nullptr);
}
