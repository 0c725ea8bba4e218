/*
 * Keeps the mount table in the metadata store, sealing credentials on the way in and opening them
 * on the way out. Adding and removing are each a check followed by a separate write with no lock
 * held here, so callers must serialize changes. A successful change sets the version, by which
 * readers notice that their copy is old.
 */
#include "namespace/mount/details/mount_store.h"

#include "common/logging.h"
#include "common/secret_cipher.h"
#include "common/timer.h"
#include "namespace/table_naming_service.h"
#include "wire/yfsx_storage_link_proto.h"

YfsxNsMountStore::YfsxNsMountStore(YdoMetaBackendPtr backend,
                                   std::shared_ptr<YcomSecretCipher> cipher)
    : backend_(std::move(backend)),
      cipher_(std::move(cipher)),
      table_(YfsxNsTableNamingService::formatMountTable()),
      clockMicros_([] { return currentTimeMicros(); }) {}

// Without a cipher the value passes through as it is. With one, null for a non-null input means
// that sealing failed, which addMountPoint relies on.
YdoStringPtr YfsxNsMountStore::sealField(const YdoStringPtr& value) const {
  if (!cipher_ || value == nullptr) return value;
  auto sealed = cipher_->seal(*value);
  return sealed ? YdoStrUtil::toPtr(*sealed) : nullptr;
}

// Unlike sealField, gives null without a cipher, so a plain value is never returned as if it were
// sealed.
YdoStringPtr YfsxNsMountStore::seal(const YdoStringPtr& value) const {
  return cipher_ ? sealField(value) : nullptr;
}

YdoStringPtr YfsxNsMountStore::openField(const YdoStringPtr& value, const YdoStringPtr& name) const {
  // Values without the sealed form are returned unchanged, which lets plain and sealed records
  // share the table.
  if (value == nullptr || !YcomSecretCipher::isSealed(*value)) return value;
  std::optional<std::string> plain = cipher_ ? cipher_->open(*value) : std::nullopt;
  if (!plain) {
    LOG(WARNING) << "Cannot open the credentials of mount point " << YdoStrUtil::toPrint(name)
                 << (cipher_ ? ": wrong key or damaged value" : ": no key configured");
    // The credential is dropped but the mount point stays in the listing.
    return nullptr;
  }
  return YdoStrUtil::toPtr(*plain);
}

bool YfsxNsMountStore::addMountPoint(const YfsxMountPoint& point) {
  const YdoStringPtr& key = point.getMountPoint();
  auto existCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  // A failed check refuses the add as well, since the put would overwrite a point that might
  // exist.
  if (backend_->exist(existCtx, table_, key) || !existCtx->isOk()) return false;
  // Sealing works on a copy; the caller's point keeps its plain credentials.
  YfsxMountPoint stored = point;
  stored.setAccessKey(sealField(point.getAccessKey()));
  stored.setAccessSecret(sealField(point.getAccessSecret()));
  // Null going in is fine, but a value that became null was not sealed. Stopping here keeps a
  // record with missing credentials out of the table.
  if ((point.getAccessKey() && !stored.getAccessKey()) || (point.getAccessSecret() && !stored.getAccessSecret())) {
    LOG(ERROR) << "Cannot seal the credentials of " << point.toString();
    return false;
  }
  auto putCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->put(putCtx, table_, key, stored.encode()->encode());
  if (!putCtx->isOk()) return false;
  // Set only after the write succeeded, so a failed add does not make readers reload.
  version_ = clockMicros_();
  return true;
}

bool YfsxNsMountStore::removeMountPoint(const YdoStringPtr& name) {
  auto existCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  // Tells an absent name apart from a removal, so umount can report it.
  if (!backend_->exist(existCtx, table_, name)) return false;
  auto removeCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend_->remove(removeCtx, table_, name);
  if (!removeCtx->isOk()) return false;
  version_ = clockMicros_();
  return true;
}

std::vector<YfsxMountPointPtr> YfsxNsMountStore::getAllMountPoints() {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  YdoStringList keys;
  YdoStringList values;
  backend_->listAll(ctx, table_, keys, values);
  std::vector<YfsxMountPointPtr> points;
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    auto point = std::make_shared<YfsxMountPoint>();
    if (!point->decode(YfsxMountPointletProto::fromData(values[i]))) {
      LOG(WARNING) << "Skip undecodable mount record " << YdoStrUtil::toPrint(keys[i]);
      continue;
    }
    point->setAccessKey(openField(point->getAccessKey(), keys[i]));
    point->setAccessSecret(openField(point->getAccessSecret(), keys[i]));
    points.push_back(std::move(point));
  }
  return points;
}
