// YhdfsContext: the context of one HDFS client operation. It keeps the
// YfsStatus the HDFS code produced and derives from it the public code and
// message of the YdoContext part. Not locked: one operation at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/fs_status.h"
#include "common/store_system.h"

class YhdfsStoreSystem;

class YhdfsContext : public YdoContext {
 public:
  YhdfsContext() : YhdfsContext(nullptr, nullptr, nullptr) {}
  YhdfsContext(const std::shared_ptr<YdoStoreSystem>& system, const std::shared_ptr<YdoHandle>& handle,
               const std::shared_ptr<YdoOptions>& options);

  // Keeps status (must be present); public code by the status code, message
  // "Caused by error <code>: " + status text (for success too).
  void setStatus(const YfsStatusPtr& status);
  void reset();
  bool isOk() const { return status_->isOk(); }
  const YfsStatusPtr& getStatus() const { return status_; }
  // Null when the context was made without an HDFS store system.
  const std::shared_ptr<YhdfsStoreSystem>& getStoreSystem() const { return hdfsSystem_; }

  // The public code of a status code.
  static int32_t PublicCode(YfsCode code);

 private:
  YfsStatusPtr status_;
  std::shared_ptr<YhdfsStoreSystem> hdfsSystem_;
};

using YhdfsContextPtr = std::shared_ptr<YhdfsContext>;
