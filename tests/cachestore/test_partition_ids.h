// The namespace's answer to a partition-id request, for tests that give a
// cache store or a blocklet service its partition ids.
#pragma once

#include <cstdint>
#include <memory>

#include "wire/yfsx_blocklet_exchange_proto.h"

// Ids `first`..`last`.
inline std::shared_ptr<YfsxNssPartitionIdReplyProto> partitionIdReply(int32_t first, int32_t last) {
  auto reply = std::make_shared<YfsxNssPartitionIdReplyProto>();
  reply->setFirstId(first);
  reply->setLastId(last);
  return reply;
}
