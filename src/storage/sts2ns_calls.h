// The storage service's own calls to the namespace service, sent by the
// timer thread through the namespace client: connect (register this node,
// learn its storage id) and heartbeat (report usage, finished deletes and
// command results and metrics; receive commands, nodes and mount points).
// Both are synchronous: execute() returns when the exchange was handled.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/handle_ctx.h"
#include "common/safe_queue.h"
#include "storage/sts_call_base.h"
#include "storage/sts_done_queues.h"

class YfsxAddBlockletInfoProto;
class YfsxBlockletsDeleteListProto;
class YfsxMessageletProto;
class YfsxNode;
class YfsxNssPartitionIdReplyProto;
class YfsxInodeInfo;

class YfsxSts2NsConnectCall : public YfsxStsCallBase {
 public:
  explicit YfsxSts2NsConnectCall(std::shared_ptr<YfsxStsCallContext> context);

  // Sends the node record and sets the node's connected flag to the
  // outcome (true only after a decoded reply was applied).
  void execute() override;
  void handle() override {}
  // Applies a reply: a storage id that differs from the node's is stored
  // in every data directory and taken; then the storage nodes and the
  // mount points (when the reply holds them).
  void processReply(const YdoStringPtr& reply) override;
  void processError(int32_t code, const YdoStringPtr& message) override;

 private:
  YdoStringPtr buildRequest() const;

  YcomSyncWaiter<bool> waiter_;
  std::shared_ptr<YfsxNode> node_;
};

class YfsxSts2NsHeartbeatCall : public YfsxStsCallBase {
 public:
  using MessageList = std::vector<std::shared_ptr<YfsxMessageletProto>>;

  // `lastReplyId`: the replyId of the last reply taken in (0 for none),
  // named in the request so that the namespace hands out again what a reply
  // that did not arrive carried.
  YfsxSts2NsHeartbeatCall(std::shared_ptr<YfsxStsCallContext> context,
                          std::shared_ptr<MessageList> messages, int64_t lastReplyId = 0);

  // Takes the finished deletes out of the cache store and the command
  // results out of the done queues, sends them and handles the reply. When the heartbeat fails or
  // its reply does not decode, they go back in front of their queues.
  void execute() override;
  void handle() override {}
  // Dispatches the reply's commands, then applies the storage nodes and
  // the mount points; an undecodable reply is logged (13007) and leaves
  // the node connected.
  void processReply(const YdoStringPtr& reply) override;
  // Marks the node not connected.
  void processError(int32_t code, const YdoStringPtr& message) override;

  // After execute: whether a reply decoded (what was sent was delivered),
  // and how many commands it carried.
  bool delivered() const { return delivered_; }
  size_t commandCount() const { return commandCount_; }
  // The decoded reply's replyId (0: none, or no reply decoded).
  int64_t replyId() const { return replyId_; }

 private:
  YdoStringPtr buildRequest();

  std::shared_ptr<MessageList> messages_;
  YcomSyncWaiter<bool> waiter_;
  std::shared_ptr<YfsxBlockletsDeleteListProto> deletes_;
  std::shared_ptr<YfsxStsDoneQueues::ResultList> results_;
  // Set once a reply decoded: what was sent has been delivered.
  bool delivered_ = false;
  size_t commandCount_ = 0;
  int64_t lastReplyId_ = 0;
  int64_t replyId_ = 0;
};

// Asks the namespace service for a range of ids for |count| cache partitions
// that have none yet. Synchronous, like connect.
class YfsxStsPartitonIdCall : public YfsxStsCallBase {
 public:
  YfsxStsPartitonIdCall(std::shared_ptr<YfsxStsCallContext> context, int32_t count);

  void execute() override;
  void handle() override {}
  void processReply(const YdoStringPtr& reply) override;
  void processError(int32_t code, const YdoStringPtr& message) override;
  // The decoded reply; null when the exchange failed or did not decode.
  std::shared_ptr<YfsxNssPartitionIdReplyProto> getReply() const { return reply_; }

 private:
  int32_t count_;
  YcomSyncWaiter<bool> waiter_;
  std::shared_ptr<YfsxNssPartitionIdReplyProto> reply_;
};

// Asks the namespace service for its status of the file at a path (method
// 1013), or of the file with an id (3031, the live entry named by its full
// path), before blocklets a client names are cached or taken under the
// file's id. Synchronous.
class YfsxSts2NsFileletStatusCall : public YfsxStsCallBase {
 public:
  // `key` is the path, or the file id with `byId`.
  YfsxSts2NsFileletStatusCall(std::shared_ptr<YfsxStsCallContext> context, YdoStringPtr key,
                              bool byId = false);

  // The status, or null with the namespace's (or the link's) code and
  // message in ctx.
  static std::shared_ptr<YfsxInodeInfo> fetch(const std::shared_ptr<YfsxStsMain>& root,
                                              const YdoStringPtr& path, YcomHandleCtx& ctx);
  static std::shared_ptr<YfsxInodeInfo> fetchById(const std::shared_ptr<YfsxStsMain>& root,
                                                  const YdoStringPtr& fileId, YcomHandleCtx& ctx);

  void execute() override;
  void handle() override {}
  void processReply(const YdoStringPtr& reply) override;
  void processError(int32_t code, const YdoStringPtr& message) override;

 private:
  static std::shared_ptr<YfsxInodeInfo> run(const std::shared_ptr<YfsxStsMain>& root,
                                            const YdoStringPtr& key, bool byId, YcomHandleCtx& ctx);

  YdoStringPtr key_;
  bool byId_;
  YcomSyncWaiter<bool> waiter_;
  std::shared_ptr<YfsxInodeInfo> status_;
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
};

// Reports blocklets this service wrote into its cache on its own initiative
// (method 1006), so that the namespace adds their locations. Synchronous;
// a failure is logged and not retried further (the blocklets stay cached).
class YfsxStsAddBlockletCall : public YfsxStsCallBase {
 public:
  using InfoList = std::vector<std::shared_ptr<YfsxAddBlockletInfoProto>>;
  // Blocklets this node cached: ((id, size), partition).
  using CachedList = std::vector<std::pair<std::pair<YdoStringPtr, int64_t>, int32_t>>;

  YfsxStsAddBlockletCall(std::shared_ptr<YfsxStsCallContext> context, std::shared_ptr<InfoList> blocklets);

  // Reports `cached` as not backed, each located at this node's transfer
  // address in its partition; nothing is sent for an empty list.
  static void reportCached(const std::shared_ptr<YfsxStsMain>& root, const CachedList& cached);

  // Sends the list; an absent or empty list is logged and not sent.
  void execute() override;
  void handle() override {}
  void processError(int32_t code, const YdoStringPtr& message) override;

 private:
  std::shared_ptr<InfoList> blocklets_;
};
