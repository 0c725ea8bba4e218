// The data-lake fake (tests/datalake/fake_lkv.py) as under-storage of both
// programs: a tree of directories and files whose statuses, listings and
// block locations the fake answers, and whose blocks it serves as objects.
// Paths are "nimbo://bkt.<fake's address><path>", a bucket the settings
// mark as served by the data-lake service.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/service_process.h"
#include "common/test_files.h"
#include "e2e/conf_examples.h"
#include "datalake/lkv_test_env.h"

namespace e2e {

class LakeStore {
 public:
  // Data-lake blocks that do not line up with the blocklets.
  static constexpr int64_t kBlock = 5 * 1048576;

  LakeStore() { addDir("/"); }

  bool ok() const { return fake_.port() > 0; }
  // The fake accepts connections and answers nothing until resume() (or
  // its end).
  void pause() const { fake_.pause(); }
  void resume() const { fake_.resume(); }

  std::string uri(const std::string& path) const { return "nimbo://bkt." + fake_.endpoint() + path; }

  void addDir(const std::string& path) {
    Entry& e = entries_[path];
    e.dir = true;
    e.mtime = 1700000000000;
    e.fileId = ++nextId_;
    publish();
  }

  // Puts (or replaces) the file `path` with `bytes`: new blocks, the given
  // modification time.
  void put(const std::string& path, const std::string& bytes, int64_t mtime = 1700000000000) {
    Entry& e = entries_[path];
    e.dir = false;
    e.bytes = bytes;
    e.mtime = mtime;
    e.fileId = ++nextId_;
    e.blocks.clear();
    const std::string objects = fake_.dir() + "/objects/bkt/.lkvdata";
    std::filesystem::create_directories(objects);
    for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += kBlock) {
      const int64_t id = ++nextId_;
      const std::string part = bytes.substr(static_cast<size_t>(at), static_cast<size_t>(kBlock));
      testfiles::writeFile(objects + "/" + std::to_string(id), part);
      e.blocks.emplace_back(id, static_cast<int64_t>(part.size()));
    }
    publish();
  }

  const std::string& content(const std::string& path) { return entries_[path].bytes; }

  // Removes the objects behind the file's blocks: its status and block
  // locations still answer, its reads fail.
  void loseBlocks(const std::string& path) {
    for (const auto& [id, size] : entries_[path].blocks) {
      std::filesystem::remove(fake_.dir() + "/objects/bkt/.lkvdata/" + std::to_string(id));
    }
  }

  // Both programs reach the fake with its key; the bucket is a data-lake one.
  // The documented example, at the fake's address.
  void configure(ServiceProcess& p) const {
    applyConfExample(p, "datalake", {{"yelvofsx.nimbo.endpoint", fake_.endpoint()}});
    p.setCommonKey("yelvofsx.nimbo.tmp.data.cleaner.enable", "false");
  }

  // Requests the fake refused for a bad signature.
  size_t badlySigned() const {
    size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.get<std::string>("sig_ok") == "true" ? 0 : 1;
    return n;
  }
  // How many requests of operation `op` (a data-lake call, or GET / HEAD
  // of an object) the fake received.
  size_t requests(const std::string& op) const {
    size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.get<std::string>("op") == op ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    bool dir = false;
    std::string bytes;
    int64_t mtime = 0;
    int64_t fileId = 0;
    std::vector<std::pair<int64_t, int64_t>> blocks;  // id, size
  };

  static std::string statusXml(const std::string& path, const Entry& e) {
    return "<status><fileId>" + std::to_string(e.fileId) + "</fileId><length>" +
           std::to_string(e.dir ? 0 : e.bytes.size()) + "</length><path>" + path +
           "</path><permission>493</permission><owner>svc</owner><ownerGroup>svc</ownerGroup><mtime>" +
           std::to_string(e.mtime) + "</mtime><atime>" + std::to_string(e.mtime) + "</atime><isDir>" +
           (e.dir ? "true" : "false") + "</isDir><storagePolicy>0</storagePolicy></status>";
  }

  static std::string locationsXml(const Entry& e) {
    std::string located;
    int64_t offset = 0;
    for (const auto& [id, size] : e.blocks) {
      located += "<block><extendedBlock><poolId/><blockId>" + std::to_string(id) +
                 "</blockId><generationStamp>1</generationStamp><numBytes>" + std::to_string(size) +
                 "</numBytes><backendType>1</backendType></extendedBlock><offset>" + std::to_string(offset) +
                 "</offset><corrupt>false</corrupt></block>";
      offset += size;
    }
    return lkvtest::reply("<fileLength>" + std::to_string(offset) +
                          "</fileLength><underConstruction>false</underConstruction><isLastBlockComplete>true"
                          "</isLastBlockComplete><blocks>" +
                          located + "</blocks><fileId>" + std::to_string(e.fileId) + "</fileId>");
  }

  static std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }

  // The routes of the whole tree; any other path is not found.
  void publish() {
    std::string routes = "{\"getFileInfo\": " +
                         lkvtest::ok(lkvtest::reply("<errCode>30001</errCode><errMsg>File does not exist"
                                                    "</errMsg>"));
    auto route = [&](const std::string& key, const std::string& body) {
      routes += ", " + jsonText(key) + ": " + lkvtest::ok(body);
    };
    for (const auto& [path, e] : entries_) {
      route("getFileInfo " + path, lkvtest::reply(statusXml(path, e)));
      if (!e.dir) {
        route("getBlockLocations " + path, locationsXml(e));
        continue;
      }
      std::string children;
      for (const auto& [other, child] : entries_) {
        if (other != path && parentOf(other) == path) {
          children += statusXml(other.substr(other.rfind('/') + 1), child);
        }
      }
      route("getListing " + path, lkvtest::reply("<nextMarker></nextMarker><isTruncated>false</isTruncated>"
                                                 "<fileStatuses>" + children + "</fileStatuses>"));
    }
    fake_.routes(routes + "}");
  }

  lkvtest::FakeLkv fake_;
  std::map<std::string, Entry> entries_;
  int64_t nextId_ = 7000;
};

}  // namespace e2e
