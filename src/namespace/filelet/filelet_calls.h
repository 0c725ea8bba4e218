// The namespace calls that create, finalise, stat, list, delete and
// truncate entries. Each reads its request record in `execute` (an absent
// path is refused at once with 14112 "Not valid "), runs on the filelet
// executor and replies with the entry's status, the listing, or nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "inode/inode_info.h"
#include "namespace/call/call_base.h"

class YfsxNssCacheFileletOpenRequestProto;
class YfsxNssCacheGetBackendPathRequestProto;
class YfsxNssDataCacheFileletOpenRequestProto;
class YfsxNssFileletCreateRequestProto;
class YfsxNssFileletDeleteRequestProto;
class YfsxNssFileletListRequestProto;
class YfsxNssFileletRenameRequestProto;
class YfsxNssFileletStatusRequestProto;
class YfsxNssFileletSummaryRequestProto;
class YfsxNssFileletTruncateRequestProto;
class YfsxNssInitIterateListRequestProto;
class YfsxNssIterateListRequestProto;

// 3001 and 3017: the entry from the client's status record.
class YfsxNsCreateFileletCallBase : public YfsxNsRecordCall<YfsxNssFileletCreateRequestProto> {
 public:
  YfsxNsCreateFileletCallBase(YfsxNsRpcCallContextPtr context, bool finalize);
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  const bool finalize_;
  YdoStringPtr path_;
  YfsxInodeInfoPtr inode_;
  bool overwrite_ = false;
};

class YfsxNsCreateFileletCall : public YfsxNsCreateFileletCallBase {
 public:
  explicit YfsxNsCreateFileletCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsCreateFileletCallBase(std::move(context), false) {}
};

// Stores the client's final record with the state FINALIZED.
class YfsxNsFinalizeFileletCall : public YfsxNsCreateFileletCallBase {
 public:
  explicit YfsxNsFinalizeFileletCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsCreateFileletCallBase(std::move(context), true) {}
};

// 3009.
class YfsxNsStatusFileletCall : public YfsxNsRecordCall<YfsxNssFileletStatusRequestProto> {
 public:
  explicit YfsxNsStatusFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 protected:
  YdoStringPtr path_;
};

// 3010: the whole listing in one reply.
class YfsxNsListFileletCall : public YfsxNsRecordCall<YfsxNssFileletListRequestProto> {
 public:
  explicit YfsxNsListFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
  bool cmd_ = false;
};

// 3002: success carries no reply record.
class YfsxNsDeleteFileletCall : public YfsxNsRecordCall<YfsxNssFileletDeleteRequestProto> {
 public:
  explicit YfsxNsDeleteFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 3003: success carries no reply record.
class YfsxNsRenameFileletCall : public YfsxNsRecordCall<YfsxNssFileletRenameRequestProto> {
 public:
  explicit YfsxNsRenameFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr srcPath_;
  YdoStringPtr dstPath_;
  bool appendName_ = false;
  bool ignoreHidden_ = false;
};

// 3027: success carries no reply record.
class YfsxNsTruncateFileletCall : public YfsxNsRecordCall<YfsxNssFileletTruncateRequestProto> {
 public:
  explicit YfsxNsTruncateFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  int64_t size_ = 0;
};

// 3004.
class YfsxNsOpenFileletCall : public YfsxNsRecordCall<YfsxNssCacheFileletOpenRequestProto> {
 public:
  explicit YfsxNsOpenFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
};

// 3007: the summaries as one list.
class YfsxNsGetContentSummaryCall : public YfsxNsRecordCall<YfsxNssFileletSummaryRequestProto> {
 public:
  explicit YfsxNsGetContentSummaryCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
};

// 3025: opens an iterate-list task; the reply carries its id and summary.
class YfsxNsInitIterateListCall : public YfsxNsRecordCall<YfsxNssInitIterateListRequestProto> {
 public:
  explicit YfsxNsInitIterateListCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
};

// 3026: one page of an iterate-list task.
class YfsxNsIterateListCall : public YfsxNsRecordCall<YfsxNssIterateListRequestProto> {
 public:
  explicit YfsxNsIterateListCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr taskId_;
  int32_t batchSize_ = 0;
};

// 3019: the entry as the client's status describes it.
class YfsxNsDataCacheOpenFileletCall : public YfsxNsRecordCall<YfsxNssDataCacheFileletOpenRequestProto> {
 public:
  explicit YfsxNsDataCacheOpenFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  YfsxInodeInfoPtr inode_;
};

// 3031: the full path of an inode id.
class YfsxNsGetPathByIdCall : public YfsxNsRecordCall<YfsxNssCacheGetBackendPathRequestProto> {
 public:
  explicit YfsxNsGetPathByIdCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr inodeId_;
};
