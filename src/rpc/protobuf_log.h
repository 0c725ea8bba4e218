// Routing of the protobuf library's own messages.
#pragma once

namespace yrpc {

// From now on the protobuf library's messages (a peer's malformed message
// among them: "Can't parse message of type ...") go to the process log at
// their level, prefixed with "libprotobuf", instead of standard error.
// Process-wide and not thread-safe against protobuf logging at the same
// moment: call it once at start, after logging is up, before serving.
void RouteProtobufLogs();

}  // namespace yrpc
