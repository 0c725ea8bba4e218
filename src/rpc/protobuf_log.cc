/*
 * Forwards the protobuf library's log messages to the process log, mapping its levels to INFO,
 * WARNING and ERROR and keeping the library's own file and line in the text.
 */
#include "rpc/protobuf_log.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

#include "common/logging.h"

namespace yrpc {
namespace {

void logProtobufMessage(google::protobuf::LogLevel level, const char* filename, int line,
                        const std::string& message) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      LOG(INFO) << "libprotobuf " << filename << ":" << line << "] " << message;
      break;
    case google::protobuf::LOGLEVEL_WARNING:
      LOG(WARNING) << "libprotobuf " << filename << ":" << line << "] " << message;
      break;
    default:
      // FATAL too: the library ends the process itself after this line.
      LOG(ERROR) << "libprotobuf " << filename << ":" << line << "] " << message;
      break;
  }
}

}  // namespace

// The handler is a plain function without state, so it stays valid for the life of the process.
void RouteProtobufLogs() { google::protobuf::SetLogHandler(&logProtobufMessage); }

}  // namespace yrpc
