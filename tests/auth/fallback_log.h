// Test helper: collects the lines written to the synchronous fallback log
// while it is alive, and restores an empty fallback log after.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "common/safe_log.h"

class FallbackLogCapture {
 public:
  FallbackLogCapture() {
    auto impl = std::make_shared<SyncLoggerImpl>();
    impl->logInFile = true;
    impl->backends.push_back(std::make_shared<LogBackend>(&out_));
    SyncLogger::getInstance()->setImpl(impl);
  }
  ~FallbackLogCapture() { SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>()); }

  std::string text() const { return out_.str(); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  std::ostringstream out_;
};
