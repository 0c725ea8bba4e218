#pragma once

#include <cstdint>
#include <memory>
#include <string>

class YcomJsonData;

// Record of this namespace server: a server id and the options as JSON text;
// sent encoded (YfsxServerletInfo) in connect replies.
class YfsxServer {
 public:
  using Str = std::shared_ptr<std::string>;

  YfsxServer();
  ~YfsxServer();

  void setServerId(int32_t id);
  int32_t getServerId() const;
  void setOptions(const Str& options);
  Str getOptions() const;

  Str toServerletFbString() const;
  void toJson(YcomJsonData& json) const;
  Str toString() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
