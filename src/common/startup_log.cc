/*
 * Sends a line to the synchronous logger first and unconditionally, then repeats it as a regular
 * statement if logging is ready.
 */
#include "common/startup_log.h"

#include "common/log_backend.h"
#include "common/safe_log.h"

void ycomLogTwice(const char* file, int line, google::LogSeverity severity,
                  const std::string& text) {
  SyncLogger::getInstance()->log(file, line, severity, text);
  if (YcomLogging::isLoggingReady()) {
    google::Spd2GlogLogMessage(file, line, severity).stream() << text;
  }
}
