// Runs the real yelvofsx-storageservice program for tests, linked to a real
// yelvofsx-namespaceservice program: start-up waits for the first
// namespace connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/service_process.h"

inline const std::string kStsProgram = std::string(YELVO_BINARY_DIR) + "/bin/yelvofsx-storageservice";
inline const std::string kStsNsProgram =
    std::string(YELVO_BINARY_DIR) + "/bin/yelvofsx-namespaceservice";

// The namespace service a storage service links to, on a free loopback
// port with its own configuration, metadata and log directories under
// `dir`.
class LinkedNsProcess : public ServiceProcess {
 public:
  explicit LinkedNsProcess(const ScopedTempDir& dir)
      : ServiceProcess(dir, kStsNsProgram, "yelvofsx-namespace", "yelvofsx-namespaceservice"),
        port_(freeLoopbackPort()) {
    runAs(kStsNsProgram, "", dir.sub("conf"));
    setKey("namespace.rpc.port", std::to_string(port_));
    setKey("namespace.meta-dir", dir.sub("meta"));
    setKey("namespace.sysmanager.threads", "2");
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
};

// The storage service on a free loopback port with two data directories
// under the test's directory. start() first starts its namespace service
// (once) and waits until it serves; with `nsAddress` given it links to that
// namespace (the test runs it) instead.
class StsProcess : public ServiceProcess {
 public:
  explicit StsProcess(const ScopedTempDir& dir, const std::string& nsAddress = "")
      : ServiceProcess(dir, kStsProgram, "yelvofsx-storage", "yelvofsx-storageservice"),
        port_(freeLoopbackPort()),
        dataDirs_(dir.sub("d1") + "," + dir.sub("d2")),
        ownNs_(nsAddress.empty()),
        ns_(nsDir_) {
    setKey("storage.rpc.port", std::to_string(port_));
    setKey("storage.address", "127.0.0.1");
    setKey("storage.namespace.rpc.address", ownNs_ ? ns_.address() : nsAddress);
    setKey("storage.data-dirs", dataDirs_);
  }

  void start(const std::vector<std::string>& args = {}) {
    if (ownNs_ && ns_.pid() <= 0) {
      ns_.start();
      ASSERT_TRUE(ns_.waitRunning()) << ns_.err();
    }
    ServiceProcess::start(args);
  }

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  LinkedNsProcess& ns() { return ns_; }

 private:
  int port_;
  std::string dataDirs_;
  bool ownNs_;
  ScopedTempDir nsDir_;
  LinkedNsProcess ns_;
};
