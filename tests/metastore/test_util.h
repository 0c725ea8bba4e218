// Helpers of the metadata-store tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "metastore/meta_backend.h"

// A fresh directory for one test, removed when it goes out of scope.
class MetaTempDir {
 public:
  MetaTempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/metastore_test_XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made != nullptr) path_ = made;
  }
  ~MetaTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline YdoMetaStr S(const std::string& s) { return std::make_shared<std::string>(s); }
inline YdoMetaCtx newCtx() { return std::make_shared<YdoMetaBackendHandleCtx>(); }
inline int32_t codeOf(const YdoMetaCtx& ctx) {
  auto st = ctx->getStatus();
  return st ? st->code() : 0;
}
inline std::string msgOf(const YdoMetaCtx& ctx) {
  auto m = ctx->getErrMsg();
  return m ? *m : std::string();
}
inline std::vector<std::string> texts(const YdoMetaStrList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s ? *s : "<null>");
  return out;
}
