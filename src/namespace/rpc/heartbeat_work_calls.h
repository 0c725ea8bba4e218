// Work a storage heartbeat carries: the removal of locations a storage
// service reports it dropped, and the results of commands it finished. The
// heartbeat applies it before it replies (a storage service drops what a
// reply confirms). These calls never come from the wire and never reply.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "namespace/blocklet/delete_request.h"
#include "namespace/call/call_base.h"

class YfsxNsOfferService;
class YfsxCmdletResultProto;

// A context for a call built by another call: the composition root's
// services (the task service only with |withTaskService|), no exchange.
YfsxNsRpcCallContextPtr yfsxNsInternalCallContext(const std::shared_ptr<YfsxNsOfferService>& root,
                                                  bool withTaskService = false);

class YfsxNsDeleteBlockletsCall : public YfsxNsRpcCallBase {
 public:
  // Removals go to the blocklet service in chunks of at most this many.
  static constexpr size_t kChunkSize = 200;
  using Remover = std::function<int32_t(YfsxNsHandleCtx&, const YfsxNsDeleteRequestListPtr&)>;

  explicit YfsxNsDeleteBlockletsCall(YfsxNsRpcCallContextPtr context);

  void addBlocklet(YfsxNsDeleteRequestPtr request) { blocklets_.push_back(std::move(request)); }
  void addFilelet(YfsxNsDeleteRequestPtr request) { filelets_.push_back(std::move(request)); }
  const YfsxNsDeleteRequestList& blocklets() const { return blocklets_; }
  const YfsxNsDeleteRequestList& filelets() const { return filelets_; }

  // Posts the call to the blocklet executor.
  void execute() override;
  // Blocklet removals, then filelet removals, chunk by chunk.
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
  // Whether every removal was applied (false without a blocklet service or
  // when the call was refused).
  bool applied() const { return applied_; }

  // Runs |remove| over every chunk of |requests| (in order, at most
  // |chunkSize| each), each with a fresh context, so one failed chunk
  // neither stops the others nor makes them look failed; each failure is
  // logged. Returns the number of failed chunks.
  static size_t removeInChunks(const YfsxNsDeleteRequestList& requests, size_t chunkSize, const Remover& remove);

 private:
  YfsxNsDeleteRequestList blocklets_;
  YfsxNsDeleteRequestList filelets_;
  bool applied_ = false;
};

// One finished command: a cache or uncache result goes to the task service;
// any other type is logged and changes nothing.
class YfsxNsTaskResultCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsTaskResultCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}

  void setResult(std::shared_ptr<YfsxCmdletResultProto> result) { result_ = std::move(result); }
  // Posts the call to the blocklet executor.
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
  // False when the task service could not record what the result changes
  // (or there is none): it must come again.
  bool applied() const { return applied_; }

 private:
  std::shared_ptr<YfsxCmdletResultProto> result_;
  bool applied_ = false;
};

// The work of one heartbeat, applied on the heartbeat's thread: the deletes,
// then the command results (the storage service reports a result only for
// copies it still holds when it sends the heartbeat). A heartbeat whose work
// was not all applied is refused, so the storage service keeps it and sends
// it again; applying it twice changes nothing.
class YfsxNsHeartbeatWorkCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsHeartbeatWorkCall(YfsxNsRpcCallContextPtr context);

  void addResult(std::shared_ptr<YfsxNsTaskResultCall> call) {
    results_.push_back(std::move(call));
  }
  void setDeletes(std::shared_ptr<YfsxNsDeleteBlockletsCall> call) { deletes_ = std::move(call); }

  // Applies the work on the calling thread; every store write is done
  // (committed) when it returns.
  void execute() override;
  // The deletes, then each result, each handled as its own call.
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
  // After execute: whether the deletes and every result were applied.
  bool applied() const { return applied_; }

 private:
  std::vector<std::shared_ptr<YfsxNsTaskResultCall>> results_;
  std::shared_ptr<YfsxNsDeleteBlockletsCall> deletes_;
  bool applied_ = false;
};
