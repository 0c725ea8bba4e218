/*
 * Carries out the client's calls to the namenode, one execute() per call object. Each one runs
 * prepare(), copies the object's fields into a protobuf request, sends it through invoke() and,
 * where the reply matters, converts it into a result field. Failures travel in the context, so its
 * state must be checked after invoke() and before the reply is used. Result fields are assigned
 * last, after conversion has succeeded, so a reply that cannot be converted is never published.
 * Lease renewal differs: it keeps its failure in the call object and resets the context.
 */
#include "hdfs/namenode_calls.h"

#include "ClientNamenodeProtocol.pb.h"
#include "common/logging.h"
#include "hadoop/pb_helper_client.h"
#include "hdfs/rpc_helper.h"

namespace hh = hadoop::hdfs;

namespace {

// Lets an unset string go into a request as an empty one. The static empty string keeps the
// returned reference valid after the call; otherwise the reference lasts as long as the caller's
// string.
const std::string& S(const YdoStringPtr& s) {
  static const std::string kEmpty;
  return s ? *s : kEmpty;
}

// A required block the caller did not give: refused before anything is sent.
bool RequireBlock(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block, const char* what) {
  if (block) return true;
  ctx->setStatus(YfsStatus::InvalidArgument(std::string(what) + " is not set"));
  return false;
}

// Used when converting a located block or block list yields null, which turns a malformed reply
// into a failed call instead of a null result that looks like success.
YfsStatusPtr UnmatchedStorages() {
  return YfsStatus::IOError("Located block reply holds storage lists that do not match its locations");
}

// A null list adds nothing and null entries are dropped, so the request may hold fewer nodes than
// the list.
void AddNodes(google::protobuf::RepeatedPtrField<hh::DatanodeInfoProto>* out, const YfsDatanodeInfoListPtr& nodes) {
  if (!nodes) return;
  for (const auto& n : *nodes) {
    if (n) YfsPBHelperClient::convertDatanodeInfoProto(out->Add(), *n);
  }
}

}  // namespace

void YhdfsAbandonBlockCall::execute(const YhdfsContextPtr& ctx) {
  // The short circuit matters: the block is checked only once prepare() has succeeded, so a
  // missing block does not replace an earlier failure in the context.
  if (!prepare(ctx) || !RequireBlock(ctx, block_, "block")) return;
  hh::AbandonBlockRequestProto req;
  hh::AbandonBlockResponseProto resp;
  YfsPBHelperClient::convertExtendedBlock(req.mutable_b(), block_);
  req.set_src(S(path_));
  req.set_holder(S(holder_));
  invoke(ctx, "abandonBlock", req, &resp, false);
}

void YhdfsAddBlockCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::AddBlockRequestProto req;
  hh::AddBlockResponseProto resp;
  req.set_clientname(S(clientName_));
  req.set_src(S(path_));
  req.set_fileid(static_cast<uint64_t>(fileId_));
  req.set_backendtype(hh::LOCAL);
  // The previous block is optional. Leaving the field unset differs from sending an empty block,
  // so the message is created only when there is one.
  if (previous_) YfsPBHelperClient::convertExtendedBlock(req.mutable_previous(), previous_);
  AddNodes(req.mutable_excludenodes(), exclude_);
  invoke(ctx, "addBlock", req, &resp, false);
  if (!ctx->isOk()) return;
  auto block = YhdfsRpcHelper::Convert(resp.block());
  if (!block) {
    ctx->setStatus(UnmatchedStorages());
    return;
  }
  VLOG(1) << "successfully invoked nn addBlock " << YdoStrUtil::toPrint(path_);
  next_ = block;
}

void YhdfsAppendFileCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::AppendRequestProto req;
  hh::AppendResponseProto resp;
  req.set_src(S(path_));
  req.set_clientname(S(clientName_));
  req.set_flag(static_cast<uint32_t>(flag_));
  invoke(ctx, "append", req, &resp, false);
  if (!ctx->isOk()) return;
  // Both halves are optional: a reply without a block leaves first null and still succeeds,
  // whereas a block that is present but cannot be converted fails the call. The pair is built
  // locally, so result_ never holds half an answer.
  auto result = std::make_shared<Result>();
  if (resp.has_block()) {
    result->first = YhdfsRpcHelper::Convert(resp.block());
    if (!result->first) {
      ctx->setStatus(UnmatchedStorages());
      return;
    }
  }
  if (resp.has_stat()) result->second = YhdfsRpcHelper::Convert(S(path_), resp.stat());
  VLOG(1) << "successfully invoked nn append " << YdoStrUtil::toPrint(path_);
  result_ = result;
}

void YhdfsCompleteFileCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::CompleteRequestProto req;
  hh::CompleteResponseProto resp;
  req.set_clientname(S(clientName_));
  req.set_src(S(path_));
  req.set_fileid(static_cast<uint64_t>(fileId_));
  if (last_) YfsPBHelperClient::convertExtendedBlock(req.mutable_last(), last_);
  invoke(ctx, "complete", req, &resp, false);
  if (!ctx->isOk()) return;
  // last_ may be null, for instance for a file without blocks, and the log line dereferences it.
  if (last_) {
    VLOG(1) << "successfully invoked nn complete " << YdoStrUtil::toPrint(path_) << " lastBlock "
            << last_->getBlockId();
  }
  // An OK context says only that the request was answered. The namenode may answer false while the
  // file is not yet complete, so callers must look at this result as well.
  result_ = resp.result();
}

void YhdfsCreateCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::CreateRequestProto req;
  hh::CreateResponseProto resp;
  req.set_src(S(path_));
  // The step through uint16_t prevents sign extension: a 16-bit value of -1 is sent as 65535 and
  // not as 4294967295. The replication count below is treated the same way.
  req.mutable_masked()->set_perm(static_cast<uint32_t>(static_cast<uint16_t>(mask_)));
  req.set_clientname(S(clientName_));
  req.set_createflag(static_cast<uint32_t>(flag_));
  req.set_createparent(createParent_);
  req.set_replication(static_cast<uint32_t>(static_cast<uint16_t>(replication_)));
  req.set_blocksize(static_cast<uint64_t>(blockSize_));
  invoke(ctx, "create", req, &resp, false);
  if (!ctx->isOk()) return;
  // A reply without fs converts as the message default: a directory of
  // length 0 with file id 0, which the output stream reads as "unknown".
  auto status = YhdfsRpcHelper::Convert(S(path_), resp.fs());
  status->path = path_;
  VLOG(1) << "successfully invoked nn create " << YdoStrUtil::toPrint(path_);
  status_ = status;
}

// The reply carries no data to keep, so the context alone tells the caller whether the sync
// succeeded.
void YhdfsFsyncFileCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::FsyncRequestProto req;
  hh::FsyncResponseProto resp;
  req.set_client(S(client_name_));
  req.set_src(S(path_));
  req.set_fileid(static_cast<uint64_t>(inodeId_));
  req.set_lastblocklength(lastBlockLength_);
  invoke(ctx, "fsync", req, &resp, false);
  if (ctx->isOk()) VLOG(1) << "successfully invoked nn fsync " << YdoStrUtil::toPrint(path_);
}

void YhdfsGetAdditionalDatanodeCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx) || !RequireBlock(ctx, block_, "block")) return;
  hh::GetAdditionalDatanodeRequestProto req;
  hh::GetAdditionalDatanodeResponseProto resp;
  req.set_src(S(path_));
  AddNodes(req.mutable_existings(), existing_);
  if (storageIds_) {
    // A null id is sent as an empty string and not dropped, so the number of ids and their order
    // match the list.
    for (const auto& id : *storageIds_) req.add_existingstorageuuids(S(id));
  }
  AddNodes(req.mutable_excludes(), excludes_);
  YfsPBHelperClient::convertExtendedBlock(req.mutable_blk(), block_);
  req.set_clientname(S(clientName_));
  req.set_numadditionalnodes(static_cast<uint32_t>(num_));
  invoke(ctx, "getAdditionalDatanode", req, &resp, true);
  if (!ctx->isOk()) return;
  auto block = YhdfsRpcHelper::Convert(resp.block());
  if (!block) {
    ctx->setStatus(UnmatchedStorages());
    return;
  }
  VLOG(1) << "successfully invoked nn getAdditionalDatanode " << YdoStrUtil::toPrint(path_);
  result_ = block;
}

void YhdfsGetBlockLocationsCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::GetBlockLocationsRequestProto req;
  hh::GetBlockLocationsResponseProto resp;
  req.set_src(S(path_));
  req.set_offset(static_cast<uint64_t>(offset_));
  req.set_length(static_cast<uint64_t>(length_));
  invoke(ctx, "getBlockLocations", req, &resp, true);
  if (!ctx->isOk()) return;
  auto blocks = YhdfsRpcHelper::Convert(resp.locations());
  // Null here means the conversion failed. It is caught before blocks_ is assigned, so blocks_ is
  // not overwritten by a bad reply.
  if (!blocks) {
    ctx->setStatus(UnmatchedStorages());
    return;
  }
  VLOG(1) << "successfully invoked nn getBlockLocations " << YdoStrUtil::toPrint(path_) << " off " << offset_
          << " length " << length_;
  blocks_ = blocks;
}

void YhdfsGetFileStatusCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  hh::GetFileInfoRequestProto req;
  hh::GetFileInfoResponseProto resp;
  req.set_src(S(path_));
  invoke(ctx, "getFileInfo", req, &resp, true);
  // A reply without fs means that the path does not exist. That is not an error: the context stays
  // OK and status_ is left unassigned, so callers must check for a null status.
  if (!ctx->isOk() || !resp.has_fs()) return;
  auto status = YhdfsRpcHelper::Convert(S(path_), resp.fs());
  status->path = path_;
  VLOG(1) << "successfully invoked nn getFileInfo " << YdoStrUtil::toPrint(path_);
  status_ = status;
}

void YhdfsRenewLeaseCall::execute(const YhdfsContextPtr& ctx) {
  // The outcome fields are cleared first, so a call object that is executed again does not report
  // the previous renewal's failure.
  result_ = false;
  requestFailed_ = false;
  requestStatus_.reset();
  if (!prepare(ctx)) return;
  // With no output stream open there is no lease to keep, so nothing is sent. result_ is then
  // false while requestFailed_ is false too, which tells a skipped renewal from a failed one.
  if (system_->getOpenedOutputStream() == 0) return;
  hh::RenewLeaseRequestProto req;
  hh::RenewLeaseResponseProto resp;
  req.set_clientname(S(clientName_));
  invoke(ctx, "renewLease", req, &resp, true);
  result_ = ctx->isOk();
  if (!result_) {
    requestFailed_ = true;
    // The status must be taken before the reset below, which clears the context for the caller.
    // From here on the failure can be read only from this object.
    requestStatus_ = ctx->getStatus();
  }
  ctx->reset();
}

void YhdfsUpdateBlockForPipelineCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx) || !RequireBlock(ctx, block_, "block")) return;
  hh::UpdateBlockForPipelineRequestProto req;
  hh::UpdateBlockForPipelineResponseProto resp;
  req.set_clientname(S(clientName_));
  YfsPBHelperClient::convertExtendedBlock(req.mutable_block(), block_);
  invoke(ctx, "updateBlockForPipeline", req, &resp, false);
  if (!ctx->isOk()) return;
  auto block = YhdfsRpcHelper::Convert(resp.block());
  if (!block) {
    ctx->setStatus(UnmatchedStorages());
    return;
  }
  VLOG(1) << "successfully invoked nn updateBlockForPipeline " << block_->getBlockId();
  // The result is a new located block; block_, the one sent in the request, is left as it was.
  result_ = block;
}

void YhdfsUpdatePipelineCall::execute(const YhdfsContextPtr& ctx) {
  // The checks run in order, so when both blocks are missing the error names the old one.
  if (!prepare(ctx) || !RequireBlock(ctx, oldBlock_, "old block") || !RequireBlock(ctx, newBlock_, "new block")) {
    return;
  }
  hh::UpdatePipelineRequestProto req;
  hh::UpdatePipelineResponseProto resp;
  req.set_clientname(S(clientName_));
  YfsPBHelperClient::convertExtendedBlock(req.mutable_oldblock(), oldBlock_);
  YfsPBHelperClient::convertExtendedBlock(req.mutable_newblock(), newBlock_);
  // The new pipeline's nodes are sent as datanode ids, not as the full datanode info that
  // AddNodes() writes. A null list leaves the field empty.
  if (nodes_) {
    for (const auto& n : *nodes_) {
      if (n) YfsPBHelperClient::convertDatanodeID(req.add_newnodes(), *n);
    }
  }
  if (storageIds_) {
    for (const auto& id : *storageIds_) req.add_storageids(S(id));
  }
  invoke(ctx, "updatePipeline", req, &resp, false);
  if (ctx->isOk()) {
    VLOG(1) << "successfully invoked nn updatePipeline " << " oldBlock " << oldBlock_->getBlockId() << " newBlock "
            << newBlock_->getBlockId();
  }
}
