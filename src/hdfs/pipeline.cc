/*
 * Carries one block's packets to a chain of datanodes and collects their acknowledgements. init
 * connects for a new block or for an append; send queues a data packet, writes it and reads one
 * ack; flush and close wait until the queue is empty. A failure leaves the datanode to blame in
 * errorIndex_, and recovery removes that node, obtains a new generation stamp, reconnects and has
 * the queued packets sent again. If recovery fails, its status stays in broken_ and later calls
 * return it. Nothing here locks, so callers must take turns.
 */
#include "hdfs/pipeline.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "common/logging.h"
#include "common/stop_signal.h"
#include "datatransfer.pb.h"
#include "fscommon/data_checksum.h"
#include "fscommon/fs_util.h"
#include "hadoop/pb_helper_client.h"
#include "hdfs/store_system.h"

namespace {

std::string Text(const YdoStringPtr& s) { return s ? *s : std::string(); }

std::string Ip(const YfsDatanodeInfoPtr& n) {
  return n ? YdoStrUtil::toPrint(n->getIpAddr()) : std::string();
}
std::string Xfer(const YfsDatanodeInfoPtr& n) {
  return n ? YdoStrUtil::toPrint(n->getXferAddr()) : std::string();
}

// The name for namenode calls comes from the context's store system, while datanode requests use
// clientName_, fixed at construction.
YdoStringPtr ClientNameOf(const YhdfsContextPtr& ctx) {
  return ctx->getStoreSystem() ? ctx->getStoreSystem()->getClientName() : nullptr;
}

// The status holds the id as text; a missing status or id yields 0.
int64_t FileIdOf(const std::shared_ptr<YdoFileStatus>& st) {
  if (!st || !st->fileId) return 0;
  return static_cast<int64_t>(YfsUtil::fastStoull(st->fileId->c_str()));
}

// A new TCP connection to ip:port within timeoutMs; the failure text is the socket layer's.
YfsSocketPtr Connect(const std::string& ip, int32_t port, int32_t timeoutMs, std::string* error) {
  auto sock = std::make_shared<YfsTcpSocketImpl>();
  try {
    sock->connect(ip, port, timeoutMs);
  } catch (const std::exception& e) {
    *error = e.what();
    sock->close();
    return nullptr;
  }
  // Packets and their acks go back and forth one at a time.
  const int one = 1;
  // Without this option small writes may be held back by Nagle's algorithm, but the connection
  // still works, so a failure is only logged.
  if (::setsockopt(sock->nativeHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
    VLOG(99) << "YhdfsPipeline cannot set TCP_NODELAY on " << ip;
  }
  return sock;
}

}  // namespace

// Makes no connection; init does that. Both byte counters start at bytesSent and afterwards only
// grow, so for an append they begin at the length passed in, not at 0.
YhdfsPipelineImpl::YhdfsPipelineImpl(bool append, const YdoStringPtr& path,
                                     const std::shared_ptr<YdoFileStatus>& fileStatus,
                                     const YhdfsSessionConfigPtr& conf,
                                     const std::shared_ptr<YhdfsStoreSystem>& storeSystem,
                                     int32_t checksumType, int32_t chunkSize, int32_t replication,
                                     int64_t bytesSent, const YhdfsPacketPoolPtr& packetPool,
                                     const YfsLocatedBlockPtr& lastBlock)
    : isAppend_(append),
      canAddDatanode_(conf->canAddDatanode()),
      blockWriteRetry_(conf->getBlockWriteRetry()),
      checksumType_(checksumType),
      chunkSize_(chunkSize),
      connectTimeout_(conf->getOutputConnTimeout()),
      readTimeout_(conf->getOutputReadTimeout()),
      replication_(replication),
      writeTimeout_(conf->getOutputWriteTimeout()),
      bytesAcked_(bytesSent),
      bytesSent_(bytesSent),
      packetPool_(packetPool),
      storeSystem_(storeSystem),
      lastBlock_(lastBlock),
      clientName_(storeSystem ? storeSystem->getClientName() : nullptr),
      path_(path),
      fileStatus_(fileStatus),
      nodes_(std::make_shared<YfsDatanodeInfoList>()),
      storageIDs_(std::make_shared<YdoStringList>()) {}

std::string YhdfsPipelineImpl::blockText() const {
  return lastBlock_ ? lastBlock_->getBlock()->toString() : std::string("<null>");
}

std::string YhdfsPipelineImpl::pathText() const { return Text(path_); }

// Never below 1: a missing pool, or a maximum of 0 or less, still allows one unacknowledged
// packet.
size_t YhdfsPipelineImpl::inFlightLimit() const {
  const int32_t m = packetPool_ ? packetPool_->getMaxSize() : 1;
  return static_cast<size_t>(std::max(m, 1));
}

// May be called repeatedly. The null out_ and reader_ it leaves behind are what writeFully and
// processResponse test to report a lost connection.
void YhdfsPipelineImpl::dropConnection() {
  if (sock_) sock_->close();
  sock_.reset();
  reader_.reset();
  out_.reset();
}

// ---- set-up ----

void YhdfsPipelineImpl::init(const YhdfsContextPtr& ctx) {
  if (isAppend_) {
    VLOG(99) << "Create pipeline for file " << pathText() << " to append to "
             << (lastBlock_ ? lastBlock_->toString() : "<null>") << " at position "
             << (lastBlock_ ? lastBlock_->getNumBytes() : 0);
    stage_ = YfsBlockConstructionStage::PIPELINE_SETUP_APPEND;
    if (!lastBlock_) {
      ctx->setStatus(YfsStatus::IOError("Bug: last block is null"));
      return;
    }
    nodes_ = lastBlock_->getLocations();
    const YdoStringListPtr& ids = lastBlock_->getStorageIDs();
    // A private copy, because recovery erases entries from it in step with nodes_.
    storageIDs_ = std::make_shared<YdoStringList>(ids ? *ids : YdoStringList());
    buildForAppendOrRecovery(ctx, false);
  } else {
    VLOG(99) << "Create pipeline for file " << pathText() << " to write to a new block";
    stage_ = YfsBlockConstructionStage::PIPELINE_SETUP_CREATE;
    buildForNewBlock(ctx);
  }
  // Set only after a successful set-up. A later recovery starts from this stage and derives the
  // one it sends to the datanode from it.
  if (ctx->isOk()) stage_ = YfsBlockConstructionStage::DATA_STREAMING;
}

// Each round allocates a block and connects to its datanodes. If connecting fails, the block is
// abandoned, the blamed datanode is excluded and the next round asks for another block.
void YhdfsPipelineImpl::buildForNewBlock(const YhdfsContextPtr& ctx) {
  int32_t allocationRetries = 0;
  int32_t setupFailures = 0;
  YfsDatanodeInfoListPtr excluded;
  std::set<std::string> seen;  // transfer addresses of every datanode offered
  // The file's block before this one. Each round restores it into lastBlock_, so the namenode is
  // given this block as the predecessor and not the one just abandoned.
  const YfsLocatedBlockPtr previous = lastBlock_;
  while (true) {
    ctx->reset();
    errorIndex_ = -1;
    lastBlock_ = previous;
    locateNextBlock(ctx, excluded);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to allocate a new empty block for file " << pathText()
                   << ", error: " << ctx->getStatus()->toString();
      // Only RPC errors are tried again here. With blockWriteRetry_ at 3, the fifth failure in a
      // row returns.
      if (!YhdfsBaseCall::isRpcError(ctx) || allocationRetries > blockWriteRetry_) return;
      LOG(INFO) << "Retry to allocate a new empty block for file " << pathText();
      ++allocationRetries;
      continue;
    }
    if (!lastBlock_) {
      LOG(ERROR) << "Bug: last block is null";
      ctx->setStatus(YfsStatus::IOError("Bug: last block is null"));
      return;
    }
    lastBlock_->setNumBytes(0);
    nodes_ = lastBlock_->getLocations();
    const YdoStringListPtr& ids = lastBlock_->getStorageIDs();
    storageIDs_ = std::make_shared<YdoStringList>(ids ? *ids : YdoStringList());
    // An allocation succeeded, so the retry counter covers consecutive failures only.
    allocationRetries = 0;
    checkPipelineWithReplicas();
    if (nodes_->empty()) {
      ctx->setStatus(YfsStatus::IOError("No datanode is available to create a pipeline for block"));
      return;
    }
    for (const auto& n : *nodes_) seen.insert(Xfer(n));
    createBlockOutputStream(ctx, lastBlock_->getToken(), 0, false);
    if (ctx->isOk()) return;
    // Kept because the context is reset for the abandon call; giving up below reports this cause.
    const YfsStatusPtr setupFailure = ctx->getStatus();
    ctx->reset();
    LOG(WARNING) << "Failed to setup the pipeline for new block " << blockText() << " file "
                 << pathText();
    LOG(INFO) << "Abandoning block: " << blockText() << " for file " << pathText();
    YhdfsAbandonBlockCall abandon;
    abandon.setPath(path_);
    abandon.setHolder(ClientNameOf(ctx));
    abandon.setBlock(lastBlock_->getBlock());
    abandon.execute(ctx);
    // Without a successful abandon the namenode may still count the block as part of the file, so
    // no further one is requested and the abandon error is returned.
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to abandon useless block " << blockText() << " for file "
                   << pathText();
      return;
    }
    // errorIndex_ is still -1 when the set-up failed before any datanode was blamed, as with an
    // invalid checksum type; the first node is then taken. With three nodes the result lies
    // between 0 and 2.
    const int32_t bad =
        std::clamp<int32_t>(errorIndex_, 0, static_cast<int32_t>(nodes_->size()) - 1);
    LOG(INFO) << "Excluding invalid datanode: " << Xfer((*nodes_)[static_cast<size_t>(bad)])
              << " for block " << blockText() << " for file " << pathText();
    if (!excluded) excluded = std::make_shared<YfsDatanodeInfoList>();
    excluded->push_back((*nodes_)[static_cast<size_t>(bad)]);
    // A namenode that keeps offering excluded datanodes would loop here for
    // ever, with the stream's mutex held: give up after as many failed
    // set-ups as retries plus distinct datanodes seen.
    if (++setupFailures > blockWriteRetry_ + static_cast<int32_t>(seen.size())) {
      LOG(WARNING) << "Giving up on a new block for file " << pathText() << " after "
                   << setupFailures << " failed pipeline set-ups";
      ctx->setStatus(setupFailure);
      return;
    }
  }
}

// Asks for the next block and waits while the namenode reports that earlier blocks lack replicas.
// With blockWriteRetry_ at 3 it makes up to four calls, pausing 400, 800 and 1600 ms between them.
void YhdfsPipelineImpl::locateNextBlock(const YhdfsContextPtr& ctx,
                                        const YfsDatanodeInfoListPtr& excluded) {
  int64_t pauseMs = 400;
  int32_t remaining = blockWriteRetry_;
  while (true) {
    ctx->reset();
    YhdfsAddBlockCall call;
    call.setPath(path_);
    call.setClientName(ClientNameOf(ctx));
    call.setFileId(FileIdOf(fileStatus_));
    // Null for a file without a previous block; otherwise it tells the namenode the final length
    // and generation stamp of that block.
    call.setPreviousBlock(lastBlock_ ? lastBlock_->getBlock() : nullptr);
    call.setExcludeNodes(excluded);
    call.execute(ctx);
    if (ctx->isOk()) {
      lastBlock_ = call.getNextBlock();
      return;
    }
    // Any other error goes straight back to buildForNewBlock, which decides whether to repeat the
    // allocation.
    if (!ctx->getStatus()->isNotReplicatedYet()) return;
    LOG(INFO) << "Got NotReplicatedYetException when try to addBlock, already retry "
              << (blockWriteRetry_ - remaining) << " times, max retry " << blockWriteRetry_
              << " times";
    if (remaining <= 0) return;
    --remaining;
    if (YcomStopSignal::pause(pauseMs)) return;  // the NotReplicatedYet status stays
    pauseMs *= 2;
  }
}

// Connects to the first datanode only and sends it the whole node list; the reply then speaks for
// the entire chain. Connection, transport and reply failures set errorIndex_ as well as the
// status, and callers use it to choose the node to remove.
void YhdfsPipelineImpl::createBlockOutputStream(const YhdfsContextPtr& ctx,
                                                const YfsTokenPtr& token, int64_t gs,
                                                bool recovery) {
  if (nodes_->empty()) {
    ctx->setStatus(YfsStatus::IOError("No datanode is available to create a pipeline for block"));
    return;
  }
  const YfsDatanodeInfoPtr first = nodes_->front();
  VLOG(99) << "createBlockOutputStream: gs " << gs << ", recovery " << (recovery ? "true" : "false")
           << ", target node " << Xfer(first);
  // A recovery can arrive with a connection still open, so it is closed before a new one replaces
  // it.
  dropConnection();
  std::string error;
  sock_ = Connect(Ip(first), first->getXferPort(), connectTimeout_, &error);
  if (!sock_) {
    // No link address is known at this point, so the first node, the only one contacted, takes the
    // blame.
    handleFirstBadlink(nullptr);
    ctx->setStatus(YfsStatus::IOError("Failed to connect to " + Ip(first), error));
    return;
  }
  reader_ = std::make_shared<YfsSocketInputStream>(sock_, readTimeout_);
  out_ = std::make_shared<YfsSocketOutputStream>(sock_, writeTimeout_);
  YfsSender sender(out_);
  YfsDataChecksumPtr checksum = YfsDataChecksum::newDataChecksum(checksumType_, chunkSize_);
  if (!checksum) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid checksum type " +
                                              std::to_string(checksumType_) + " or chunk size " +
                                              std::to_string(chunkSize_)));
    return;
  }
  // Relies on the enum order, in which a recovery stage directly follows its normal stage:
  // DATA_STREAMING + 1 is the streaming recovery, PIPELINE_CLOSE + 1 the close recovery. stage_
  // itself does not change.
  const auto stage =
      recovery ? static_cast<YfsBlockConstructionStage>(static_cast<int32_t>(stage_) + 1) : stage_;
  // The block's length and bytesSent_ give the datanodes the lower and upper bound of what a
  // replica may hold: bytes acknowledged and bytes written. For a new block gs is 0.
  YfsStatusPtr st = sender.writeBlock(
      lastBlock_->getBlock(), nullptr, token, clientName_, nodes_, nullptr, nullptr, stage,
      static_cast<int32_t>(nodes_->size()), lastBlock_->getNumBytes(), bytesSent_, gs, *checksum,
      YfsCachingStrategy::newDefaultStrategy(), false, false, nullptr);
  std::string reply;
  // The reply is awaited only if the request went out; otherwise the write error is kept.
  if (st->isOk()) st = YfsPBHelperClient::getProtoData(&reply, reader_.get());
  if (!st->isOk()) {
    handleFirstBadlink(nullptr);
    ctx->setStatus(st);
    return;
  }
  hadoop::hdfs::BlockOpResponseProto resp;
  if (!resp.ParseFromString(reply)) {
    handleFirstBadlink(nullptr);
    ctx->setStatus(YfsStatus::IOError("Cannot parse datanode response from " + Ip(first)));
    return;
  }
  if (resp.status() == hadoop::hdfs::DT_PROTO_SUCCESS) return;
  auto badLink = std::make_shared<std::string>(resp.firstbadlink());
  handleFirstBadlink(badLink);
  // An expired or rejected token gets its own status, so that callers can tell it from a bad
  // datanode.
  if (resp.status() == hadoop::hdfs::DT_PROTO_ERROR_ACCESS_TOKEN) {
    ctx->setStatus(YfsStatus::InvalidBlockToken(
        "Got access token error for connect ack with firstBadLink as " + *badLink + " for block " +
        blockText()));
  } else {
    ctx->setStatus(YfsStatus::IOError("Bad connect ack with firstBadLink as " + *badLink +
                                      " for block " + blockText()));
  }
}

// Blames node 0 first, then moves the blame if the address equals the transfer address of a node
// in the list. A missing, malformed or unknown address therefore leaves index 0.
void YhdfsPipelineImpl::handleFirstBadlink(const YdoStringPtr& firstBadLink) {
  errorIndex_ = 0;
  if (!checkBadLinkFormat(firstBadLink)->isOk() || !firstBadLink || firstBadLink->empty()) return;
  for (size_t i = 0; i < nodes_->size(); ++i) {
    if (Xfer((*nodes_)[i]) == *firstBadLink) {
      errorIndex_ = static_cast<int32_t>(i);
      return;
    }
  }
}

// Accepts a numeric address, a colon and a port from 1 to 65535. Null or empty text is also
// accepted, meaning no link was named, which is why the caller tests for that separately.
YfsStatusPtr YhdfsPipelineImpl::checkBadLinkFormat(const YdoStringPtr& firstBadLink) {
  if (!firstBadLink || firstBadLink->empty()) return YfsStatus::OK();
  const std::string& text = *firstBadLink;
  bool ok = false;
  // Splits at the last colon, because an IPv6 address contains colons itself.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon + 1 < text.size()) {
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // strtol reports overflow through errno and does not clear an old value, so it must be zero
    // beforehand.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 0);
    if (errno == 0 && end != nullptr && *end == '\0' && value >= 1 && value <= 65535) {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      // Both flags keep getaddrinfo to parsing: no name lookup takes place that could stall the
      // stream.
      hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
      addrinfo* res = nullptr;
      const std::string service = std::to_string(value);
      if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) == 0) {
        ok = true;
        ::freeaddrinfo(res);
      }
    }
  }
  if (ok) return YfsStatus::OK();
  LOG(ERROR) << "Cannot parser the firstBadLink std::string " << text
             << " it should be a bug or protocol incompatible";
  return YfsStatus::IOError(
      "Cannot parser the firstBadLink std::string, it should be a bug or protocol incompatible");
}

// Each attempt removes the blamed node, may ask for a replacement, fetches a new generation stamp
// and connects. After a success the namenode is told the new stamp and node list. With
// blockWriteRetry_ at 3 there are at most four attempts.
void YhdfsPipelineImpl::buildForAppendOrRecovery(const YhdfsContextPtr& ctx, bool recovery) {
  const char* what = recovery ? "recovery" : "append to";
  int32_t remaining = blockWriteRetry_;
  // Lives for all attempts of this call, so a node removed in one is still excluded when a later
  // one asks for a replacement.
  auto excluded = std::make_shared<YfsDatanodeInfoList>();
  int64_t gs = 0;
  YfsLocatedBlockPtr newBlock;
  while (true) {
    ctx->reset();
    bool passOk = false;
    // On the first attempt of an append errorIndex_ is still -1, and no node is removed.
    if (errorIndex_ >= 0 && static_cast<size_t>(errorIndex_) < nodes_->size()) {
      const size_t i = static_cast<size_t>(errorIndex_);
      LOG(ERROR) << "YhdfsPipeline: node " << Ip((*nodes_)[i])
                 << " is invalid and removed from pipeline when " << what << " block "
                 << blockText() << " for file " << pathText()
                 << " stage = " << static_cast<int32_t>(stage_);
      excluded->push_back((*nodes_)[i]);
      nodes_->erase(nodes_->begin() + static_cast<std::ptrdiff_t>(i));
      // Storage IDs match the nodes by position, so the same index has to go from both lists.
      if (!storageIDs_->empty() && i < storageIDs_->size()) {
        storageIDs_->erase(storageIDs_->begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (nodes_->empty()) {
        ctx->setStatus(YfsStatus::IOError(std::string("Build pipeline to ") + what + " block " +
                                          blockText() + "failed: all datanodes are bad."));
        return;
      }
    }
    // Cleared after use; otherwise a failure that blames nobody would cost another, healthy node
    // its place in the next attempt.
    errorIndex_ = -1;
    gs = 0;
    // Runs once. A break ends this attempt with the status and errorIndex_ left for the next one
    // to act on.
    do {
      // A replacement is sought only while data may still follow. With replication 3 and one node
      // removed, 2 < 3 asks for one; at PIPELINE_CLOSE the block finishes on the nodes that
      // remain.
      if (stage_ != YfsBlockConstructionStage::PIPELINE_SETUP_CREATE &&
          stage_ != YfsBlockConstructionStage::PIPELINE_CLOSE &&
          static_cast<int32_t>(nodes_->size()) < replication_ && canAddDatanode_) {
        addDatanodeToPipeline(ctx, excluded);
        if (!ctx->isOk()) {
          LOG(WARNING) << "YhdfsPipeline: Failed to add datanode to pipeline, "
                       << ctx->getStatus()->toString();
          break;
        }
      }
      checkPipelineWithReplicas();
      // Gets a new generation stamp and access token. The new stamp lets the namenode recognise a
      // replica left on a removed datanode as stale.
      YhdfsUpdateBlockForPipelineCall update;
      update.setClientName(ClientNameOf(ctx));
      update.setBlock(lastBlock_->getBlock());
      update.execute(ctx);
      if (!ctx->isOk()) {
        LOG(WARNING) << "YhdfsPipeline: Failed to update block for pipeline, "
                     << ctx->getStatus()->toString();
        break;
      }
      newBlock = update.getResultBlock();
      gs = newBlock->getGenerationStamp();
      createBlockOutputStream(ctx, newBlock->getToken(), gs, recovery);
      if (!ctx->isOk()) {
        LOG(WARNING) << "YhdfsPipeline: Failed to create block output stream, "
                     << ctx->getStatus()->toString();
        break;
      }
      errorIndex_ = -1;
      passOk = true;
    } while (false);
    if (passOk) break;
    if (remaining <= 0) break;
    --remaining;
  }
  if (!ctx->isOk()) return;
  // Only the stamp and token are wanted from the namenode's answer; identity, length and offset
  // carry over from the current block, and the locations from the nodes now connected.
  newBlock->setPoolId(lastBlock_->getPoolId());
  newBlock->setBlockId(lastBlock_->getBlockId());
  newBlock->setNumBytes(lastBlock_->getNumBytes());
  newBlock->setStartOffset(lastBlock_->getStartOffset());
  newBlock->setLocations(std::make_shared<YfsDatanodeInfoList>(*nodes_));
  YhdfsUpdatePipelineCall updatePipeline;
  updatePipeline.setClientName(ClientNameOf(ctx));
  // Read from lastBlock_, which is why that field is replaced only after the call.
  updatePipeline.setOldBlock(lastBlock_->getBlock());
  updatePipeline.setNewBlock(newBlock->getBlock());
  updatePipeline.setNodes(nodes_);
  updatePipeline.setStorageIds(storageIDs_);
  updatePipeline.execute(ctx);
  lastBlock_ = newBlock;
}

// Asks the namenode for one more datanode, finds it by comparing the old and new lists, and has a
// neighbour copy the block to it. The new node must hold the existing bytes before it can take
// further packets.
void YhdfsPipelineImpl::addDatanodeToPipeline(const YhdfsContextPtr& ctx,
                                              const YfsDatanodeInfoListPtr& excluded) {
  // A copy, since nodes_ is replaced below and the old list is needed to spot the newcomer.
  const YfsDatanodeInfoList previous = *nodes_;
  YhdfsGetAdditionalDatanodeCall call;
  call.setPath(path_);
  call.setClientName(ClientNameOf(ctx));
  call.setBlock(lastBlock_->getBlock());
  call.setExistingDatanodes(nodes_);
  call.setStorageIds(storageIDs_);
  call.setExcludes(excluded);
  call.setNum(1);
  call.execute(ctx);
  if (!ctx->isOk()) return;
  const YfsLocatedBlockPtr& located = call.getLocatedBlock();
  nodes_ = located->getLocations();
  const YdoStringListPtr& ids = located->getStorageIDs();
  storageIDs_ = std::make_shared<YdoStringList>(ids ? *ids : YdoStringList());
  // An unchanged count means the namenode had no further datanode to offer.
  if (nodes_->size() == previous.size()) {
    ctx->setStatus(YfsStatus::IOError("Failed to add new datanode into pipeline for block: " +
                                      blockText() + " file " + pathText()));
    return;
  }
  const int32_t d = findNewDatanode(ctx, previous);
  if (!ctx->isOk()) return;
  if (nodes_->size() < 2) {
    // Nothing holds the block yet: there is no datanode to copy it from.
    ctx->setStatus(YfsStatus::IOError("Failed to add new datanode into pipeline for block: " +
                                      blockText() + " file " + pathText()));
    return;
  }
  // Blames the newcomer while the copy runs, so a failed transfer makes the next attempt remove
  // and exclude it. Success clears the mark.
  errorIndex_ = d;
  // The source is the node just before the new one, or the one after it when the new one is first:
  // index 2 copies from 1, index 0 also from 1.
  const YfsDatanodeInfoPtr source = (*nodes_)[d == 0 ? 1 : static_cast<size_t>(d - 1)];
  auto targets = std::make_shared<YfsDatanodeInfoList>(1, (*nodes_)[static_cast<size_t>(d)]);
  LOG(INFO) << "Replicate block " << blockText() << " from " << Xfer(source) << " to "
            << Xfer(targets->front()) << " for file " << pathText();
  transfer(ctx, lastBlock_->getBlock(), source, targets, located->getToken());
  if (ctx->isOk()) errorIndex_ = -1;
}

// Returns the position of the one added node, or -1 with an error status. For previous nodes A, B
// and new nodes A, C, B the result is 1.
int32_t YhdfsPipelineImpl::findNewDatanode(const YhdfsContextPtr& ctx,
                                           const YfsDatanodeInfoList& previous) {
  if (nodes_->size() != previous.size() + 1) {
    ctx->setStatus(YfsStatus::IOError("Failed to acquire a datanode for block " + blockText() +
                                      " from namenode."));
    return -1;
  }
  for (size_t i = 0; i < nodes_->size(); ++i) {
    const YfsDatanodeInfoPtr& n = (*nodes_)[i];
    // Compared as datanode IDs only, so changing details such as free space do not make a known
    // node look new.
    const bool known =
        std::any_of(previous.begin(), previous.end(), [&](const YfsDatanodeInfoPtr& p) {
          return p && n &&
                 static_cast<const YfsDatanodeID&>(*p) == static_cast<const YfsDatanodeID&>(*n);
        });
    if (!known) return static_cast<int32_t>(i);
  }
  ctx->setStatus(YfsStatus::IOError("Cannot add new datanode for block " + blockText()));
  return -1;
}

// Uses a connection of its own to the source datanode, apart from the pipeline's, and waits for
// its reply about the copy. Failures are reported through the status; the caller has already set
// errorIndex_.
void YhdfsPipelineImpl::transfer(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                                 const YfsDatanodeInfoPtr& source,
                                 const YfsDatanodeInfoListPtr& targets, const YfsTokenPtr& token) {
  std::string error;
  YfsSocketPtr sock = Connect(Ip(source), source->getXferPort(), connectTimeout_, &error);
  if (!sock) {
    ctx->setStatus(YfsStatus::IOError("Failed to connect to " + Ip(source), error));
    return;
  }
  auto out = std::make_shared<YfsSocketOutputStream>(sock, writeTimeout_);
  auto in = std::make_shared<YfsSocketInputStream>(sock, readTimeout_);
  YfsSender sender(out);
  YfsStatusPtr st = sender.transferBlock(block, token, clientName_, targets, nullptr);
  std::string reply;
  if (st->isOk()) st = YfsPBHelperClient::getProtoData(&reply, in.get());
  // Closed before the result is examined, so each return below leaves no connection open.
  sock->close();
  if (!st->isOk()) {
    ctx->setStatus(st);
    return;
  }
  hadoop::hdfs::BlockOpResponseProto resp;
  if (!resp.ParseFromString(reply)) {
    ctx->setStatus(
        YfsStatus::IOError("cannot parse datanode response from datanode " + Ip(source)));
    return;
  }
  if (resp.status() != hadoop::hdfs::DT_PROTO_SUCCESS) {
    ctx->setStatus(
        YfsStatus::IOError("Failed to transfer block to a new datanode " + Ip(targets->front())));
  }
}

// Only warns. A pipeline with too few nodes is still used, and the callers themselves reject an
// empty one.
void YhdfsPipelineImpl::checkPipelineWithReplicas() {
  if (static_cast<int32_t>(nodes_->size()) >= replication_) return;
  std::string list;
  for (const auto& n : *nodes_) list += (list.empty() ? "" : ", ") + Ip(n);
  if (list.empty()) list = "Empty";
  LOG(WARNING) << "The number of nodes in pipeline is " << nodes_->size() << " [" << list
               << "], is less than the expected number of replica " << replication_ << " for block "
               << blockText() << " file " << pathText();
}

// ---- streaming ----

YfsStatusPtr YhdfsPipelineImpl::writeFully(const YfsPacketPtr& packet) {
  if (!out_)
    return YfsStatus::IOError("YhdfsPipeline: no connection to a datanode for block " +
                              blockText());
  const YfsConstPacketBuffer buf = packet->getBuffer();
  YfsStatusPtr st = out_->write(buf.data, 0, buf.length);
  // The maximum matters when old packets are resent: after 3000 bytes sent, repeating a packet
  // that ends at 1000 leaves the mark at 3000.
  if (st->isOk()) bytesSent_ = std::max(bytesSent_, packet->getLastByteOffsetBlock());
  return st;
}

// Rebuilds the connection but sends no packets; that is left to the caller. A failure is final for
// this pipeline, because broken_ is never cleared.
void YhdfsPipelineImpl::recover(const YhdfsContextPtr& ctx) {
  buildForAppendOrRecovery(ctx, true);
  if (!ctx->isOk()) {
    dropConnection();
    broken_ = ctx->getStatus();
  }
}

void YhdfsPipelineImpl::send(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet) {
  if (broken_) {
    ctx->setStatus(broken_);
    return;
  }
  // Queued before it is written, so that a packet whose write fails is still there for the resend
  // after recovery.
  if (!packet->isHeartbeat()) packets_.push_back(packet);
  if (packets_.size() > inFlightLimit()) {
    waitForAcks(ctx, false);
    if (!ctx->isOk()) return;
  }
  bool recovered = false;
  while (true) {
    if (recovered && packet->isHeartbeat()) {
      // A heartbeat is not queued: after a recovery only the queued data
      // packets go out again, and no ack is awaited for the heartbeat.
      resend(ctx);
      if (!ctx->isOk()) {
        dropConnection();
        broken_ = ctx->getStatus();
      }
      return;
    }
    sendPacket(ctx, packet, recovered);
    if (ctx->isOk()) {
      VLOG(99) << "Successfully send packet";
      return;
    }
    LOG(WARNING) << "Send packet failed: " << ctx->getStatus()->toString();
    // A failed write or a read timeout names no datanode, so the first one, which holds the
    // connection, is blamed.
    if (errorIndex_ < 0) errorIndex_ = 0;
    dropConnection();
    recover(ctx);
    if (!ctx->isOk()) return;
    recovered = true;
    // close has already waited for the earlier packets, so only the last one can still be queued.
    // Rebuilding at the closing stage takes the place of sending it again, and it goes back to the
    // pool.
    if (stage_ == YfsBlockConstructionStage::PIPELINE_CLOSE) {
      for (const auto& p : packets_) packetPool_->relesePacket(p);
      packets_.clear();
      return;
    }
  }
}

// Writes the packet, or after a recovery the whole queue that contains it, and then reads a single
// ack. Acks for other resent packets are collected by later sends or by waitForAcks.
void YhdfsPipelineImpl::sendPacket(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet,
                                   bool recovered) {
  if (recovered) {
    resend(ctx);
    if (!ctx->isOk()) return;
  } else {
    VLOG(99) << "Send packet " << packet->getBuffer().length;
    YfsStatusPtr st = writeFully(packet);
    if (!st->isOk()) {
      ctx->setStatus(st);
      return;
    }
  }
  checkResponse(ctx, false);
}

// Writes in queue order, since datanodes expect rising offsets and acks are matched against the
// front. Packets stay queued until acknowledged, so a failure part way loses none.
void YhdfsPipelineImpl::resend(const YhdfsContextPtr& ctx) {
  for (const auto& p : packets_) {
    YfsStatusPtr st = writeFully(p);
    if (!st->isOk()) {
      ctx->setStatus(st);
      return;
    }
  }
}

void YhdfsPipelineImpl::checkResponse(const YhdfsContextPtr& ctx, bool /*wait: every read waits*/) {
  processResponse(ctx);
}

// Reads exactly one ack, waiting for at most the read timeout given to the reader.
void YhdfsPipelineImpl::processResponse(const YhdfsContextPtr& ctx) {
  if (!reader_) {
    ctx->setStatus(
        YfsStatus::IOError("YhdfsPipeline: no connection to a datanode for block " + blockText()));
    return;
  }
  YfsPipelineAck ack;
  YfsStatusPtr st = ack.readFields(reader_.get());
  if (!st->isOk()) {
    ctx->setStatus(st);
    return;
  }
  processAck(ctx, ack);
}

void YhdfsPipelineImpl::processAck(const YhdfsContextPtr& ctx, const YfsPipelineAck& ack) {
  // Sequence number -1 belongs to heartbeats, which are never queued, so there is nothing to
  // remove.
  if (ack.getSeqno() == -1) return;
  if (packets_.empty()) {
    ctx->setStatus(YfsStatus::IOError("processAck: pipeline ack with seqno " +
                                      std::to_string(ack.getSeqno()) +
                                      " while no packet is in flight for block " + blockText()));
    return;
  }
  const YfsPacketPtr head = packets_.front();
  if (ack.isSuccess()) {
    // Acks must arrive in the order of sending: with 7 at the front, an ack for 8 is an error and
    // the queue stays as it is.
    if (head->getSeqno() != ack.getSeqno()) {
      ctx->setStatus(YfsStatus::IOError(
          "processAck: pipeline ack expecting seqno " + std::to_string(head->getSeqno()) +
          " but received " + std::to_string(ack.getSeqno()) + " for block " + blockText()));
      return;
    }
    // The block's length follows the acknowledged bytes, because recovery, fsync and the final
    // block report all read it from lastBlock_.
    bytesAcked_ = std::max(bytesAcked_, head->getLastByteOffsetBlock());
    lastBlock_->setNumBytes(bytesAcked_);
    // Tested before the packet returns to the pool, where a later getPacket may reset its fields.
    // Nothing follows the last packet, so its connection ends here.
    if (head->isLastPacketInBlock()) dropConnection();
    packetPool_->relesePacket(head);
    packets_.pop_front();
    return;
  }
  // Searches from the end of the chain, so with replies success, error, error the last node, index
  // 2, is blamed.
  for (int32_t i = ack.getNumOfReplies() - 1; i >= 0; --i) {
    if (ack.getReply(i) == hadoop::hdfs::DT_PROTO_SUCCESS) continue;
    // A reply list longer than the pipeline blames its last datanode.
    errorIndex_ = std::min<int32_t>(i, static_cast<int32_t>(nodes_->size()) - 1);
    LOG(WARNING) << "Process ack failed: error index " << i;
    const std::string ip =
        errorIndex_ >= 0 ? Ip((*nodes_)[static_cast<size_t>(errorIndex_)]) : std::string();
    ctx->setStatus(YfsStatus::IOError("processAck: ack report error at node: " + ip +
                                      " for block " + blockText()));
    return;
  }
}

// With force it returns once the queue is empty, otherwise once it is below the limit: with a
// limit of 4, when 3 remain. Failures are handled inside by recovery, and an error status on
// return means that recovery failed.
void YhdfsPipelineImpl::waitForAcks(const YhdfsContextPtr& ctx, bool force) {
  bool needsRecovery = false;
  while (true) {
    if (packets_.empty()) return;
    ctx->reset();
    if (!force && packets_.size() < inFlightLimit()) return;
    doWaitForAcks(ctx, needsRecovery);
    if (!ctx->isOk()) {
      if (errorIndex_ < 0) errorIndex_ = 0;
      const size_t bad = static_cast<size_t>(errorIndex_);
      LOG(WARNING) << "Failed to flush pipeline on datanode "
                   << (bad < nodes_->size() ? Ip((*nodes_)[bad]) : "") << " for block "
                   << blockText() << " file " << pathText() << ", error "
                   << ctx->getStatus()->toString();
      LOG(INFO) << "Rebuild pipeline to flush for block " << blockText() << " file " << pathText();
      dropConnection();
      // Stays set until a resend and the following ack have both succeeded, so a failure in either
      // leads to another full resend on the next connection.
      needsRecovery = true;
    }
    if (needsRecovery && !ctx->isOk()) {
      recover(ctx);
      if (!ctx->isOk()) return;
      // As in send, a pipeline rebuilt at the closing stage needs no further packets, so the queue
      // is emptied without waiting for acks.
      if (stage_ == YfsBlockConstructionStage::PIPELINE_CLOSE) {
        for (const auto& p : packets_) packetPool_->relesePacket(p);
        packets_.clear();
        return;
      }
    }
  }
}

// After a recovery the queue is written again before an ack is read, as the new connection has
// carried nothing yet. Clearing the flag then keeps the next round from sending the same packets
// twice.
void YhdfsPipelineImpl::doWaitForAcks(const YhdfsContextPtr& ctx, bool& needsRecovery) {
  if (needsRecovery) {
    resend(ctx);
    if (!ctx->isOk()) return;
  }
  checkResponse(ctx, true);
  if (ctx->isOk()) needsRecovery = false;
}

// Waits for all acks first, so the length sent with fsync covers only bytes the datanodes have
// confirmed.
void YhdfsPipelineImpl::flush(const YhdfsContextPtr& ctx) {
  if (broken_) {
    ctx->setStatus(broken_);
    return;
  }
  waitForAcks(ctx, true);
  if (!ctx->isOk()) return;
  YhdfsFsyncFileCall fsync;
  fsync.setPath(path_);
  fsync.setClient(ClientNameOf(ctx));
  fsync.setInodeId(FileIdOf(fileStatus_));
  fsync.setLastBlockLength(lastBlock_->getNumBytes());
  fsync.execute(ctx);
}

// Returns the finished block with its acknowledged length, or null with the error in the context.
YfsLocatedBlockPtr YhdfsPipelineImpl::close(const YhdfsContextPtr& ctx,
                                            const YfsPacketPtr& lastPacket) {
  if (broken_) {
    ctx->setStatus(broken_);
    return nullptr;
  }
  // All earlier data must be confirmed before the last packet is marked, which is what lets a
  // recovery at the closing stage drop the queue.
  waitForAcks(ctx, true);
  if (!ctx->isOk()) return nullptr;
  lastPacket->setLastPacketInBlock(true);
  // Set before sending, so that a failure of the last packet is recovered with the close stage and
  // without asking for new datanodes.
  stage_ = YfsBlockConstructionStage::PIPELINE_CLOSE;
  send(ctx, lastPacket);
  if (!ctx->isOk()) return nullptr;
  // Usually returns at once, because send has already read the last ack; it still waits if that
  // read returned a heartbeat's ack.
  waitForAcks(ctx, true);
  if (!ctx->isOk()) return nullptr;
  // The last ack normally closed the connection already, but one rebuilt at the closing stage is
  // still open here.
  dropConnection();
  lastBlock_->setNumBytes(bytesAcked_);
  VLOG(99) << "close pipeline for file " << pathText() << " block " << blockText()
           << " with length " << lastBlock_->getNumBytes();
  return lastBlock_;
}
