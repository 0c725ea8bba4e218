// YhdfsInputStreamImpl: reads one HDFS file. Keeps a window of the file's
// block locations, picks a datanode for the block under the cursor and
// reads through a block reader, moving to another replica when a datanode
// fails or sends corrupt data.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/fs_status.h"
#include "common/str_util.h"
#include "fscommon/datanode_info.h"
#include "fscommon/located_block.h"
#include "hdfs/block_reader.h"
#include "hdfs/peer_cache.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"

class YhdfsStoreSystem;

class YhdfsInputStreamImpl {
 public:
  YhdfsInputStreamImpl() = default;
  virtual ~YhdfsInputStreamImpl() = default;
  YhdfsInputStreamImpl(const YhdfsInputStreamImpl&) = delete;
  YhdfsInputStreamImpl& operator=(const YhdfsInputStreamImpl&) = delete;

  YfsStatusPtr open(const std::shared_ptr<YhdfsStoreSystem>& fs, const YdoStringPtr& path, bool verifyChecksums);
  // Reads from the cursor, at most to the end of the current block; count -1
  // at end of file.
  YfsStatusPtr read(char* buf, int32_t length, int32_t* count);
  // Exactly length bytes or a failure (end of file included).
  YfsStatusPtr readFully(char* buf, int64_t length);
  // Reads at position without moving the cursor; count -1 at or past the end.
  YfsStatusPtr read(int64_t position, char* buf, int32_t length, int32_t* count);
  YfsStatusPtr seek(int64_t target);
  // Length of the file; -1 when no block list is held.
  int64_t getFileLength();
  void close();

  YfsStatusPtr tell(int64_t* position);
  // Appends the located blocks covering [offset, offset + length) to blocks.
  YfsStatusPtr getBlockRange(int64_t offset, int32_t length, const std::shared_ptr<YfsLocatedBlockList>& blocks);
  // Not offered by this stream.
  YfsStatusPtr pread(int64_t position, char* buf, int32_t length, int32_t* count);

  YfsStatusPtr checkStatus();
  YfsLocatedBlockPtr fetchLocatedBlockAt(int64_t position);

 private:
  YfsStatusPtr updateBlockInfos();
  YfsStatusPtr updateBlockInfosLocked(int64_t start, int64_t length);
  int64_t readBlockLength(const YfsLocatedBlock& block);
  void seekToBlock(const YfsLocatedBlockPtr& block);
  bool choseBestNode();
  bool isFailed(const YfsDatanodeInfoPtr& node) const;
  void addFailed(const YfsDatanodeInfoPtr& node);
  bool isLocalNode(const YfsDatanodeInfoPtr& node);
  // localPaused: a local reader failed on this block since the last set-up.
  YfsStatusPtr setupBlockReader(bool localPaused);
  YfsStatusPtr readOneBlock(char* buf, int32_t length, bool retriesLeft, int32_t* count);
  // Whether every location of the current block holds a replica known to
  // be corrupt.
  bool onlyCorruptReplicas() const;
  YfsStatusPtr readInternal(char* buf, int32_t length, int32_t* count);
  YfsStatusPtr readFullyInternal(char* buf, int64_t length);
  YfsStatusPtr seekInternal(int64_t target);
  int64_t fileLengthLocked() const;
  std::string blockText() const;

  bool closed_ = true;
  bool readFromLocal_ = true;
  bool readerIsLocal_ = false;
  bool lastBlockBeingWritten_ = false;
  bool verify_ = true;
  YfsDatanodeInfoPtr curNode_;
  YfsStatusPtr status_ = YfsStatus::OK();
  int32_t blockInfoAttempts_ = 3;
  int64_t cursor_ = 0;
  int64_t endOfCurBlock_ = 0;
  int64_t lastBlockVisibleLength_ = 0;
  int64_t prefetchSize_ = 0;
  YhdfsPeerCachePtr peerCache_;
  YhdfsRpcAuthPtr auth_;
  YhdfsBlockReaderPtr blockReader_;
  std::shared_ptr<YhdfsStoreSystem> fs_;
  YfsLocatedBlockPtr curBlock_;
  YfsLocatedBlocksInfoPtr blocks_;  // written under blockInfoMutex_, inside readMutex_ but for open/close
  std::shared_ptr<YhdfsSessionConfig> conf_;
  YdoStringPtr path_;
  std::vector<YfsDatanodeInfoPtr> failedNodes_;  // sorted by address of the record
  // Datanodes (transfer addresses) whose replica of the block at
  // corruptBlockStart_ failed its checksum, and the last such failure:
  // new block locations naming only them are not read again.
  std::set<std::string> corruptReplicas_;
  int64_t corruptBlockStart_ = -1;
  YfsStatusPtr corruptStatus_;
  std::shared_ptr<std::vector<char>> localReadBuffer_;  // shared by this stream's local readers
  std::shared_ptr<std::set<std::string>> localAddrs_;   // this machine's addresses, on first need
  std::mutex blockInfoMutex_;  // taken inside readMutex_, never the other way round
  std::mutex readMutex_;       // serialises reads, seeks and tell; guards status_ and the cursor
};

using YhdfsInputStreamImplPtr = std::shared_ptr<YhdfsInputStreamImpl>;
