// Runs the real yelvofsx-namespaceservice program for tests.
#pragma once

#include <string>

#include "common/service_process.h"
#include "namespace/ns_test_util.h"

inline const std::string kProgram = std::string(YELVO_BINARY_DIR) + "/bin/yelvofsx-namespaceservice";

// The namespace service on a free loopback port with its metadata under
// the test's directory.
class NsProcess : public ServiceProcess {
 public:
  explicit NsProcess(const NsTempDir& dir)
      : ServiceProcess(dir, kProgram, "yelvofsx-namespace", "yelvofsx-namespaceservice"),
        metaDir_(dir.sub("meta")),
        port_(freeLoopbackPort()) {
    setKey("namespace.rpc.port", std::to_string(port_));
    setKey("namespace.meta-dir", metaDir_);
    setKey("namespace.sysmanager.threads", "2");
  }

  // The RPC port written into the configuration (a free one at first).
  int port() const { return port_; }
  const std::string& metaDir() const { return metaDir_; }

 private:
  std::string metaDir_;
  int port_;
};
