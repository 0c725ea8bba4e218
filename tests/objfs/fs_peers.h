// Shared pieces of the file-system call tests: summaries, listing and
// reply bodies of the scripted store, and the requests it saw.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "objcalls/call_peers.h"
#include "objectstore/nimbo_utils.h"

inline YobjSummaryListPtr summaries(const std::vector<std::string>& keys) {
  auto list = std::make_shared<YobjSummaryList>();
  for (const auto& k : keys) {
    list->push_back(std::make_shared<YdoObjectSummary>());
    list->back()->setKey(S(k));
  }
  return list;
}

inline std::vector<std::string> numberedKeys(const std::string& prefix, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%05d", i);
    keys.push_back(prefix + buf);
  }
  return keys;
}

// A listing page of the given keys (size 1 each).
inline std::string listPage(const std::vector<std::string>& keys, bool truncated,
                            const std::string& next = "") {
  std::string body = std::string("<ListBucketResult><Name>bk</Name><IsTruncated>") +
                     (truncated ? "true" : "false") + "</IsTruncated>";
  if (!next.empty()) body += "<NextMarker>" + next + "</NextMarker>";
  for (const auto& k : keys) body += "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
  return body + "</ListBucketResult>";
}

// A reply answer of the scripted store: {"status": status, "body": body}.
inline std::string answer(int status, const std::string& body = "") {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + jsonText(body) + "}";
}

// Requests with the method (and, when given, whose query contains query).
inline size_t countRequests(const std::vector<boost::property_tree::ptree>& log,
                            const std::string& method, const std::string& path = "",
                            const std::string& query = "") {
  size_t n = 0;
  for (const auto& r : log) {
    if (r.get<std::string>("method") != method) continue;
    if (!path.empty() && r.get<std::string>("path") != path) continue;
    if (!query.empty() && r.get<std::string>("query").find(query) == std::string::npos) continue;
    ++n;
  }
  return n;
}
