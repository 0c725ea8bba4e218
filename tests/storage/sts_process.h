// Runs the real yelvofsx-storageservice program for tests.
#pragma once

#include <string>

#include "common/service_process.h"

inline const std::string kStsProgram = std::string(YELVO_BINARY_DIR) + "/bin/yelvofsx-storageservice";

// The storage service on a free loopback port, two data directories under
// the test's directory and an unreachable namespace address.
class StsProcess : public ServiceProcess {
 public:
  explicit StsProcess(const ScopedTempDir& dir)
      : ServiceProcess(dir, kStsProgram, "yelvofsx-storage", "yelvofsx-storageservice"),
        port_(freeLoopbackPort()),
        dataDirs_(dir.sub("d1") + "," + dir.sub("d2")) {
    setKey("storage.rpc.port", std::to_string(port_));
    setKey("storage.address", "127.0.0.1");
    // Nothing listens there.
    setKey("storage.namespace.rpc.address", "127.0.0.1:" + std::to_string(freeLoopbackPort()));
    setKey("storage.data-dirs", dataDirs_);
  }

  int port() const { return port_; }

 private:
  int port_;
  std::string dataDirs_;
};
