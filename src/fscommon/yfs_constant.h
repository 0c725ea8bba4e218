// Constants of the file-system library: HDFS defaults, the block metadata
// header, datanode action codes, request header names and the default
// backend location of blocks.
#pragma once

#include <cstdint>
#include <string>

// Gathers fixed numbers and texts as static members of a class that cannot be instantiated, so
// they are read through the class name. The numbers and C texts are constexpr and can be used in
// constant expressions, while the std::string members are inline variables with one instance
// across the program.
class YfsConstant {
 public:
  YfsConstant() = delete;

  static constexpr int64_t INVALID_TXID = -12345;
  // HDFS layout versions count downwards, so a newer layout has the smaller number: -64 would
  // follow -63.
  static constexpr int32_t NAMENODE_LAYOUT_VERSION = -63;
  static constexpr int32_t DATANODE_LAYOUT_VERSION = -57;
  static constexpr int32_t DFS_NAMENODE_RPC_PORT_DEFAULT = 8020;

  // Block metadata files: 2-byte version 1, checksum type CRC-32C, 512 bytes
  // per checksum (big-endian).
  static constexpr int32_t BYTES_PER_CHECKSUM_DEFAULT = 512;
  // The 512 is written into these bytes by hand, so a change to BYTES_PER_CHECKSUM_DEFAULT does
  // not reach them; the two must change together.
  static constexpr char CHECKSUM_HEADER_DEFAULT[7] = {0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00};
  static constexpr int32_t CHECKSUM_HEADER_SIZE = 7;

  // 8 MiB, that is 8 * 1024 * 1024 bytes.
  static constexpr int64_t MIGRATE_IMPORT_BLOCK_SIZE = 8388608;
  static constexpr int64_t GRANDFATHER_GENERATION_STAMP = 0;
  static constexpr int32_t MAX_PATH_LINKS = 32;

  // Datanode command actions.
  static constexpr int32_t DNA_UNKNOWN = 0;
  // Actions 1 to 10 use the numbers of the HDFS DatanodeProtocol, so they must stay as they are.
  static constexpr int32_t DNA_TRANSFER = 1;
  static constexpr int32_t DNA_INVALIDATE = 2;
  static constexpr int32_t DNA_SHUTDOWN = 3;
  static constexpr int32_t DNA_REGISTER = 4;
  static constexpr int32_t DNA_FINALIZE = 5;
  static constexpr int32_t DNA_RECOVERBLOCK = 6;
  static constexpr int32_t DNA_ACCESSKEYUPDATE = 7;
  static constexpr int32_t DNA_BALANCERBANDWIDTHUPDATE = 8;
  static constexpr int32_t DNA_CACHE = 9;
  static constexpr int32_t DNA_UNCACHE = 10;
  static constexpr int32_t DNA_UPLOAD_BLOCK = 11;

  // Zero is reserved for "not set", so a real storage policy needs another number.
  static constexpr int32_t BLOCK_STORAGE_POLICY_ID_UNSPECIFIED = 0;

  // These are C pointers, so == between two of them compares addresses; compare the text through
  // std::string.
  static constexpr const char* DFS_NS_HEADER = "x-nimbo-dfs-ns";
  static constexpr const char* DFS_REQUESTER = "x-nimbo-dfs-requester";
  static constexpr const char* DFS_SOURCE_ADDR = "x-nimbo-dfs-source-addr";
  static constexpr const char* DFS_REQUEST_ID = "x-spantracer-traceid";
  static constexpr const char* NIMBO_DEFAULT_BACKEND_LOCATION = ".lkvdata";
  static constexpr const char* NAMESPACE_CONFIG_KEY = "NamespaceConfiguration";
  static constexpr const char* PROPERTY_KEY = "property";
  static constexpr const char* NAME_KEY = "name";
  static constexpr const char* VALUE_KEY = "value";

  static inline const std::string BLOCK_FILE_PREFIX = "blk_";
  static inline const std::string FS_DEFAULT_NAME_KEY = "fs.defaultFS";
  // Hadoop's own default for fs.defaultFS, which means the local file system.
  static inline const std::string DEFAULT_FS = "file:///";
  static inline const std::string HDFS_URI_SCHEME = "hdfs";
  static inline const std::string DELTA_SUFFIX = ".delta";
  static inline const std::string MIGRATE_SCHEME = "migrate:";
  static inline const std::string METRIC_PREFIX = "namespace_";
  static inline const std::string TAG_DIRECTIVE = "x-nimbo-tagging-directive";
  static inline const std::string TAG_COPY_MODE = "Replace";
  static inline const std::string SYNC_REQUEST = "x-nimbo-sync-request";
  static inline const std::string HDFS_TYPE = "nimbo-hdfs";
};
