// The Java home search of JavaUtil.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging.h"
#include "jvm/details/platform_paths.h"
#include "jvm/java_util.h"
#include "jvm/jni_str_util.h"

const char* const JavaUtil::location_home[] = {YELVO_JAVA_HOME_1, YELVO_JAVA_HOME_2, nullptr};
const char* const JavaUtil::location_jvm_cfg[] = {
    "$JAVA_HOME/jre/lib/jvm.cfg", "$JAVA_HOME/lib/jvm.cfg",
    "$JAVA_HOME/jre/lib/amd64/jvm.cfg", "$JAVA_HOME/lib/amd64/jvm.cfg", nullptr};
const char* const JavaUtil::location_jvm_default[] = {
    YELVO_JVM_DEFAULT_1, YELVO_JVM_DEFAULT_2, YELVO_JVM_DEFAULT_3, nullptr};
const char* const JavaUtil::location_jvm_configured[] = {
    YELVO_JVM_CONFIGURED_1, YELVO_JVM_CONFIGURED_2, YELVO_JVM_CONFIGURED_3, nullptr};

namespace {

constexpr int32_t kPathBufferSize = 1024;
constexpr int kLineSize = 1024;
constexpr const char* kHomePlaceholder = "$JAVA_HOME";
constexpr const char* kNamePlaceholder = "$VM_NAME";

// Every home record made, kept for the life of the process.
void keepHomeRecord(HomeData* data) {
  static auto* mutex = new std::mutex;
  static auto* records = new std::vector<HomeData*>;
  std::lock_guard<std::mutex> lock(*mutex);
  records->push_back(data);
}

bool checkFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isUnsetHome(const char* path) {
  return path == nullptr || *path == '\0' || std::strcmp(path, "/") == 0;
}

VmData* newVm(const char* name, const char* library) {
  auto* vm = new VmData;
  vm->name = name == nullptr ? nullptr : ::strdup(name);
  vm->library = ::strdup(library);
  return vm;
}

// The first word of a jvm.cfg line, in place; empty when the line holds none.
char* vmNameOfLine(char* line) {
  if (char* hash = std::strchr(line, '#')) *hash = '\0';
  while (*line == ' ' || *line == '\t' || *line == '-') ++line;
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n' ||
                     line[len - 1] == '\t' || line[len - 1] == ' ')) {
    line[--len] = '\0';
  }
  if (char* space = std::strchr(line, ' ')) *space = '\0';
  return line;
}

}  // namespace

HomeData* JavaUtil::home(const char* path) {
  HomeData* data = find(path);
  if (data == nullptr) {
    LOG(WARNING) << "Cannot locate Java Home";
    return nullptr;
  }
  LOG(INFO) << "+-- DUMPING JAVA HOME STRUCTURE ------------------------";
  LOG(INFO) << "| Java Home:       " << data->path;
  LOG(INFO) << "| Java VM Config.: " << JniStrUtil::toPrint(data->cfgPath);
  LOG(INFO) << "| Found JVMs:      " << data->vmCount;
  for (int32_t i = 0; i < data->vmCount; ++i) {
    LOG(INFO) << "| JVM Name:        " << JniStrUtil::toPrint(data->vms[i]->name);
    LOG(INFO) << "|                  " << data->vms[i]->library;
  }
  LOG(INFO) << "+-------------------------------------------------------";
  return data;
}

HomeData* JavaUtil::find(const char* path) {
  if (isUnsetHome(path)) {
    LOG(INFO) << "Home not specified on command line, using environment";
    path = std::getenv("JAVA_HOME");
    if (isUnsetHome(path)) path = nullptr;
  }
  if (path != nullptr) {
    HomeData* data = build(path);
    if (data == nullptr) return nullptr;
    LOG(INFO) << "Java Home located in " << data->path;
    return data;
  }
  LOG(INFO) << "Home not on command line or in environment, searching";
  for (const char* const* candidate = location_home; *candidate != nullptr; ++candidate) {
    HomeData* data = build(*candidate);
    if (data != nullptr) {
      LOG(INFO) << "Java Home located in " << data->path;
      return data;
    }
  }
  return nullptr;
}

HomeData* JavaUtil::build(const char* path) {
  if (path == nullptr) return nullptr;
  LOG(INFO) << "Attempting to locate Java Home in " << path;
  if (!isDirectory(path)) {
    LOG(INFO) << "Path is not a directory: " << path;
    return nullptr;
  }
  char buffer[kPathBufferSize];
  char* cfgPath = nullptr;
  for (const char* const* tmpl = location_jvm_cfg; *tmpl != nullptr; ++tmpl) {
    const int32_t rc = JniStrUtil::replace(buffer, kPathBufferSize, *tmpl, kHomePlaceholder, path);
    if (rc != 0) {
      LOG(WARNING) << "Error replacing values for jvm.cfg: " << rc;
      return nullptr;
    }
    LOG(INFO) << "Attempting to locate VM configuration file: " << buffer;
    if (checkFile(buffer)) {
      LOG(INFO) << "Found VM configuration file at " << buffer;
      cfgPath = ::strdup(buffer);
      break;
    }
  }
  // Lives as long as the process.
  auto* data = new HomeData;
  keepHomeRecord(data);
  data->path = ::strdup(path);
  data->cfgPath = cfgPath;
  if (cfgPath != nullptr) {
    if (!parse(data)) {
      LOG(WARNING) << "Cannot parse VM configuration file " << cfgPath;
    }
    if (data->vms == nullptr) data->vms = new VmData*[1]{nullptr};
    return data;
  }
  LOG(INFO) << "VM configuration file not found";
  data->vms = new VmData*[2]{nullptr, nullptr};
  for (const char* const* tmpl = location_jvm_default; *tmpl != nullptr; ++tmpl) {
    const int32_t rc = JniStrUtil::replace(buffer, kPathBufferSize, *tmpl, kHomePlaceholder, path);
    if (rc != 0) {
      LOG(WARNING) << "Error replacing values for JVM library " << rc;
      return nullptr;
    }
    LOG(INFO) << "Attempting to locate VM library " << buffer;
    if (checkFile(buffer)) {
      data->vms[0] = newVm(nullptr, buffer);
      data->vmCount = 1;
      break;
    }
  }
  return data;
}

bool JavaUtil::parse(HomeData* home) {
  if (home == nullptr || home->cfgPath == nullptr) return false;
  FILE* file = std::fopen(home->cfgPath, "r");
  if (file == nullptr) {
    LOG(WARNING) << "Cannot open VM configuration file " << home->cfgPath;
    return false;
  }
  home->vms = new VmData*[kMaxConfiguredVms + 1]();
  home->vmCount = 0;
  bool warnedFull = false;
  bool ok = true;
  char line[kLineSize];
  char expanded[kPathBufferSize];
  char library[kPathBufferSize];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    char* name = vmNameOfLine(line);
    if (*name == '\0') continue;
    LOG(INFO) << "Found VM definition in configuration: " << name;
    bool found = false;
    for (const char* const* tmpl = location_jvm_configured; *tmpl != nullptr; ++tmpl) {
      int32_t rc = JniStrUtil::replace(expanded, kPathBufferSize, *tmpl, kHomePlaceholder,
                                       home->path);
      if (rc != 0) {
        LOG(WARNING) << "Can't replace home in VM library:" << rc;
        ok = false;
        break;
      }
      rc = JniStrUtil::replace(library, kPathBufferSize, expanded, kNamePlaceholder, name);
      if (rc != 0) {
        LOG(WARNING) << "Can't replace name in VM library: " << rc;
        ok = false;
        break;
      }
      LOG(INFO) << "Checking library: " << library;
      if (checkFile(library)) {
        found = true;
        break;
      }
    }
    if (!ok) break;
    if (!found) {
      LOG(INFO) << "Cannot locate library for VM (skipping):" << name;
      continue;
    }
    if (home->vmCount >= kMaxConfiguredVms) {
      // The list holds 255 entries; further names are ignored.
      if (!warnedFull) {
        LOG(WARNING) << "Too many VMs in configuration file " << home->cfgPath
                     << ", ignoring " << name << " and any further VM";
        warnedFull = true;
      }
      continue;
    }
    home->vms[home->vmCount++] = newVm(name, library);
  }
  std::fclose(file);
  return ok;
}
