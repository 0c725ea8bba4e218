// A plain HTTP/1.1 GET over loopback, read to the end of the response.
#pragma once

#include <string>

#include "rpc/raw_client.h"

struct HttpGetResult {
  int status = 0;
  std::string head;
  std::string body;
};

inline HttpGetResult httpGet(int port, const std::string& path) {
  HttpGetResult result;
  yrpc::test::raw::Socket socket(port);
  if (!socket.connected()) return result;
  socket.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Reads the head, then as many body bytes as Content-Length says.
  std::string all;
  size_t end = std::string::npos;
  size_t want = std::string::npos;
  while (want == std::string::npos || all.size() < want) {
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    ssize_t r = ::recv(socket.fd(), buf, sizeof(buf), 0);
    if (r <= 0) break;
    all.append(buf, static_cast<size_t>(r));
    if (end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos) {
      size_t cl = all.find("Content-Length: ");
      want = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(all.substr(cl + 16)) : 0);
    }
  }
  if (end == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) return result;
  result.status = std::stoi(all.substr(9, 3));
  result.head = all.substr(0, end);
  result.body = all.substr(end + 4);
  return result;
}
