// The record a client library describes itself with when it connects
// (YfsxClient), and the manager that settles the id handed back to it.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"

class YfsxClient {
 public:
  // A client is dead once this many seconds passed since its last contact.
  static constexpr int64_t kDeadSeconds = 60;

  YfsxClient();
  ~YfsxClient();

  // Reads a YfsxClientletInfo buffer (verified); false, nothing changed,
  // when the bytes are null or do not decode. A missing clientId reads 0.
  [[nodiscard]] bool decode(const YdoStringPtr& bytes);
  // clientId, storageId and options as a YfsxClientletInfo buffer.
  YdoStringPtr toFbString() const;

  int32_t getClientId() const;
  void setClientId(int32_t id);
  const YdoStringPtr& getStorageId() const;
  void setStorageId(YdoStringPtr id);
  const YdoStringPtr& getStorageTransferAddress() const;
  void setStorageTransferAddress(YdoStringPtr address);
  const YdoStringPtr& getOptions() const;
  void setOptions(YdoStringPtr options);
  bool isStsConnected() const;
  void setStsConnected(bool connected);
  bool isNssConnected() const;
  void setNssConnected(bool connected);
  int64_t getStsStartTime() const;
  void setStsStartTime(int64_t time);
  // Now, in seconds since the epoch.
  void updateLastContactTime();
  // More than kDeadSeconds since the last contact (seconds given by `now`).
  bool isDead() const;
  bool isDead(int64_t nowSeconds) const;
  void setLastContactTime(int64_t seconds);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Keeps no clients: only settles the id a connecting client gets.
class YfsxStsClientsManager {
 public:
  YfsxStsClientsManager();
  ~YfsxStsClientsManager();

  // The client's own id, or a random id in 0..2147483646 when it proposes
  // none (negative) or INT32_MAX. The client is neither kept nor changed.
  int32_t addClient(const std::shared_ptr<YfsxClient>& client) const;
};
