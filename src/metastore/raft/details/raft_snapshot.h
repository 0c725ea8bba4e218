// Snapshots of the replicated store. A snapshot is a RocksDB checkpoint kept
// on the member's disk ("<dir>/<index>/checkpoint_dir"); what travels through
// the Raft library is only a manifest naming the files and the member that
// serves them. A member that installs a snapshot it does not hold fetches
// the files from that member's snapshot file service, chunk by chunk, each
// chunk checked with CRC-32C, so no snapshot is ever held in memory whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>


namespace yrpc {
class Server;
}  // namespace yrpc

struct YdoxRaftSnapshotFile {
  std::string name;  // plain file name inside checkpoint_dir
  uint64_t size = 0;
  bool operator==(const YdoxRaftSnapshotFile& o) const { return name == o.name && size == o.size; }
};

struct YdoxRaftSnapshotManifest {
  uint64_t index = 0;  // log index of the last entry the checkpoint holds
  std::string server;  // "ip:port" of the file service holding the files
  std::string token;   // that service's token
  std::vector<YdoxRaftSnapshotFile> files;

  std::string encode() const;
  // False when the bytes are not a whole manifest or a name is not a plain
  // file name.
  [[nodiscard]] static bool decode(const char* data, size_t len, YdoxRaftSnapshotManifest& out);
  bool has(const std::string& name) const;
};

// The checkpoints kept under one directory.
class YdoxRaftCheckpoints {
 public:
  explicit YdoxRaftCheckpoints(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // "<dir>/<index>/checkpoint_dir".
  std::string pathOf(uint64_t index) const;
  // The regular files of a checkpoint; false when it cannot be listed.
  [[nodiscard]] bool list(uint64_t index, std::vector<YdoxRaftSnapshotFile>& files) const;
  // True when the manifest's checkpoint is here with every file at its size.
  bool complete(const YdoxRaftSnapshotManifest& m) const;
  // Keeps the `keep` newest checkpoints and removes every other entry of
  // the directory (older checkpoints, interrupted fetches).
  void prune(size_t keep) const;
  // Makes `target` a copy of checkpoint `index` that RocksDB may open and
  // change: table and blob files (never rewritten) are hard-linked, the
  // rest copied. False (target removed) on failure.
  [[nodiscard]] bool materialize(uint64_t index, const std::string& target, std::string* err) const;
  // Fetches the manifest's checkpoint from its server into pathOf(index),
  // checking every chunk and every file size. False (nothing left behind)
  // on failure.
  [[nodiscard]] bool fetch(const YdoxRaftSnapshotManifest& m, std::string* err) const;

 private:
  std::string dir_;
};

// Serves checkpoint files to the members of the group.
class YdoxRaftSnapshotServer {
 public:
  using AllowFn = std::function<bool(const std::string& ip)>;

  YdoxRaftSnapshotServer();
  ~YdoxRaftSnapshotServer();

  // Listens on 0.0.0.0:port (0: any free port) and advertises
  // "advertiseIp:<bound port>". Calls are answered only for addresses that
  // `allow` accepts and with this server's token. 0 or -1.
  [[nodiscard]] int start(const std::string& advertiseIp, int port, std::shared_ptr<YdoxRaftCheckpoints> checkpoints,
            AllowFn allow);
  void stop();
  const std::string& address() const { return address_; }
  const std::string& token() const { return token_; }

 private:
  std::unique_ptr<yrpc::Server> server_;
  std::string address_;
  std::string token_;
};
