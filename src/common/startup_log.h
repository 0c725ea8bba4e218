// Lines that must not be lost, typically written before logging is ready:
// each goes to the synchronous fallback log, and also as a regular log
// statement with the same file, line and severity while logging is ready.
#pragma once

#include <string>

#include "common/logging.h"

void ycomLogTwice(const char* file, int line, google::LogSeverity severity,
                  const std::string& text);

#define YCOM_LOG_TWICE(severity, text) \
  ycomLogTwice(__FILE__, __LINE__, ::google::GLOG_##severity, (text))
