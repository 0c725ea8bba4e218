/*
 * Copies a received mount list into a fresh one field by field and, in the same pass, collects
 * each under path with its access key and opened secret in a second list. The received list itself
 * is left unchanged.
 */
#include "storage/details/sts_mount_keys.h"

#include <atomic>

#include "common/logging.h"
#include "common/secret_cipher.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

std::atomic<bool> warned{false};

void warnOnce(const YdoStringPtr& mountPoint, const char* why) {
  // The exchange lets one caller through even when threads race; later mounts stay silent, even if
  // their reason differs.
  if (warned.exchange(true)) return;
  LOG(WARNING) << "The access secret of mount point " << YdoStrUtil::toPrint(mountPoint)
               << " is not used (" << why
               << "): its paths are read with the configuration's credentials";
}

}  // namespace

YfsxStsMountPoints yfsx_sts_take_mount_points(
    const std::shared_ptr<YfsxMountPointletListProto>& received, const YcomSecretCipher* cipher) {
  auto list = std::make_shared<YfsxMountPointletListProto>();
  auto keys = std::make_shared<YfsxMountKeysList>();
  auto messages = received ? received->getMessages() : nullptr;
  if (received) list->setVersion(received->getVersion());
  for (const auto& mount :
       messages ? *messages : std::vector<std::shared_ptr<YfsxMountPointletProto>>()) {
    if (!mount) continue;
    auto kept = std::make_shared<YfsxMountPointletProto>();
    // Fields are copied by name and the secret is left out on purpose; a field added to the
    // message reaches the kept list only if copied here.
    kept->setMountPoint(mount->getMountPoint());
    kept->setUnderPath(mount->getUnderPath());
    kept->setMountType(mount->getMountType());
    kept->setAccessKey(mount->getAccessKey());
    kept->setAuthMethod(mount->getAuthMethod());
    list->addMessage(kept);

    YdoStringPtr secret;
    if (const auto sealed = mount->getAccessSecret(); !YdoStrUtil::isEmpty(sealed)) {
      std::optional<std::string> plain;
      if (!cipher) {
        // The null test must come first, as this condition calls the cipher; it also fills the
        // value the last branch reads.
        warnOnce(mount->getMountPoint(), "storage.mount.secret.key is not set");
      } else if (!YcomSecretCipher::isSealed(*sealed) || !(plain = cipher->open(*sealed))) {
        warnOnce(mount->getMountPoint(), "it does not open with storage.mount.secret.key");
      } else {
        secret = YdoStrUtil::toPtr(*plain);
      }
    }
    // Entries are added even when the secret is null, but not without an under path, so the two
    // lists cannot be matched by index: of three mounts, one null and one lacking an under path,
    // the list keeps two and the keys one.
    if (auto under = mount->getUnderPath(); !YdoStrUtil::isEmpty(under)) {
      keys->push_back({*under, mount->getAccessKey(), std::move(secret)});
    }
  }
  // Encoded here, once: the list keeps its bytes, which later readers share.
  (void)list->encode();
  return {std::move(list), std::move(keys)};
}
