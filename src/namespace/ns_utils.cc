/*
 * Builds and reads the byte strings used as metadata keys, and draws the ids that go into them.
 * The key functions share one layout: encodeStoreKey() writes it, and the decoding, range,
 * directory and delete helpers depend on its fixed 8-byte prefix. The remaining path, text, hash
 * and cache-state helpers are independent of it. No mutable state is kept here, so the calls need
 * no particular order.
 */
#include "namespace/ns_utils.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "common/logging.h"
#include "common/process_util.h"
#include "common/str_util.h"
#include "wire/cache_policy.h"
#include "wire/yfsx_inode_proto.h"

namespace {

constexpr size_t kIdBytes = 8;

// Fills out[7] first and works down, so the most significant byte lands in out[0]. Bytewise order
// of keys then equals numeric order of ids, which getRange() relies on.
void putBigEndian64(char* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

uint64_t getBigEndian64(const char* in) {
  uint64_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set the upper bits of
  // v.
  for (size_t i = 0; i < kIdBytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

uint64_t reverseBits(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

}  // namespace

// Parent 258 with name "a" and isDir gives six zero bytes, 01, 02, "/DIR/" and "a", 14 bytes in
// all. name must not be the same string object as key, since key is cut to 8 bytes before name is
// read.
void YfsxNsUtils::encodeStoreKey(uint64_t parentId, const Str& name, bool isDir, Str& key) {
  if (!key) key = std::make_shared<std::string>();
  key->resize(kIdBytes);
  putBigEndian64(key->data(), parentId);
  if (isDir) key->append(YfsxNsConstants::DIR_FLAG);
  if (name) key->append(*name);
}

void YfsxNsUtils::decodeStoreKey(const Str& key, uint64_t& parentId, Str& name) {
  if (!key || key->size() < kIdBytes) {
    parentId = 0;
    name = std::make_shared<std::string>();
    return;
  }
  parentId = getBigEndian64(key->data());
  std::string rest = key->substr(kIdBytes);
  const std::string dirFlag = YfsxNsConstants::DIR_FLAG;
  if (rest.compare(0, dirFlag.size(), dirFlag) == 0) rest.erase(0, dirFlag.size());
  name = std::make_shared<std::string>(std::move(rest));
}

void YfsxNsUtils::getRange(uint64_t parentId, Str& start, Str& end) {
  // The resets make encodeStoreKey() allocate new strings, so one the caller still shares
  // elsewhere isn't overwritten. For parent 5 the range runs from the bare prefix 5 up to, but
  // without, the bare prefix 6.
  start.reset();
  end.reset();
  encodeStoreKey(parentId, nullptr, false, start);
  encodeStoreKey(parentId + 1, nullptr, false, end);
}

bool YfsxNsUtils::isDirectoryKey(const Str& key) {
  // The marker sits right after the 8 bytes of the parent id (or after
  // "Deleted_"); the id bytes themselves may happen to spell it.
  static const std::string dirFlag = YfsxNsConstants::DIR_FLAG;
  // The size test comes first because compare() throws when its start offset lies past the end.
  return key && key->size() >= kIdBytes + dirFlag.size() &&
         key->compare(kIdBytes, dirFlag.size(), dirFlag) == 0;
}

YfsxNsUtils::Str YfsxNsUtils::convertDirectoryKey(const Str& key) {
  uint64_t parentId = 0;
  Str name;
  // Decoding drops a marker that is already there, so a directory key converts to itself instead
  // of getting a second marker.
  decodeStoreKey(key, parentId, name);
  Str out;
  encodeStoreKey(parentId, name, true, out);
  return out;
}

YfsxNsUtils::Str YfsxNsUtils::makeDeleteKey(const Str& key, bool isDir) {
  auto out = std::make_shared<std::string>(YfsxNsConstants::DELETE_FLAG);
  if (isDir) out->append(YfsxNsConstants::DIR_FLAG);
  if (key) out->append(*key);
  return out;
}

uint64_t YfsxNsUtils::makeEntryId(int64_t unixSeconds, uint32_t hostId, uint32_t counter) {
  // A clock before the base would set the low bits (the host and counter
  // fields) through the reversal, so every draw of that second gives one id.
  uint64_t t = static_cast<uint64_t>(std::max<int64_t>(0, unixSeconds - YfsxNsConstants::BASE_SECONDS));
  // Reversal moves the fast-changing low bits of t to the top: t = 1 sets bit 63, t = 2 sets bit
  // 62. Host 19 keeps 19 & 15 = 3, so t = 1 with counter 5 gives 0x8000000003000005. The fields
  // stay apart while t is below 2^36. Within one second, ids differ only if the kept host or
  // counter bits differ.
  uint64_t id = reverseBits(t);
  id |= static_cast<uint64_t>(hostId & 0xfu) << 24;
  id |= static_cast<uint64_t>(counter & 0xffffffu);
  return id;
}

uint64_t YfsxNsUtils::getEntryId(uint32_t hostId, uint32_t counter) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return makeEntryId(now, hostId, counter);
}

YfsxNsUtils::Str YfsxNsUtils::convertToAbsolutePath(const Str& dir, const Str& name) {
  auto out = std::make_shared<std::string>(dir ? *dir : std::string());
  if (out->empty() || out->back() != '/') out->push_back('/');
  if (name) out->append(*name);
  return out;
}

// "/a/b" gives "/a" and "/a" gives "/". The position 0 case is separate because substr(0, 0) would
// return an empty string.
YfsxNsUtils::Str YfsxNsUtils::getParent(const Str& path) {
  if (YdoStrUtil::equals(path, "/")) return YdoStrUtil::toPtr("/");
  Str legal = YcomUtil::pathToLegalPath(path);
  size_t pos = legal->rfind('/');
  if (pos == std::string::npos) return legal;
  if (pos == 0) return YdoStrUtil::toPtr("/");
  return YdoStrUtil::toPtr(legal->substr(0, pos));
}

// Appends to pieces without clearing it. "/a//b/" adds "a", "", "b" and "", the last because a
// trailing slash leaves an empty rest.
bool YfsxNsUtils::splitPath(const Str& path, std::vector<std::string>& pieces) {
  if (!path || path->empty() || *path == "/") return true;
  size_t begin = (*path)[0] == '/' ? 1 : 0;
  while (true) {
    size_t slash = path->find('/', begin);
    if (slash == std::string::npos) {
      pieces.push_back(path->substr(begin));
      break;
    }
    pieces.push_back(path->substr(begin, slash - begin));
    begin = slash + 1;
  }
  return true;
}

YfsxNsUtils::Str YfsxNsUtils::normalize(const Str& text) {
  if (!text) return std::make_shared<std::string>();
  size_t b = text->find_first_not_of(' ');
  if (b == std::string::npos) return std::make_shared<std::string>();
  size_t e = text->find_last_not_of(' ');
  auto out = std::make_shared<std::string>(text->substr(b, e - b + 1));
  std::transform(out->begin(), out->end(), out->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

YfsxNsUtils::Str YfsxNsUtils::getSHA1(const Str& text) {
  // SHA1() fills 20 bytes; the extra element keeps its initial zero and becomes the trailing byte
  // of the result.
  unsigned char digest[SHA_DIGEST_LENGTH + 1] = {0};
  const std::string& in = text ? *text : std::string();
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return std::make_shared<std::string>(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH + 1);
}

std::shared_ptr<YfsxImageInfoProto> YfsxNsUtils::getInitialImageVersion() {
  auto version = std::make_shared<YfsxImageInfoProto>();
  version->setMajorVersion(2);
  version->setMinorVersion(1);
  return version;
}

namespace {
// Tests the numeric range only and logs a value outside it. The callers then return a fixed state
// without consulting the policy tables.
bool knownPolicy(YfsxCachePolicy policy) {
  if (policy >= YfsxCachePolicy_MIN && policy <= YfsxCachePolicy_MAX) return true;
  LOG(WARNING) << "Invalid policy " << EnumNameYfsxCachePolicy(policy) << "("
               << static_cast<int32_t>(policy) << ")";
  return false;
}
}  // namespace

YfsxCacheStatus YfsxNsUtils::getTransientState(YfsxCachePolicy policy) {
  if (!knownPolicy(policy)) return YfsxCacheStatus_ToCold;
  return yfsxTransitionStatusOf(policy);
}

YfsxCacheStatus YfsxNsUtils::getFinalState(YfsxCachePolicy policy) {
  if (!knownPolicy(policy)) return YfsxCacheStatus_UNKNOWN;
  return yfsxFinalStatusOf(policy);
}

bool YfsxNsUtils::isFinalState(YfsxCacheStatus state) { return yfsxIsFinalCacheStatus(state); }

bool YfsxNsUtils::reachesFinalState(YfsxCacheStatus status, YfsxCachePolicy policy) {
  return yfsxReachesFinalStatus(status, policy);
}
