// JVM options of the JVM-hosted authorization provider: every file of the
// installation's lib directory goes on the class path.
#pragma once

#include <memory>

#include "common/str_util.h"
#include "jvm/java_options.h"

class YauthJavaOptions : public JavaOptions {
 public:
  YauthJavaOptions();
  ~YauthJavaOptions() override = default;

  // Builds the class path and sets it as the class-path option; false when
  // the JVM must not be started.
  bool checkAndProcess() override;

  // Always true.
  bool validateLaunchingJava() { return true; }
  // Puts every entry of the lib directory on the class path.
  bool checkBuiltinJar();
  // Puts one file on the class path.
  bool addLibPath(const YdoStringPtr& path);

  const std::shared_ptr<ClassPathBuilder>& getClassPathBuilder() const { return _classPathBuilder; }

  // The path in double quotes, with "&" put before every '"' and '&'.
  static std::string quote(const std::string& path);

 private:
  std::shared_ptr<ClassPathBuilder> _classPathBuilder;
};
