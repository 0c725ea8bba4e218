// The namenode calls of the write path, the lease renewer and the input
// stream: one class per ClientNamenodeProtocol method.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/file_status.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/located_block.h"
#include "hdfs/base_call.h"

using YfsDatanodeInfoListPtr = std::shared_ptr<YfsDatanodeInfoList>;

// The setters store each argument before execute. There is no result getter, so the outcome shows
// only in the context given to execute.
class YhdfsAbandonBlockCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setHolder(const YdoStringPtr& v) { holder_ = v; }
  void setBlock(const YfsExtendedBlockPtr& v) { block_ = v; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, holder_;
  YfsExtendedBlockPtr block_;
};

// In ClientNamenodeProtocol, addBlock commits the file's previous block and allocates the next
// one, so previous_ stays null for a file's first block. getNextBlock is null until execute stores
// a block, so read it only after an OK context.
class YhdfsAddBlockCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setFileId(int64_t v) { fileId_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setPreviousBlock(const YfsExtendedBlockPtr& v) { previous_ = v; }
  void setExcludeNodes(const YfsDatanodeInfoListPtr& v) { exclude_ = v; }
  const YfsLocatedBlockPtr& getNextBlock() const { return next_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  int64_t fileId_ = 0;
  YdoStringPtr clientName_;
  YfsExtendedBlockPtr previous_;
  YfsDatanodeInfoListPtr exclude_;
  YfsLocatedBlockPtr next_;
};

// Either half of the result pair may be null. YhdfsOutputStreamImpl::initAppend fetches the status
// with YhdfsGetFileStatusCall when second is null, and starts a new block when first is null.
class YhdfsAppendFileCall : public YhdfsBaseCall {
 public:
  using Result = std::pair<YfsLocatedBlockPtr, std::shared_ptr<YdoFileStatus>>;
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setFlag(int32_t v) { flag_ = v; }
  // The pointer itself is null until execute sets it. initAppend dereferences it straight after an
  // OK context, so execute must set it on success.
  const std::shared_ptr<Result>& getAppendResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, clientName_;
  int32_t flag_ = 0;
  std::shared_ptr<Result> result_;
};

// False from getResult with an OK context is no failure: the file is not complete yet.
// completeFile then builds a new call and asks again until it gets true, an error, a timeout or a
// stop signal.
class YhdfsCompleteFileCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setFileId(int64_t v) { fileId_ = v; }
  void setLastBlock(const YfsExtendedBlockPtr& v) { last_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, clientName_;
  int64_t fileId_ = 0;
  YfsExtendedBlockPtr last_;
  bool result_ = false;
};

// The numeric fields start at zero. The output stream replaces a zero replication or block size
// with the configured default before it calls the setters.
class YhdfsCreateCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setMask(int16_t v) { mask_ = v; }
  void setFlag(int32_t v) { flag_ = v; }
  void setCreateParent(bool v) { createParent_ = v; }
  void setReplication(int16_t v) { replication_ = v; }
  void setBlockSize(int64_t v) { blockSize_ = v; }
  // The output stream keeps this status, since its file id is needed again when the file is
  // completed.
  const std::shared_ptr<YdoFileStatus>& getFileStatus() const { return status_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, clientName_;
  int16_t mask_ = 0;
  int32_t flag_ = 0;
  bool createParent_ = false;
  int16_t replication_ = 0;
  int64_t blockSize_ = 0;
  std::shared_ptr<YdoFileStatus> status_;
};

class YhdfsFsyncFileCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setClient(const YdoStringPtr& v) { client_name_ = v; }
  void setInodeId(int64_t v) { inodeId_ = v; }
  void setLastBlockLength(int64_t v) { lastBlockLength_ = v; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, client_name_;
  int64_t inodeId_ = 0;
  // Starts at -1, which no real length can be, so a length that was never set differs from a
  // length of 0.
  int64_t lastBlockLength_ = -1;
};

// In ClientNamenodeProtocol, getAdditionalDatanode serves a write pipeline that has lost a
// datanode: existing_ holds the nodes still in it, excludes_ the ones not to pick, and num_ how
// many to add.
class YhdfsGetAdditionalDatanodeCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setBlock(const YfsExtendedBlockPtr& v) { block_ = v; }
  void setExistingDatanodes(const YfsDatanodeInfoListPtr& v) { existing_ = v; }
  void setStorageIds(const YdoStringListPtr& v) { storageIds_ = v; }
  void setExcludes(const YfsDatanodeInfoListPtr& v) { excludes_ = v; }
  void setNum(int32_t v) { num_ = v; }
  const YfsLocatedBlockPtr& getLocatedBlock() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_, clientName_;
  YfsExtendedBlockPtr block_;
  YfsDatanodeInfoListPtr existing_;
  YdoStringListPtr storageIds_;
  YfsDatanodeInfoListPtr excludes_;
  int32_t num_ = 0;
  YfsLocatedBlockPtr result_;
};

class YhdfsGetBlockLocationsCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setOffset(int64_t v) { offset_ = v; }
  void setLength(int64_t v) { length_ = v; }
  const YfsLocatedBlocksInfoPtr& getBlocks() const { return blocks_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  int64_t offset_ = 0;
  int64_t length_ = 0;
  YfsLocatedBlocksInfoPtr blocks_;
};

// Null status and an OK context for a path that does not exist.
class YhdfsGetFileStatusCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  const std::shared_ptr<YdoFileStatus>& getFileStatus() const { return status_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  std::shared_ptr<YdoFileStatus> status_;
};

// Sends renewLease only while the store system has open output streams.
// The context is OK afterwards even when the request failed; the failure
// shows in getResult (false) and requestFailed (true).
class YhdfsRenewLeaseCall : public YhdfsBaseCall {
 public:
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  // Starts false, so false alone does not mean a failed request; read it together with
  // requestFailed.
  bool getResult() const { return result_; }
  bool requestFailed() const { return requestFailed_; }
  // The failed request's status (null unless requestFailed).
  const YfsStatusPtr& getRequestStatus() const { return requestStatus_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr clientName_;
  bool result_ = false;
  bool requestFailed_ = false;
  YfsStatusPtr requestStatus_;
};

// The first step of a pipeline recovery in ClientNamenodeProtocol: updateBlockForPipeline gives
// the block a new generation stamp and access token, and YhdfsUpdatePipelineCall records the
// rebuilt pipeline afterwards.
class YhdfsUpdateBlockForPipelineCall : public YhdfsBaseCall {
 public:
  void setBlock(const YfsExtendedBlockPtr& v) { block_ = v; }
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  const YfsLocatedBlockPtr& getResultBlock() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YfsExtendedBlockPtr block_;
  YdoStringPtr clientName_;
  YfsLocatedBlockPtr result_;
};

class YhdfsUpdatePipelineCall : public YhdfsBaseCall {
 public:
  void setClientName(const YdoStringPtr& v) { clientName_ = v; }
  void setOldBlock(const YfsExtendedBlockPtr& v) { oldBlock_ = v; }
  // oldBlock_ and newBlock_ have the same type, so swapping the two setters still compiles; the
  // block with the newer generation stamp belongs here.
  void setNewBlock(const YfsExtendedBlockPtr& v) { newBlock_ = v; }
  void setNodes(const YfsDatanodeInfoListPtr& v) { nodes_ = v; }
  void setStorageIds(const YdoStringListPtr& v) { storageIds_ = v; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr clientName_;
  YfsExtendedBlockPtr oldBlock_, newBlock_;
  YfsDatanodeInfoListPtr nodes_;
  YdoStringListPtr storageIds_;
};
