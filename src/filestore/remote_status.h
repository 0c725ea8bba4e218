// What the data-lake and HDFS stores share: a client's file status copied
// into an inode record, the root prefix of listed entry names, the
// incompleteness test and the client-context outcome of one operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "common/str_util.h"

class YdoFileStatus;
class YfsxInodeInfo;
class YfsxPath;

class YfsxRemoteStatus {
 public:
  YfsxRemoteStatus() = delete;

  // Type, block size, size, times, state FINALIZED, permission, owner and
  // group from `status`; the name is `name`. Other fields keep their value.
  static void fillInode(const YdoFileStatus& status, const YdoStringPtr& name, YfsxInodeInfo& inode);

  // scheme://host[:port]: the full URI without its raw path (the whole URI
  // when the raw path is empty). Listed entries are this + their full path.
  static std::string listingPrefix(const YfsxPath& path);

  // Absent or mtime 0: incomplete; a file also when its atime is 0.
  static bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode);

  // The caller's context (made when empty) cleared, then: a client failure
  // (`clientCode` not 0) gives clientCode + 10000 and `message`; else ok
  // false gives 13001 and `falseMessage`; else it stays clear.
  static void toHandleCtx(YcomHandleCtxPtr& ctx, bool ok, int32_t clientCode,
                          const YdoStringPtr& message, const char* falseMessage);
};
