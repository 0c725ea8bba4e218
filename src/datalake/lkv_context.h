// The call context of the data-lake client: it maps every inner status to
// a public code (YlkvContext). The store system lives in store_system.h.
#pragma once

#include <cstdint>
#include <memory>

#include "common/credential_info.h"
#include "common/fs_status.h"
#include "common/store_system.h"
#include "datalake/store_system.h"

// The context of one data-lake call: the last inner status and the public
// code and message made from it.
class YlkvContext : public YdoContext {
 public:
  YlkvContext(const std::shared_ptr<YdoBaseSystem>& system, const std::shared_ptr<YdoHandle>& handle,
              const std::shared_ptr<YdoOptions>& options,
              const std::shared_ptr<YdoCredentialInfo>& credential = nullptr);

  // Public code := the status code's mapping; message := "Caused by error "
  // + code + ": " + the status text without line feeds.
  void setStatus(const YfsStatusPtr& status);
  void reset();
  const YfsStatusPtr& getStatus() const { return status_; }
  std::shared_ptr<YdoCredentialInfo> getCredentialInfo() const { return credential_; }
  int32_t getErrorCode() const { return static_cast<int32_t>(errorCode); }

  // The public code of a YfsStatus code.
  static int32_t publicCode(YfsCode code);

 private:
  YfsStatusPtr status_;
  std::shared_ptr<YdoCredentialInfo> credential_;
};

using YlkvContextPtr = std::shared_ptr<YlkvContext>;

// The context's store system when it is a data-lake one, else null.
YlkvStoreSystemPtr ylkvStoreOf(const std::shared_ptr<YlkvContext>& ctx);
