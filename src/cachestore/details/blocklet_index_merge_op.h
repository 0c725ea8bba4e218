#pragma once

#include <rocksdb/merge_operator.h>

class BlockletIndexMergeOp : public rocksdb::MergeOperator {
 public:
  const char* Name() const override { return "BlockletIndexMergeOp"; }
  // Applies every operand (one encoded YfsxBlockletIndexInfo each) in order
  // to the stored list, or to nothing. Never fails.
  bool FullMergeV2(const MergeOperationInput& in, MergeOperationOutput* out) const override;
  // Declined: operands are only ever combined with a base, in order.
  bool PartialMerge(const rocksdb::Slice&, const rocksdb::Slice&, const rocksdb::Slice&, std::string*,
                    rocksdb::Logger*) const override {
    return false;
  }
  bool PartialMergeMulti(const rocksdb::Slice&, const std::deque<rocksdb::Slice>&, std::string*,
                         rocksdb::Logger*) const override {
    return false;
  }
};
