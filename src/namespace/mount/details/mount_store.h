// The mount table in the column family "yfsx_mount": key = the mount
// point's bytes as given, value = one YfsxMountPointlet record. Access key
// and secret are sealed with the cipher when one is configured; values
// stored in plain (before protection, or without a key) read as they are.
// The version is the time in microseconds of the last change made through
// this store (0 after construction); it lives only in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "metastore/meta_backend.h"
#include "namespace/mount/mount_point.h"

class YcomSecretCipher;

class YfsxNsMountStore {
 public:
  // |cipher| may be null: credentials are stored as given.
  YfsxNsMountStore(YdoMetaBackendPtr backend, std::shared_ptr<YcomSecretCipher> cipher);

  // False when the point exists or the write failed (nothing changed then).
  [[nodiscard]] bool addMountPoint(const YfsxMountPoint& point);
  // False when the name is absent or the delete failed.
  [[nodiscard]] bool removeMountPoint(const YdoStringPtr& name);
  // Every stored point in ascending byte order of the names, credentials
  // in plain; a record that does not decode is left out (logged).
  std::vector<YfsxMountPointPtr> getAllMountPoints();
  int64_t getVersion() const { return version_.load(); }

  void setClock(std::function<int64_t()> micros) { clockMicros_ = std::move(micros); }

  bool canSeal() const { return cipher_ != nullptr; }
  // A fresh sealed form of a plain |value|; null for null, without a
  // cipher, or when sealing fails.
  YdoStringPtr seal(const YdoStringPtr& value) const;

 private:
  YdoStringPtr sealField(const YdoStringPtr& value) const;
  YdoStringPtr openField(const YdoStringPtr& value, const YdoStringPtr& name) const;

  YdoMetaBackendPtr backend_;
  std::shared_ptr<YcomSecretCipher> cipher_;
  YdoStringPtr table_;
  std::atomic<int64_t> version_{0};
  std::function<int64_t()> clockMicros_;
};
