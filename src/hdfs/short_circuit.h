// Short-circuit reads: handles on a local replica's data and meta files,
// obtained from the local datanode either as descriptors passed over its
// UNIX-domain socket (cached per datanode port and block) or, in the legacy
// mode, as local paths named over its client RPC protocol (cached likewise).
// Builders and handles belong to one input stream; the two caches are
// process-wide and each has a mutex of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/fs_status.h"
#include "common/str_util.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/token.h"
#include "hadoop/socket.h"
#include "hdfs/datanode.h"
#include "hdfs/file_wrapper.h"
#include "hdfs/lru_map.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"

// Key of both caches: datanode data-transfer port, block id and pool id
// (the generation stamp is not part of it).
class YhdfsYhdfsReadShortCircuitInfoKey {
 public:
  YhdfsYhdfsReadShortCircuitInfoKey(uint32_t port, int64_t blockId, YdoStringPtr poolId);
  bool operator==(const YhdfsYhdfsReadShortCircuitInfoKey& o) const;
  size_t hash_value() const;
  uint32_t getPort() const { return _port; }
  int64_t getBlockId() const { return _blockId; }
  const YdoStringPtr& getPoolId() const { return _poolId; }

 private:
  uint32_t _port;
  int64_t _blockId;
  YdoStringPtr _poolId;
};

template <>
struct std::hash<YhdfsYhdfsReadShortCircuitInfoKey> {
  size_t operator()(const YhdfsYhdfsReadShortCircuitInfoKey& k) const { return k.hash_value(); }
};

// Owns one pair of received descriptors; closes each that is set when
// destroyed.
class YhdfsReadShortCircuitFDHolder {
 public:
  YhdfsReadShortCircuitFDHolder() = default;
  ~YhdfsReadShortCircuitFDHolder();
  YhdfsReadShortCircuitFDHolder(const YhdfsReadShortCircuitFDHolder&) = delete;
  YhdfsReadShortCircuitFDHolder& operator=(const YhdfsReadShortCircuitFDHolder&) = delete;

  int32_t _metaFd = -1;
  int32_t _dataFd = -1;
};

using YhdfsReadShortCircuitFDHolderPtr = std::shared_ptr<YhdfsReadShortCircuitFDHolder>;

// An open reader on a replica's data file and one on its meta file. When
// the last reference goes, a valid handle from passed descriptors returns
// them to the descriptor cache; otherwise they are closed.
class YhdfsReadShortCircuitInfo {
 public:
  YhdfsReadShortCircuitInfo(const YhdfsYhdfsReadShortCircuitInfoKey& key, bool legacy);
  ~YhdfsReadShortCircuitInfo();
  YhdfsReadShortCircuitInfo(const YhdfsReadShortCircuitInfo&) = delete;
  YhdfsReadShortCircuitInfo& operator=(const YhdfsReadShortCircuitInfo&) = delete;

  const std::shared_ptr<YhdfsFileWrapper>& getDataFile() const { return _dataFile; }
  void setDataFile(const std::shared_ptr<YhdfsFileWrapper>& f) { _dataFile = f; }
  const std::shared_ptr<YhdfsFileWrapper>& getMetaFile() const { return _metaFile; }
  void setMetaFile(const std::shared_ptr<YhdfsFileWrapper>& f) { _metaFile = f; }
  const YhdfsReadShortCircuitFDHolderPtr& getFdHolder() const { return _fdHolder; }
  void setFdHolder(const YhdfsReadShortCircuitFDHolderPtr& h) { _fdHolder = h; }
  bool isLegacy() const { return _legacy; }
  bool isValid() const { return _valid; }
  void setValid(bool v) { _valid = v; }
  YhdfsYhdfsReadShortCircuitInfoKey getKey() const;
  std::string formatBlockInfo() const;

 private:
  bool _legacy;
  bool _valid = true;
  std::shared_ptr<YhdfsFileWrapper> _dataFile;
  std::shared_ptr<YhdfsFileWrapper> _metaFile;
  YhdfsReadShortCircuitFDHolderPtr _fdHolder;
  int64_t _blockId;
  YdoStringPtr _poolId;
  uint32_t _port;
};

using YhdfsReadShortCircuitInfoPtr = std::shared_ptr<YhdfsReadShortCircuitInfo>;

class YhdfsReadShortCircuitInfoBuilder {
 public:
  using FdCache = YfsLruMap<YhdfsYhdfsReadShortCircuitInfoKey, YhdfsReadShortCircuitFDHolderPtr>;
  using PathCache = YfsLruMap<YhdfsYhdfsReadShortCircuitInfoKey, YfsBlockLocalPathInfoPtr>;
  // Makes the datanode client of the legacy mode (a test seam).
  using DatanodeFactory = std::function<std::shared_ptr<YhdfsDatanode>(
      const YdoStringPtr& host, uint32_t port, const YhdfsSessionConfigPtr& conf,
      const YhdfsRpcAuthPtr& auth)>;

  YhdfsReadShortCircuitInfoBuilder(const YfsDatanodeInfoPtr& datanode, const YhdfsRpcAuthPtr& auth,
                                   const YhdfsSessionConfigPtr& config);

  // Success with a handle: read locally. Success without one: read
  // remotely (legacy mode unusable). Failure: read remotely; handle null.
  YfsStatusPtr fetchOrCreate(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                             YhdfsReadShortCircuitInfoPtr& info);

  // Run by a handle's destructor.
  static void release(YhdfsReadShortCircuitInfo& info);

  // The descriptor exchange over the datanode's domain socket.
  YfsStatusPtr createYhdfsReadShortCircuitInfo(const YfsExtendedBlockPtr& block,
                                               const YfsTokenPtr& token,
                                               YhdfsReadShortCircuitInfoPtr& info);
  // Readers on a holder's descriptors.
  YfsStatusPtr createYhdfsReadShortCircuitInfo(const YhdfsYhdfsReadShortCircuitInfoKey& key,
                                               const YhdfsReadShortCircuitFDHolderPtr& holder,
                                               YhdfsReadShortCircuitInfoPtr& info);
  // Readers on local paths (legacy mode).
  YfsStatusPtr createYhdfsReadShortCircuitInfo(const YhdfsYhdfsReadShortCircuitInfoKey& key,
                                               const YfsBlockLocalPathInfo& paths,
                                               YhdfsReadShortCircuitInfoPtr& info);

  // "dfs.domain.socket.path" with every "_PORT" replaced by port.
  YfsStatusPtr buildDomainSocketAddress(uint32_t port, std::string& path);
  YfsStatusPtr receiveReadShortCircuitFDs(const YfsSocketPtr& socket,
                                          const YfsExtendedBlockPtr& block,
                                          YhdfsReadShortCircuitFDHolderPtr& holder);

  // Legacy mode: the replica's local paths, from the path cache or one RPC.
  YfsStatusPtr getBlockLocalPathInfo(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                     YfsBlockLocalPathInfoPtr& info);
  void invalidBlockLocalPathInfo(const YfsExtendedBlockPtr& block);

  static FdCache& ReadShortCircuitFDCache();
  static PathCache& BlockLocalPathInfoCache();
  // Replaces the legacy mode's datanode client factory; an empty one
  // restores DatanodeImpl.
  static void setDatanodeFactory(DatanodeFactory factory);

 private:
  YhdfsYhdfsReadShortCircuitInfoKey keyOf(const YfsExtendedBlock& block) const;
  YfsStatusPtr fetchLegacy(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                           YhdfsReadShortCircuitInfoPtr& info);
  std::shared_ptr<YhdfsFileWrapper> newFileWrapper() const;
  std::string xferAddr() const;

  YfsDatanodeInfoPtr _datanode;
  YhdfsRpcAuthPtr _auth;
  YhdfsSessionConfigPtr _config;
};
