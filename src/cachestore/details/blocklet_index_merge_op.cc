/*
 * Keeps the list of index entries stored under a blocklet's key, and builds and parses the keys of
 * the records. Writers hand RocksDB one encoded entry as a merge operand, and FullMergeV2 later
 * folds the operands into the stored list. The key functions in ycs rely on a two-character prefix
 * ahead of the id.
 */
#include "cachestore/details/blocklet_index_merge_op.h"

#include <rocksdb/env.h>

#include "cachestore/partition_records.h"
#include "wire/yfsx_cache_partition_proto.h"

namespace {

// A Slice does not own its bytes; the parsers take a shared string, so they get a copy.
YdoStringPtr copyOf(const rocksdb::Slice& s) { return std::make_shared<std::string>(s.data(), s.size()); }

}  // namespace

bool BlockletIndexMergeOp::FullMergeV2(const MergeOperationInput& in, MergeOperationOutput* out) const {
  std::shared_ptr<YfsxBlockletIndexInfoListProto> list;
  if (in.existing_value != nullptr) {
    YdoStringPtr existing = copyOf(*in.existing_value);
    list = YfsxBlockletIndexInfoListProto::fromData(existing);
    if (!list || !list->getBlockletIndexInfos()) {
      // A lone entry where a list belongs is taken as a list of one.
      auto single = YfsxBlockletIndexInfoProto::fromData(existing);
      if (!list && single) {
        list = std::make_shared<YfsxBlockletIndexInfoListProto>();
        list->addBlockletIndexInfo(single);
      } else {
        rocksdb::Log(rocksdb::InfoLogLevel::INFO_LEVEL, in.logger,
                     "Failed to merge new blocklet index as existing index cannot be parsed");
        // An unreadable base is written back byte for byte and the operands are dropped. Returning
        // false would make RocksDB report the merge as failed.
        out->new_value.assign(in.existing_value->data(), in.existing_value->size());
        return true;
      }
    }
  }
  bool appended = false;
  for (const rocksdb::Slice& operand : in.operand_list) {
    auto entry = YfsxBlockletIndexInfoProto::fromData(copyOf(operand));
    if (!entry) {
      rocksdb::Log(rocksdb::InfoLogLevel::INFO_LEVEL, in.logger,
                   in.existing_value != nullptr
                       ? "Failed to merge new blocklet index as the new index cannot be parsed"
                       : "Failed to put new blocklet index as the new index cannot be parsed");
      // Skips just this operand: a list of 2 with three operands, one of them unreadable, ends
      // with 4 entries.
      continue;
    }
    if (!list) list = std::make_shared<YfsxBlockletIndexInfoListProto>();
    list->addBlockletIndexInfo(entry);
    appended = true;
  }
  if (!appended && in.existing_value != nullptr) {
    // Nothing was added, so the stored bytes are kept instead of being encoded again.
    out->new_value.assign(in.existing_value->data(), in.existing_value->size());
    return true;
  }
  if (!list) {
    // Nothing decodable at all: an empty list, which the first reader removes.
    list = std::make_shared<YfsxBlockletIndexInfoListProto>();
    list->setBlockletIndexInfos(std::make_shared<std::vector<std::shared_ptr<YfsxBlockletIndexInfoProto>>>());
  }
  YdoStringPtr encoded = list->encode();
  out->new_value.assign(*encoded);
  return true;
}

namespace ycs {

std::shared_ptr<rocksdb::MergeOperator> newBlockletIndexMergeOp() {
  return std::make_shared<BlockletIndexMergeOp>();
}

YdoStringPtr getBlockletIdKey(const YdoStringPtr& blockletId) {
  return YdoStrUtil::toPtr(std::string(kBlockletKeyPrefix) + (blockletId ? *blockletId : std::string()));
}

YdoStringPtr getBlockletId(const YdoStringPtr& key) {
  // Cuts off two characters without checking which prefix they are; a null or shorter key gives an
  // empty id.
  if (!key || key->size() < 2) return YdoStrUtil::toPtr("");
  return YdoStrUtil::toPtr(key->substr(2));
}

YdoStringPtr getContainerIdKey(int64_t containerId) {
  return YdoStrUtil::toPtr(std::string(kContainerKeyPrefix) + std::to_string(containerId));
}

YdoStringPtr getDeleteDoneKey(const YdoStringPtr& id, bool isFilelet) {
  // The letter keeps a filelet and a blocklet with the same id under different keys.
  return YdoStrUtil::toPtr(std::string(kDeleteDoneKeyPrefix) + (isFilelet ? "F" : "B") +
                           (id ? *id : std::string()));
}

// For filelet "ab", head is 2 + 2 + 1 = 5: the prefix, the id and its "-". At least one digit must
// follow, and digits only, so "ab-7" matches while "ab-7-1", a blocklet of filelet "ab-7", does
// not.
bool isBlockletKeyOfFilelet(const std::string& key, const std::string& fileletId) {
  const size_t head = 2 + fileletId.size() + 1;
  if (key.size() <= head || key.compare(0, 2, kBlockletKeyPrefix) != 0 ||
      key.compare(2, fileletId.size(), fileletId) != 0 || key[head - 1] != '-') {
    return false;
  }
  for (size_t i = head; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
  }
  return true;
}

}  // namespace ycs
