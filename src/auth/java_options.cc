#include "auth/java_options.h"

#include "common/file_util.h"
#include "common/process_util.h"
#include "common/safe_log.h"

YauthJavaOptions::YauthJavaOptions() : _classPathBuilder(std::make_shared<ClassPathBuilder>()) {}

std::string YauthJavaOptions::quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += '"';
  return out;
}

bool YauthJavaOptions::checkAndProcess() {
  if (!checkBuiltinJar()) return false;
  const YdoStringPtr& classPath = _classPathBuilder->getResult();
  if (YdoStrUtil::isEmpty(classPath)) {
    SAFE_LOG(ERROR)
        << "Builtin yelvo-auth.jar isn't found along with this program. Corrupt installation?";
    return false;
  }
  return setClassPathOption(classPath);
}

bool YauthJavaOptions::checkBuiltinJar() {
  YdoStringPtr libDir = YcomUtil::getLibPath();
  if (!libDir) {
    SAFE_LOG(ERROR) << "Failed to get the yelvo-auth lib path";
    return false;
  }
  if (!YcomFileUtil::checkDir(libDir->c_str())) {
    SAFE_LOG(WARNING) << "The lib dir isn't found as:" << quote(*libDir);
    return false;
  }
  const YdoStringListPtr names = YcomFileUtil::listFiles(libDir->c_str());
  for (const YdoStringPtr& name : *names) {
    auto path = YdoStrUtil::toPtr(*libDir + "/" + *name);
    if (!YcomFileUtil::checkFile(path->c_str())) {
      SAFE_LOG(WARNING) << "The lib jar isn't found as:" << quote(*path);
      return false;
    }
    if (!addLibPath(path)) return false;
  }
  return true;
}

bool YauthJavaOptions::addLibPath(const YdoStringPtr& path) {
  if (!path) {
    SAFE_LOG(ERROR) << "Failed to get the lib path";
    return false;
  }
  if (!YcomFileUtil::checkFile(path->c_str())) {
    SAFE_LOG(WARNING) << "The jar isn't found as:" << quote(*path);
    return false;
  }
  _classPathBuilder->append(path);
  return true;
}
