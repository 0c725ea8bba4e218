// The mount points a namespace reply carries, taken apart for the storage
// service: the secrets arrive sealed with the namespace service's mount key
// and are opened with the same key from "storage.mount.secret.key" into the
// node's mount keys, which only the credential choice reads; the list the
// node keeps (and hands to its clients) has no secret at all. Without the
// key, or for a secret that does not open, a mount keeps no secret and its
// paths are read with the configuration's credentials (one WARNING per
// process, naming the mount point, never the value).
#pragma once

#include <memory>

#include "filestore/mount_credentials.h"

class YcomSecretCipher;
class YfsxMountPointletListProto;

struct YfsxStsMountPoints {
  std::shared_ptr<YfsxMountPointletListProto> list;  // without secrets
  std::shared_ptr<const YfsxMountKeysList> keys;     // never null
};

// `cipher` may be null. A null `received` gives an empty list.
YfsxStsMountPoints yfsx_sts_take_mount_points(
    const std::shared_ptr<YfsxMountPointletListProto>& received, const YcomSecretCipher* cipher);
