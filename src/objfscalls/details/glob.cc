#include "objfscalls/details/glob.h"

#include "common/logging.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/obj_utils.h"
#include "objfscalls/status_list_calls.h"

using yobjcall::p;

namespace yobjfscall {

bool hasWildcard(const YdoStringPtr& path) {
  return path != nullptr && path->find('*') != std::string::npos;
}

bool wildcardOnlyLast(const YdoStringPtr& path) {
  const auto parts = YobjUtils::getComponents(YobjUtils::pathToNimboPath(path));
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    if (hasWildcard((*parts)[i])) return false;
  }
  return true;
}

std::string lastName(const std::string& key) {
  const std::string trimmed = *YobjUtils::pathToLegalPath(YdoStrUtil::toPtr(key));
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool resolveGlob(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                 const YdoStringPtr& path, bool ignoreHidden, const YobjContextPtr& ctx,
                 YdoStringList& matches) {
  const auto parts = YobjUtils::getComponents(YobjUtils::pathToNimboPath(path));
  if (parts->empty()) return true;
  std::string prefix;
  for (size_t i = 0; i + 1 < parts->size(); ++i) prefix += *(*parts)[i] + "/";
  const YdoStringPtr& pattern = parts->back();
  YobjListPathCall list(options);
  list.setBucket(bucket);
  list.setPath(YobjUtils::maybeAddTrailingSlash(YdoStrUtil::toPtr(prefix)));
  list.setDetail(false);
  list.setRecursive(false);
  list.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(2) << "Failed to resolve " << p(path) << " in bucket " << p(bucket)
            << ", errorMessage: " << YdoStrUtil::toStrAllowingEmtpy(ctx->errorMessage);
    return false;
  }
  for (const auto& entry : *list.getResponse()->getObjectList()) {
    // A new string: the listing's entry keeps its key.
    const std::string key = *YobjUtils::pathToLegalPath(entry->getKey());
    const std::string name = lastName(key);
    VLOG(5) << "Resolved info " << key;
    if (ignoreHidden && !name.empty() && (name[0] == '_' || name[0] == '.')) {
      VLOG(5) << "listGlobComponents would ignore : " << p(path) << " " << key;
      continue;
    }
    if (YobjUtils::acceptPath(YdoStrUtil::toPtr(name), pattern)) {
      matches.push_back(YdoStrUtil::toPtr(key));
    }
  }
  VLOG(5) << "Resolved path size " << matches.size() << " for " << p(path);
  return true;
}

}  // namespace yobjfscall
