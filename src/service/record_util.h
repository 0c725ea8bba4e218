#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Small helpers shared by the node, manager and server records.
struct YfsxRecordUtil {
  // Step between two partition ids of one storage service.
  static constexpr int32_t kPartitionIdInterval = 10;
  // The partition id of every storage service's RAM cache.
  static constexpr int32_t kRamPartitionId = 0;
  // A record last contacted this many seconds ago is offline.
  static constexpr int64_t kOfflineSeconds = 300;
  // A storage service last heard from this many seconds ago is offline
  // (taken out of the choice for new commands) unless the process sets
  // another bound.
  static constexpr int64_t kDefaultStorageOfflineSeconds = 20;

  static int64_t nowSeconds();
  // Healthy when contacted less than 300 s before now; never contacted
  // (0) is offline.
  static bool isHealthy(int64_t lastContactSeconds);
  static bool isHealthy(int64_t lastContactSeconds, int64_t nowSeconds);
  static bool isHealthy(int64_t lastContactSeconds, int64_t nowSeconds, int64_t offlineSeconds);
  // The bound storage service records are judged by; a non-positive one
  // is refused (the bound stays).
  static int64_t storageOfflineSeconds();
  static void setStorageOfflineSeconds(int64_t seconds);
  static std::shared_ptr<std::string> currentTimeText();
  // An options text as records carry it: a JSON text with the values of
  // secret keys masked; any other text unchanged.
  static std::shared_ptr<std::string> maskOptions(const std::shared_ptr<std::string>& options);
};
