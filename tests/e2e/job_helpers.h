// Jobs and traces the runs with hung or slow under-storage share: a job over
// healthy files that must cache beside them, the tasks a namespace appended,
// the files a storage service holds open.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/test_wait.h"
#include "e2e/e2e_cluster.h"

namespace e2e {

// The files a storage service's process holds open under `dir`.
inline std::vector<std::string> openFilesUnder(const StsProcess& sts, const std::string& dir) {
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(sts.pid()) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(dir, 0) == 0) open.push_back(target);
  }
  return open;
}

// How often `part` stands in `text` (a log's lines of one kind).
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// The tasks a namespace service's log says it appended.
inline size_t appendedTasks(const std::string& log) {
  size_t n = 0;
  const std::string mark = "Append tasks ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + mark.size()))
    n += static_cast<size_t>(std::atoll(log.c_str() + at + mark.size()));
  return n;
}

// A job over `count` files of 1 MiB in folder `dir` of `fs`; its URI, once
// every file reads WARM with its own bytes on `sts`, or empty.
inline std::string cacheHealthyFolder(NsClient& client, StsProcess& sts, const std::string& dir,
                                      int count) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> uris;
  for (int i = 0; i < count; ++i) {
    const std::string name = "g" + std::to_string(i);
    writePatternFile(dir + "/" + name, name, kMiB);
    uris.push_back("local://" + dir + "/" + name);
  }
  const std::string folder = "local://" + dir;
  NsReply started = client.cache(folder);
  EXPECT_EQ(started.code, 0) << started.text;
  const bool warm =
      waitFor([&] { return client.cacheStatus(folder) == YfsxCacheStatus_WARM; }, kCallMs, 200);
  EXPECT_TRUE(warm) << "folder " << EnumNameYfsxCacheStatus(client.cacheStatus(folder))
                    << " within a minute";
  if (!warm) return {};
  for (int i = 0; i < count; ++i) {
    Download got = downloadFile(client, {&sts}, uris[i], kMiB);
    EXPECT_EQ(got.code, 0) << got.text;
    EXPECT_TRUE(got.bytes == patternText("g" + std::to_string(i), kMiB)) << uris[i];
  }
  return folder;
}

}  // namespace e2e
