#pragma once

#include <cstdint>
#include <memory>
#include <string>

class YcomJsonData;

// Record of one management tool connected to the namespace service; travels
// encoded as a YfsxManagerletInfo flatbuffer.
class YfsxManager {
 public:
  using Str = std::shared_ptr<std::string>;

  static constexpr const char* STATUS_HEALTHY = "Healthy";
  static constexpr const char* STATUS_OFFLINE = "Offline";

  YfsxManager();
  ~YfsxManager();

  void setTransferAddress(const Str& host, int32_t port);
  Str getTransferAddress() const;
  void setOptions(const Str& options);
  Str getOptions() const;
  bool isConnected() const;
  void setConnected(bool connected);

  void updateLastContactTime();
  int64_t getLastContactTime() const;
  void setLastContactTime(int64_t seconds);
  bool isHealthy() const;
  Str getStatus() const;

  int64_t getStartTime() const;
  Str getStartDateTime() const;
  void setVersion(const Str& v);
  Str getVersion() const;
  void setGitRev(const Str& v);
  Str getGitRev() const;

  Str toManagerletInfoFbString() const;
  // False (record unchanged) when the bytes do not verify.
  [[nodiscard]] bool decode(const Str& data);

  void toJson(YcomJsonData& json) const;
  Str toString() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
