#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "namespace/ns_constants.h"
#include "namespace/table_naming_service.h"
#include "wire/yfsx_inode_generated.h"

class YfsxImageInfoProto;

// Stateless helpers of the namespace service: layout of metadata keys, the
// inode-id generator, the image version stamp, cache-state rules of the cache
// policies, and a few path and text functions. Strings are shared strings.
class YfsxNsUtils {
 public:
  using Str = std::shared_ptr<std::string>;

  // key = 8-byte big-endian parent id, then "/DIR/" when isDir, then name.
  // An absent key is created; an existing key is overwritten completely.
  static void encodeStoreKey(uint64_t parentId, const Str& name, bool isDir, Str& key);
  // Inverse of encodeStoreKey; the key must hold at least 8 bytes.
  static void decodeStoreKey(const Str& key, uint64_t& parentId, Str& name);
  // [start, end) covers every child key of parentId.
  static void getRange(uint64_t parentId, Str& start, Str& end);
  // True when "/DIR/" follows the first 8 bytes (an entry key's parent id,
  // or "Deleted_" of a soft-delete key).
  static bool isDirectoryKey(const Str& key);
  static Str convertDirectoryKey(const Str& key);
  static Str makeDeleteKey(const Str& key, bool isDir);

  // New inode id: bit-reversed seconds since BASE_SECONDS, the low four bits
  // of the host id in bits 24..27 and the low 24 bits of the counter.
  static uint64_t getEntryId(uint32_t hostId, uint32_t counter);
  // Same, for a given wall-clock time in seconds since the Unix epoch.
  static uint64_t makeEntryId(int64_t unixSeconds, uint32_t hostId, uint32_t counter);

  // Metadata layout version 2.1.
  static std::shared_ptr<YfsxImageInfoProto> getInitialImageVersion();

  // State of a filelet while a job of the policy runs, and when it is done.
  static YfsxCacheStatus getTransientState(YfsxCachePolicy policy);
  static YfsxCacheStatus getFinalState(YfsxCachePolicy policy);
  static bool isFinalState(YfsxCacheStatus state);
  // Whether a file in `status` holds what a job of the policy leaves: its
  // final state, or the pinned form of it (a pin is kept until an uncache).
  static bool reachesFinalState(YfsxCacheStatus status, YfsxCachePolicy policy);

  static Str convertToAbsolutePath(const Str& dir, const Str& name);
  static Str getParent(const Str& path);
  // Splits "/a/b" into "a", "b" (empty pieces kept); "/" gives none.
  [[nodiscard]] static bool splitPath(const Str& path, std::vector<std::string>& pieces);
  // Lower case without leading and trailing spaces.
  static Str normalize(const Str& text);
  // 20-byte SHA-1 digest followed by one zero byte.
  static Str getSHA1(const Str& text);
};
