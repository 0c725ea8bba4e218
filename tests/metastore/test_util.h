// Helpers of the metadata-store tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "metastore/meta_backend.h"

inline YdoMetaCtx newCtx() { return std::make_shared<YdoMetaBackendHandleCtx>(); }
inline int32_t codeOf(const YdoMetaCtx& ctx) {
  auto st = ctx->getStatus();
  return st ? st->code() : 0;
}
inline std::string msgOf(const YdoMetaCtx& ctx) {
  auto m = ctx->getErrMsg();
  return m ? *m : std::string();
}
inline std::vector<std::string> texts(const YdoStringList& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s ? *s : "<null>");
  return out;
}
