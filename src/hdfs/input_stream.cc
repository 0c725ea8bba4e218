/*
 * Reads an HDFS file as a stream, finding its blocks through the namenode and their bytes through
 * a local or remote block reader. open loads a first window of block locations; a read then picks
 * the block under the cursor and a datanode that has not failed, and moves to another replica, or
 * to fresh locations, on failure. Sequential reads, positional reads and seeks share the cursor,
 * current block and reader under readMutex_, while blockInfoMutex_ covers refreshes of the block
 * list. Sequential reads and seeks keep a failure other than end of file in status_, which later
 * calls return.
 */
#include "hdfs/input_stream.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <sstream>
#include <thread>

#include "common/logging.h"
#include "common/stop_signal.h"
#include "fscommon/fs_util.h"
#include "hdfs/datanode.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/local_block_reader.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/remote_block_reader.h"
#include "hdfs/short_circuit.h"
#include "hdfs/store_system.h"

namespace {

// Also the key under which corruptReplicas_ remembers a node, so an entry still matches when a
// refresh brings new node objects.
std::string Addr(const YfsDatanodeInfoPtr& n) { return YdoStrUtil::toPrint(n->getXferAddr()); }

}  // namespace

std::string YhdfsInputStreamImpl::blockText() const { return curBlock_ ? curBlock_->toString() : "<null>"; }

YfsStatusPtr YhdfsInputStreamImpl::open(const std::shared_ptr<YhdfsStoreSystem>& fs, const YdoStringPtr& path,
                                        bool verifyChecksums) {
  if (path == nullptr || path->empty()) return YfsStatus::InvalidArgument("path is invalid.");
  if (fs == nullptr) return YfsStatus::InvalidArgument("HdfsFileSystem: not connected.");
  fs_ = fs;
  verify_ = verifyChecksums;
  YdoStringPtr standard;
  YfsStatusPtr st = fs->getStandardPath(path, standard);
  if (!st->isOk()) {
    close();
    return st;
  }
  path_ = standard;
  VLOG(99) << this << ", open file " << *path_ << " for read, verfyChecksum is " << (verify_ ? "true" : "false");
  conf_ = fs->getConf();
  try {
    auth_ = std::make_shared<YhdfsRpcAuth>(YhdfsRpcAuth::ParseMethod(conf_->getRpcAuthMethod()),
                                           fs->getUserInfo() ? *fs->getUserInfo() : YhdfsUserInfo());
  } catch (const std::exception& e) {
    close();
    return YfsStatus::InvalidArgument(e.what());
  }
  // The window in bytes: a default block size of 128 MiB and a prefetch count of 10 would make one
  // request cover 1280 MiB.
  prefetchSize_ = conf_->getDefaultBlockSize() * conf_->getPrefetchSize();
  readFromLocal_ = conf_->readsShortCircuit();
  localReadBuffer_ = std::make_shared<std::vector<char>>();
  // At least one attempt: with none, updateBlockInfosLocked would go on with a null reply.
  blockInfoAttempts_ = std::max(1, conf_->getMaxGetBlockInfoRetry());
  peerCache_ = fs->getPeerCache();
  st = updateBlockInfos();
  if (!st->isOk()) {
    close();
    return st;
  }
  // Cleared last; the failure paths that call close() leave it true, and checkStatus then rejects
  // reads.
  closed_ = false;
  return YfsStatus::OK();
}

// Takes the lock that updateBlockInfosLocked expects to be held. The mutex is not recursive, so
// code already holding it must call the Locked form.
YfsStatusPtr YhdfsInputStreamImpl::updateBlockInfos() {
  std::lock_guard<std::mutex> lock(blockInfoMutex_);
  return updateBlockInfosLocked(cursor_, prefetchSize_);
}

// Asks the namenode for the blocks from start over length bytes and merges them into blocks_. The
// length of a last block still being written comes from the datanodes instead; only that step is
// retried, while a failed namenode call returns at once.
YfsStatusPtr YhdfsInputStreamImpl::updateBlockInfosLocked(int64_t start, int64_t length) {
  YfsLocatedBlocksInfoPtr reply;
  for (int32_t attempt = 0; attempt < blockInfoAttempts_; ++attempt) {
    VLOG(99) << "Request block locations from namespace, path " << *path_ << ", start " << start << ", length "
             << length << ", retry " << attempt;
    YhdfsGetBlockLocationsCall call;
    call.setPath(path_);
    call.setOffset(start);
    call.setLength(length);
    auto ctx = std::make_shared<YhdfsContext>(fs_, nullptr, nullptr);
    call.execute(ctx);
    if (!ctx->isOk()) return ctx->getStatus();
    reply = call.getBlocks();
    if (reply == nullptr) return YfsStatus::FileNotFound("File does not exist: " + *path_);
    if (reply->isLastBlockComplete()) {
      lastBlockVisibleLength_ = 0;
      break;
    }
    VLOG(99) << "Last block not completed, calculate bytes being written";
    const YfsLocatedBlockPtr& last = reply->getLastLocatedBlock();
    if (last == nullptr) {
      VLOG(99) << "Last block null, set last block size to zero";
      lastBlockVisibleLength_ = 0;
      break;
    }
    lastBlockVisibleLength_ = readBlockLength(*last);
    // -1 means that the length could not be settled; 0 is a valid answer, given when none of the
    // listed nodes has the replica.
    if (lastBlockVisibleLength_ != -1) {
      VLOG(99) << "Set last block size to " << lastBlockVisibleLength_;
      last->setNumBytes(lastBlockVisibleLength_);
      break;
    }
    // The last attempt returns before the pause, so no time is spent waiting for a retry that will
    // not come.
    if (attempt + 1 == blockInfoAttempts_) {
      return YfsStatus::IOError("YfsInputStream: failed to get block visible length for Block: " + last->toString() +
                                " from all Datanode.");
    }
    LOG(ERROR) << "YfsInputStream: failed to get block visible length for Block: " << last->toString() << " file "
               << *path_ << " from all Datanode.";
    // A true result means the process is stopping, so the remaining attempts are given up.
    if (YcomStopSignal::pause(4000)) {
      return YfsStatus::IOError("YfsInputStream: stopping, gave up getting the visible length of Block: " +
                                last->toString());
    }
  }
  // First load, or the first one after readInternal dropped the list: the reply is taken whole.
  if (blocks_ == nullptr) {
    blocks_ = reply;
    return YfsStatus::OK();
  }
  // The cached list is extended rather than replaced, so blocks found earlier stay available. The
  // length and last-block state are overwritten, since a file being written can grow.
  blocks_->setFileLength(reply->getFileLength());
  blocks_->setUnderConstruction(reply->isUnderConstruction());
  blocks_->setLastLocatedBlock(reply->getLastLocatedBlock());
  blocks_->setIsLastBlockComplete(reply->isLastBlockComplete());
  if (!blocks_->insertRange(reply->getLocatedBlocks())) {
    // The window no longer lines up with the cached one: start over from the reply.
    blocks_ = reply;
  }
  return YfsStatus::OK();
}

// Returns the first non-negative length a replica reports. Otherwise replicas decides: it starts
// at the number of locations and drops by one for each node that does not have the replica. Three
// such nodes out of three give 0, a block without data so far; two such and one unreachable leave
// 1, and the result is -1 because the silent node may hold data.
int64_t YhdfsInputStreamImpl::readBlockLength(const YfsLocatedBlock& block) {
  auto locations = block.getLocations();
  int64_t replicas = static_cast<int64_t>(locations->size());
  for (const auto& node : *locations) {
    // The block's token is added to a copy made for this node rather than to auth_ itself, which
    // the stream goes on using for other blocks.
    auto auth = std::make_shared<YhdfsRpcAuth>(*auth_);
    if (block.getToken()) auth->getUser().addToken(*block.getToken());
    DatanodeImpl dn(node->getIpAddr(), static_cast<uint32_t>(node->getIpcPort()), conf_, auth);
    auto ctx = std::make_shared<YhdfsContext>(fs_, nullptr, nullptr);
    int64_t length = -1;
    dn.getReplicaVisibleLength(ctx, block.getBlock(), length);
    if (ctx->isOk()) {
      if (length >= 0) return length;
      // Counts as no answer: replicas is not lowered, so the final result can no longer be 0.
      continue;
    }
    const YfsStatusPtr& st = ctx->getStatus();
    LOG(ERROR) << "YfsInputStream: failed to get block visible length for Block: " << block.toString() << " file "
               << *path_ << " from Datanode: " << Addr(node) << (st->isReplicaNotFound() ? " \n" : "\n")
               << st->toString();
    LOG(INFO) << "YfsInputStream: retry get block visible length for Block: " << block.toString() << " file "
              << *path_ << " from other datanode";
    if (st->isReplicaNotFound()) --replicas;
  }
  return replicas == 0 ? 0 : -1;
}

// Asks the namenode only when the cached list has no block for the position. The lock is held
// across the lookup, the refresh and the second lookup. Null means that the refresh did not bring
// the block either.
YfsLocatedBlockPtr YhdfsInputStreamImpl::fetchLocatedBlockAt(int64_t position) {
  VLOG(99) << "Fetch block at " << position;
  std::lock_guard<std::mutex> lock(blockInfoMutex_);
  YfsLocatedBlockPtr b = blocks_ ? blocks_->findBlock(position) : nullptr;
  if (b != nullptr) return b;
  VLOG(99) << "Block not found in cache at " << position;
  (void)updateBlockInfosLocked(position, prefetchSize_);  // a failure shows as no block
  return blocks_ ? blocks_->findBlock(position) : nullptr;
}

void YhdfsInputStreamImpl::seekToBlock(const YfsLocatedBlockPtr& block) {
  // The namenode's length leaves out an unfinished last block, so a cursor at or past it lies in
  // that block. setupBlockReader then reads remotely even from a local node.
  lastBlockBeingWritten_ = cursor_ >= blocks_->getFileLength();
  VLOG(99) << "Seek to block " << block->toString() << ", cursor " << cursor_;
  curBlock_ = std::make_shared<YfsLocatedBlock>(*block);
  endOfCurBlock_ = curBlock_->getStartOffset() + curBlock_->getNumBytes();
  // Failures are remembered for one block only: a node that failed here may still serve the next
  // block.
  failedNodes_.clear();
  blockReader_.reset();
}

// Nodes are compared by the identity of the shared object, not by address, so a new object for the
// same datanode counts as not failed. The binary search relies on addFailed inserting in this same
// order.
bool YhdfsInputStreamImpl::isFailed(const YfsDatanodeInfoPtr& node) const {
  return std::binary_search(failedNodes_.begin(), failedNodes_.end(), node, std::owner_less<>());
}

void YhdfsInputStreamImpl::addFailed(const YfsDatanodeInfoPtr& node) {
  if (isFailed(node)) return;
  failedNodes_.insert(std::upper_bound(failedNodes_.begin(), failedNodes_.end(), node, std::owner_less<>()), node);
}

// Takes the first location that has not failed, so the order of the location list sets the
// preference. False means that the replicas of this block are used up.
bool YhdfsInputStreamImpl::choseBestNode() {
  const auto& locs = curBlock_->getLocationsWithStorages();
  if (locs != nullptr) {
    for (const auto& node : *locs) {
      YfsDatanodeInfoPtr n = node;
      if (!isFailed(n)) {
        curNode_ = n;
        return true;
      }
    }
  }
  std::ostringstream names;
  if (locs != nullptr) {
    for (const auto& node : *locs) names << ", " << YdoStrUtil::toPrint(node->getHostName());
  }
  LOG(INFO) << "Could not find a node to read block, scoped to <null>, " << (locs ? locs->size() : 0) << " nodes"
            << names.str();
  return false;
}

// The address set is built on first use and kept until close(), so an address the machine gains in
// between is not noticed.
bool YhdfsInputStreamImpl::isLocalNode(const YfsDatanodeInfoPtr& node) {
  if (localAddrs_ == nullptr) localAddrs_ = std::make_shared<std::set<std::string>>(YfsUtil::BuildLocalAddrSet());
  return node->getIpAddr() != nullptr && localAddrs_->count(*node->getIpAddr()) != 0;
}

// Tries nodes until a reader initializes. A local node can get two turns: when direct access fails
// it is not added to failedNodes_, so the loop picks it again and localAttempted sends it down the
// remote path. Only a remote failure marks a node as failed, and that is what ends the loop.
// localPaused forces the remote path for a node whose local read has just broken off.
YfsStatusPtr YhdfsInputStreamImpl::setupBlockReader(bool localPaused) {
  bool localAttempted = false;
  while (choseBestNode()) {
    // For a block that starts at 100 and holds 50 bytes, a cursor at 120 gives offset 20 and
    // length 30.
    const int64_t offset = std::max<int64_t>(0, cursor_ - curBlock_->getStartOffset());
    const int64_t length = curBlock_->getNumBytes() - offset;
    if (localPaused || localAttempted || lastBlockBeingWritten_ || !readFromLocal_ || !isLocalNode(curNode_)) {
      // Cleared so that the next node, if it is local too, gets its own try at direct access.
      localAttempted = false;
      readerIsLocal_ = false;
      auto reader = std::make_shared<YhdfsRemoteBlockReader>(curBlock_->getBlock(), curNode_, peerCache_, offset,
                                                             length, curBlock_->getToken(), fs_->getClientName(),
                                                             verify_, conf_);
      blockReader_ = reader;
      YfsStatusPtr st = reader->init();
      if (st->isOk()) return st;
      LOG(WARNING) << "Failed to init remote block reader to " << Addr(curNode_) << ", error " << st->toString()
                   << ", will try other nodes";
      blockReader_.reset();
      addFailed(curNode_);
      continue;
    }
    // A replica on this machine: its files are read directly when the
    // datanode hands them over; otherwise the same node is read remotely.
    localAttempted = true;
    YhdfsReadShortCircuitInfoBuilder builder(curNode_, auth_, conf_);
    YhdfsReadShortCircuitInfoPtr info;
    YfsStatusPtr st = builder.fetchOrCreate(curBlock_->getBlock(), curBlock_->getToken(), info);
    if (!st->isOk() || info == nullptr) {
      if (info != nullptr) info->setValid(false);
      continue;
    }
    auto reader = std::make_shared<YhdfsLocalBlockReader>(info, curBlock_->getBlock(), offset, verify_, conf_,
                                                          localReadBuffer_);
    readerIsLocal_ = true;
    blockReader_ = reader;
    st = reader->init();
    if (st->isOk()) return st;
    LOG(WARNING) << "Failed to init local block reader for " << blockText() << ", error " << st->toString()
                 << ", will read it from " << Addr(curNode_) << " remotely";
    info->setValid(false);
    blockReader_.reset();
    readerIsLocal_ = false;
  }
  return YfsStatus::IOError("YfsInputStream: all nodes have been tried and no valid replica can be read for Block: " +
                            blockText());
}

// True when each location of the current block has failed a checksum. The set belongs to the block
// starting at corruptBlockStart_, so the answer for another block is false, as it is for a block
// without locations.
bool YhdfsInputStreamImpl::onlyCorruptReplicas() const {
  if (!curBlock_ || corruptBlockStart_ != curBlock_->getStartOffset() || corruptReplicas_.empty()) return false;
  const auto& locs = curBlock_->getLocationsWithStorages();
  if (locs == nullptr || locs->empty()) return false;
  for (const auto& node : *locs) {
    if (corruptReplicas_.count(Addr(node)) == 0) return false;
  }
  return true;
}

// Reads some bytes of the current block, possibly fewer than length, and moves the cursor past
// them. Failing nodes are replaced inside the loop. When no node is left, the outcome is either an
// error status or, while retries remain, OK with *count at -1, which tells readInternal to fetch
// the locations again.
YfsStatusPtr YhdfsInputStreamImpl::readOneBlock(char* buf, int32_t length, bool retriesLeft, int32_t* count) {
  VLOG(99) << "Start to read one block " << blockText() << ", size " << length;
  bool localPaused = false;
  for (;;) {
    if (blockReader_ == nullptr) {
      YfsStatusPtr st = setupBlockReader(localPaused);
      if (!st->isOk()) {
        // Fresh locations would name the same bad replicas: waiting for
        // them only holds the caller.
        if (onlyCorruptReplicas() && corruptStatus_) {
          LOG(ERROR) << "YfsInputStream: every replica of Block: " << blockText() << " of " << *path_
                     << " failed its checksum, not retried";
          return corruptStatus_;
        }
        if (!retriesLeft) return st;
        LOG(ERROR) << "YfsInputStream: failed to read Block: " << blockText()
                   << ", retry after updating block informations.";
        *count = -1;
        return YfsStatus::OK();
      }
      // The pause covers one setup only, so a replica chosen later may be read locally again.
      localPaused = false;
    }
    // Stops at the end of the block: 10 bytes before it, a length of 100 gives a want of 10.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(length, endOfCurBlock_ - cursor_));
    int32_t n = 0;
    YfsStatusPtr st = blockReader_->read(buf, want, &n);
    if (st->isOk() && n > 0) {
      cursor_ += n;
      *count = n;
      return st;
    }
    // Success without data is turned into an error, so it leads to another replica just as a
    // failed read does.
    if (st->isOk()) {
      st = YfsStatus::IOError("YfsInputStream: datanode " + Addr(curNode_) + " returned no data before the end of " +
                              blockText());
    }
    LOG(ERROR) << "YfsInputStream: failed to read Block: " << blockText() << " from Datanode: " << Addr(curNode_)
               << ", \n" << st->toString() << ", retry read again from another Datanode.";
    // A checksum failure moves on to another replica even where the configuration turns that off
    // for other errors.
    if (!st->isChecksumException() && conf_->doesNotRetryAnotherNode()) return st;
    if (st->isChecksumException()) {
      // The set follows one block at a time and starts afresh for a different one. Unlike
      // failedNodes_, it survives seekToBlock, so corrupt replicas are still known after the
      // locations were refreshed.
      if (corruptBlockStart_ != curBlock_->getStartOffset()) {
        corruptReplicas_.clear();
        corruptBlockStart_ = curBlock_->getStartOffset();
      }
      corruptReplicas_.insert(Addr(curNode_));
      corruptStatus_ = st;
    }
    blockReader_.reset();
    if (readerIsLocal_) {
      // The same node is read remotely next; it is not counted as failed.
      localPaused = true;
      readerIsLocal_ = false;
      continue;
    }
    LOG(INFO) << "IntputStreamImpl: Add invalid datanode " << Addr(curNode_)
              << " to failed datanodes and try another datanode again for file " << *path_;
    addFailed(curNode_);
  }
}

// The namenode's length plus the visible part of an unfinished last block: 256 and 40 give 296.
// Without a block list the result is -1, which puts any valid cursor past the end and so leads to
// a refresh.
int64_t YhdfsInputStreamImpl::fileLengthLocked() const {
  if (blocks_ == nullptr) return -1;
  return blocks_->getFileLength() + (blocks_->isLastBlockComplete() ? 0 : lastBlockVisibleLength_);
}

// Delivers one piece from the block under the cursor; callers hold readMutex_ and loop when they
// need more.
YfsStatusPtr YhdfsInputStreamImpl::readInternal(char* buf, int32_t length, int32_t* count) {
  int32_t retries = std::max(1, conf_->getMaxReadBlockRetry());
  for (;;) {
    // At or past the known end the list is refreshed before giving up, because a file being
    // written may have grown. Only a cursor still past the new length is reported as end of file.
    if (blocks_ == nullptr || cursor_ >= fileLengthLocked()) {
      YfsStatusPtr st = updateBlockInfos();
      if (!st->isOk()) return st;
      if (cursor_ >= fileLengthLocked()) {
        return YfsStatus::EOFError("YfsInputStream: read over EOF, current position: " + std::to_string(cursor_) +
                                   ", read size: " + std::to_string(length) + ", from file: " + *path_);
      }
    }
    // Setting endOfCurBlock_ to 0 always leads here, which is how seeks, positional reads and the
    // retry below discard the current block.
    if (cursor_ >= endOfCurBlock_) {
      YfsLocatedBlockPtr b = fetchLocatedBlockAt(cursor_);
      // A block that ends at or before the cursor would leave readOneBlock with nothing to read.
      if (b == nullptr || b->getStartOffset() + b->getNumBytes() <= cursor_) {
        return YfsStatus::IOError("YfsInputStream: cannot find block information at position: " +
                                  std::to_string(cursor_) + " for file: " + *path_);
      }
      seekToBlock(b);
    }
    // With a configured count of 2, up to three calls are made, with retriesLeft true, true and
    // false; the last one returns its error instead of -1.
    YfsStatusPtr st = readOneBlock(buf, length, retries > 0, count);
    if (!st->isOk()) return st;
    if (*count != -1) return st;
    {
      std::lock_guard<std::mutex> lock(blockInfoMutex_);
      // With the list gone, the next turn has to ask the namenode instead of finding the same
      // locations in the cache.
      blocks_.reset();
    }
    endOfCurBlock_ = 0;
    --retries;
    if (YcomStopSignal::pause(1000)) {
      return YfsStatus::IOError("YfsInputStream: stopping, gave up reading Block: " + blockText() +
                                " of file: " + *path_);
    }
  }
}

// A stored failure is returned again by each later call that checks here, until close() resets it;
// from then on closed_ rejects the call.
YfsStatusPtr YhdfsInputStreamImpl::checkStatus() {
  if (closed_) return YfsStatus::IOError("YfsInputStream: stream is not opened.");
  return status_;
}

// End of file is no error here: the status is OK with *count at -1, and the stream stays usable. A
// read may stop short at a block boundary.
YfsStatusPtr YhdfsInputStreamImpl::read(char* buf, int32_t length, int32_t* count) {
  std::lock_guard<std::mutex> lock(readMutex_);
  YfsStatusPtr st = checkStatus();
  if (!st->isOk()) return st;
  VLOG(99) << this << " start to read file " << *path_ << " size is " << length << ", offset " << cursor_;
  if (length <= 0) {
    *count = 0;
    return YfsStatus::OK();
  }
  const int64_t start = cursor_;
  st = readInternal(buf, length, count);
  if (st->isEOFError()) {
    *count = -1;
  } else if (!st->isOk()) {
    status_ = st;
    return st;
  }
  VLOG(99) << this << " read file " << *path_ << " size is " << length << ", offset " << start << " done " << *count
           << ", next pos " << cursor_;
  return YfsStatus::OK();
}

// Repeats readInternal until length bytes have arrived. On a failure the first part of buf may be
// filled and the cursor has moved past it.
YfsStatusPtr YhdfsInputStreamImpl::readFullyInternal(char* buf, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    // readInternal counts in int32_t, so a request of 5 GiB is cut into pieces of at most
    // 2147483647 bytes.
    const int32_t piece =
        static_cast<int32_t>(std::min<int64_t>(length - done, std::numeric_limits<int32_t>::max()));
    int32_t n = 0;
    YfsStatusPtr st = readInternal(buf + done, piece, &n);
    if (!st->isOk()) return st;
    done += n;
  }
  return YfsStatus::OK();
}

// Unlike read, it returns the end-of-file status itself when the file ends before length bytes.
YfsStatusPtr YhdfsInputStreamImpl::readFully(char* buf, int64_t length) {
  std::lock_guard<std::mutex> lock(readMutex_);
  VLOG(99) << "readFully file " << YdoStrUtil::toPrint(path_) << " size is " << length << ", offset " << cursor_;
  YfsStatusPtr st = checkStatus();
  if (!st->isOk()) return st;
  st = readFullyInternal(buf, length);
  if (!st->isOk() && !st->isEOFError()) status_ = st;
  return st;
}

// Borrows the sequential path: moves the cursor to position, reads, and puts the cursor back. A
// failure is returned but not stored in status_, so sequential reads can go on after it.
YfsStatusPtr YhdfsInputStreamImpl::read(int64_t position, char* buf, int32_t length, int32_t* count) {
  std::lock_guard<std::mutex> lock(readMutex_);
  YfsStatusPtr st = checkStatus();
  if (!st->isOk()) return st;
  if (length <= 0) {
    *count = 0;
    return YfsStatus::OK();
  }
  if (blocks_ == nullptr) {
    return YfsStatus::IOError("YfsInputStream: no block locations held for positional read of " + *path_);
  }
  // This is the length already known, taken without asking the namenode again; a position at or
  // past it gives -1.
  const int64_t fileLength = fileLengthLocked();
  if (position < 0 || position >= fileLength) {
    *count = -1;
    return YfsStatus::OK();
  }
  // In a file of 1000 bytes, position 900 and length 200 give 100, and all of these must arrive
  // for the call to succeed.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(length, fileLength - position));
  const int64_t saved = cursor_;
  st = seekInternal(position);
  if (st->isOk()) st = readFullyInternal(buf, n);
  // The cursor is restored and the reader dropped on every path, so the next
  // sequential read continues where it was.
  cursor_ = saved;
  blockReader_.reset();
  endOfCurBlock_ = 0;
  if (st->isOk()) *count = n;
  return st;
}

// Moves the cursor without reading data. A forward move inside the current block keeps the open
// reader; other moves drop it, and the next read looks up the block and sets up a reader at the
// new cursor.
YfsStatusPtr YhdfsInputStreamImpl::seekInternal(int64_t target) {
  if (target == cursor_) return YfsStatus::OK();
  if (blocks_ == nullptr || target >= fileLengthLocked()) {
    YfsStatusPtr st = updateBlockInfos();
    if (!st->isOk()) return st;
    // A target equal to the length is accepted, so a stream can be placed exactly at its end.
    if (fileLengthLocked() < target) {
      return YfsStatus::EOFError("YfsInputStream: seek over EOF, current position:" + std::to_string(cursor_) +
                                 ", seek target: " + std::to_string(target) + ", in file: " + *path_);
    }
  }
  // In a block that ends at 200, going from 50 to 120 skips 70 bytes. A target of 200 belongs to
  // the next block and one of 40 lies behind the reader, so neither can use it.
  if (blockReader_ != nullptr && target > cursor_ && target < endOfCurBlock_) {
    YfsStatusPtr st = blockReader_->skip(target - cursor_);
    if (st->isOk()) {
      cursor_ = target;
      return st;
    }
    LOG(ERROR) << "YfsInputStream: failed to skip " << (target - cursor_)
               << " bytes in current block reader for file " << *path_ << "\n"
               << st->toString();
    // A failed skip does not fail the seek: the code below drops the reader, and the next read
    // starts a new one at target.
    LOG(INFO) << "YfsInputStream: retry to seek to position " << target << " for file " << *path_;
  }
  endOfCurBlock_ = 0;
  blockReader_.reset();
  cursor_ = target;
  return YfsStatus::OK();
}

YfsStatusPtr YhdfsInputStreamImpl::seek(int64_t target) {
  std::lock_guard<std::mutex> lock(readMutex_);
  VLOG(99) << this << " seek file " << YdoStrUtil::toPrint(path_) << " to " << target << ", offset " << cursor_;
  YfsStatusPtr st = checkStatus();
  if (!st->isOk()) return st;
  if (target < 0) return YfsStatus::InvalidArgument("YfsInputStream: seek to negative position " + std::to_string(target));
  st = seekInternal(target);
  if (!st->isOk() && !st->isEOFError()) status_ = st;
  return st;
}

int64_t YhdfsInputStreamImpl::getFileLength() { return fileLengthLocked(); }

// Drops the references the stream holds and puts cursor and flags back. open also runs it when it
// fails part way, so a half-opened stream does not keep its store system or configuration.
void YhdfsInputStreamImpl::close() {
  VLOG(99) << this << " close file " << YdoStrUtil::toPrint(path_) << " for read";
  closed_ = true;
  readFromLocal_ = true;
  readerIsLocal_ = false;
  lastBlockBeingWritten_ = false;
  verify_ = true;
  curNode_.reset();
  status_ = YfsStatus::OK();
  blockInfoAttempts_ = 3;
  cursor_ = endOfCurBlock_ = lastBlockVisibleLength_ = prefetchSize_ = 0;
  peerCache_.reset();
  auth_.reset();
  blockReader_.reset();
  fs_.reset();
  curBlock_.reset();
  blocks_.reset();
  conf_.reset();
  path_.reset();
  failedNodes_.clear();
  localReadBuffer_.reset();
  localAddrs_.reset();
}

YfsStatusPtr YhdfsInputStreamImpl::tell(int64_t* position) {
  std::lock_guard<std::mutex> lock(readMutex_);
  YfsStatusPtr st = checkStatus();
  if (!st->isOk()) return st;
  VLOG(99) << "tell file " << *path_ << " at " << cursor_;
  *position = cursor_;
  return YfsStatus::OK();
}

// Collects the blocks that cover length bytes from offset; a null list only checks that they can
// be found. The first block counts from offset on: with blocks of 100 bytes, offset 150 and length
// 100, it covers 50, the next brings remaining to -50, and the loop ends. On failure the blocks
// found so far stay in the list.
YfsStatusPtr YhdfsInputStreamImpl::getBlockRange(int64_t offset, int32_t length,
                                                 const std::shared_ptr<YfsLocatedBlockList>& blocks) {
  int64_t remaining = length;
  while (remaining > 0) {
    YfsLocatedBlockPtr b = fetchLocatedBlockAt(offset);
    const int64_t bytes = b ? b->getStartOffset() + b->getNumBytes() - offset : 0;
    // A block ending at or before the offset would make no progress.
    if (b == nullptr || bytes <= 0) {
      return YfsStatus::IOError("Failed to find located block at position " + std::to_string(offset));
    }
    if (blocks != nullptr) blocks->push_back(b);
    offset += bytes;
    remaining -= bytes;
  }
  return YfsStatus::OK();
}

// Refuses each call without looking at its arguments; the read overload that takes a position is
// the one that serves positional reads.
YfsStatusPtr YhdfsInputStreamImpl::pread(int64_t, char*, int32_t, int32_t*) {
  return YfsStatus::NotSupported("Random read not supported for local backend type");
}
