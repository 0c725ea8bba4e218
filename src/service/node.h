#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class YcomJsonData;

// Record of one storage service (cache worker): storage id, transfer
// address, capacities and usage, health and storage state. Both programs
// build it; it travels encoded as a YfsxNodeletInfo flatbuffer.
//
// Once a node is in the namespace registry only its last contact, usage and
// capacity numbers and its disk-id counter change; those are atomics so
// readers on other threads see a value from before or after an update.
class YfsxNode {
 public:
  using Str = std::shared_ptr<std::string>;

  static constexpr const char* STATUS_HEALTHY = "Healthy";
  static constexpr const char* STATUS_OFFLINE = "Offline";
  // Head room below which the disk cache counts as full.
  static constexpr int64_t kFullMarginBytes = 134217728;

  YfsxNode();
  ~YfsxNode();

  void setStorageId(const Str& id);
  Str getStorageId() const;
  // host may hold a comma-separated list: each host gets ":port" (the
  // namespace registers one host:port only).
  void setTransferAddress(const Str& host, int32_t port);
  Str getTransferAddress() const;
  // The addresses the namespace admitted this node's calls from when it
  // registered (what its transfer host stood for, and the registering
  // peer's), as text; empty for a record read from storage. Set before the
  // node is shared, never encoded.
  void setHostAddresses(std::vector<std::string> addresses);
  const std::vector<std::string>& getHostAddresses() const;
  void setClusterId(const Str& id);
  Str getClusterId() const;

  void setStorageState(int32_t state);
  int32_t getStorageState() const;
  void setNoDisk();
  void setNoNimbo();
  void clearNoNimbo();
  bool storageHealthy() const;
  bool localStorageHealthy() const;
  bool nimboStorageHealthy() const;

  void setOptions(const Str& options);
  Str getOptions() const;
  bool isConnected() const;
  void setConnected(bool connected);

  void updateLastContactTime();
  // Seconds since the epoch; 0 when never contacted.
  int64_t getLastContactTime() const;
  void setLastContactTime(int64_t seconds);
  // Heard from within YfsxRecordUtil::storageOfflineSeconds().
  bool isHealthy() const;
  Str getStatus() const;

  void setTotalDiskUsage(int64_t v);
  int64_t getTotalDiskUsage() const;
  void setTotalCapacity(int64_t v);
  int64_t getTotalCapacity() const;
  void setTotalMemUsage(int64_t v);
  int64_t getTotalMemUsage() const;
  void setTotalMemCapacity(int64_t v);
  int64_t getTotalMemCapacity() const;
  // Fraction used (not a percentage).
  float getDiskUsagePercent() const;
  bool storageFull() const;

  // Returns the current disk id and advances it by n * 10.
  int32_t getDiskIdAndAdd(int32_t n);
  void setDiskId(int32_t id);
  int32_t getDiskId() const;

  int64_t getStartTime() const;
  Str getStartDateTime() const;
  // A number the storage service draws at each start, the same for every
  // registration of one run (0: none). Set before the node is shared.
  void setStartToken(uint64_t token);
  uint64_t getStartToken() const;
  void setVersion(const Str& v);
  Str getVersion() const;
  void setGitRev(const Str& v);
  Str getGitRev() const;

  // Encodes the wire fields into a new YfsxNodeletInfo buffer.
  Str toNodeletInfoFbString() const;
  // Fills the wire fields from encoded bytes; false (record unchanged) when
  // the bytes do not verify. Last contact and connected stay as they are.
  bool decode(const Str& data);

  void toJson(YcomJsonData& json) const;
  Str toString() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
