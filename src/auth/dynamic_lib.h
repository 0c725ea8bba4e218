// Opens a shared library at run time and binds its symbols as typed
// function pointers. The library is never closed: pointers bound through a
// loader stay valid after the loader is gone.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>

#include "common/safe_log.h"

class YcomDynamicLib {
 public:
  // The file suffix of shared libraries on this platform.
#if defined(__APPLE__)
  static constexpr const char* kSuffix = ".dylib";
#else
  static constexpr const char* kSuffix = ".so";
#endif

  explicit YcomDynamicLib(std::string path) : _path(std::move(path)) {}

  // dir + "/lib" + name + suffix, with no separator added or removed; the
  // file system is not looked at. Null (with an error line) for a null
  // directory or name.
  static std::shared_ptr<YcomDynamicLib> find(const char* dir, const char* name) {
    if (dir == nullptr) {
      SAFE_LOG(ERROR) << "invalid library path";
      return nullptr;
    }
    if (name == nullptr) {
      SAFE_LOG(ERROR) << "invalid library name";
      return nullptr;
    }
    return std::make_shared<YcomDynamicLib>(std::string(dir) + "/lib" + name + kSuffix);
  }

  // Opens the library with lazy binding.
  bool load() {
    _handle = ::dlopen(_path.c_str(), RTLD_LAZY);
    if (_handle == nullptr) {
      const char* err = ::dlerror();
      SAFE_LOG(ERROR) << "Couldn't load " << _path << ", " << (err ? err : "");
      return false;
    }
    SAFE_LOG(INFO) << "Loaded: " << _path;
    return true;
  }

  // The symbol as a pointer of type Fn, or null with an error line.
  template <typename Fn>
  Fn bind(const char* name) const {
    if (name == nullptr) {
      SAFE_LOG(ERROR) << "invalid function name";
      return nullptr;
    }
    if (_handle == nullptr) {
      SAFE_LOG(ERROR) << "no library loaded";
      return nullptr;
    }
    ::dlerror();
    void* sym = ::dlsym(_handle, name);
    if (sym == nullptr) {
      const char* err = ::dlerror();
      SAFE_LOG(ERROR) << "Couldn't load symbol: " << name << ", " << (err ? err : "");
      return nullptr;
    }
    return reinterpret_cast<Fn>(sym);
  }

  const std::string& path() const { return _path; }
  bool isLoaded() const { return _handle != nullptr; }

 private:
  std::string _path;
  void* _handle = nullptr;
};
