// Broken HTTP replies for the clients' tests, served by TestHttpServer.
#pragma once

#include <cstdint>
#include <string>

#include "http/test_http_server.h"

struct BadReply {
  const char* name;
  const char* raw;  // written as it is, then the connection closes
  int64_t stallMs;  // or is held open that long first
};

// Longer than any client timeout in the tests: only a timeout ends the wait.
constexpr int64_t kBadReplyStallMs = 30000;

inline const BadReply kBadReplies[] = {
    {"dropped mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 0},
    {"Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n0123456789", 0},
    {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n0123456789", 0},
    {"garbage status line", "HELLO THERE\r\n\r\n", 0},
    {"nothing at all", "", 0},
    {"stalled body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", kBadReplyStallMs},
    {"stalled head", "HTTP/1.1 200 OK\r\nContent-Le", kBadReplyStallMs},
};

// Routes answering `path` with the broken reply.
inline std::string badReplyRoute(const std::string& path, const BadReply& r) {
  return "{\"" + path + "\": {\"raw\": " + jsonText(r.raw) + ", \"stall_ms\": " + std::to_string(r.stallMs) + "}}";
}
