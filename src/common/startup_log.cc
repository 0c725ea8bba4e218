#include "common/startup_log.h"

#include <iostream>

void ycomLogTwice(const char* file, int line, google::LogSeverity severity,
                  const std::string& text) {
  // Until the fallback log exists, standard error keeps these lines.
  std::cerr << google::LogSeverityNames[severity][0] << " " << file << ":" << line << " "
            << text << std::endl;
}
