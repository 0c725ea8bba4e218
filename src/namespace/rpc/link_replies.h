// Parts shared by the replies to connect and heartbeat calls of storage
// services and clients.
#pragma once

#include <memory>
#include <vector>

#include "common/str_util.h"
#include "namespace/mount/mount_service.h"

class YfsxNsOfferService;

// The encoded mount-point list (every mount point, the table's version)
// with the given credentials; null without a mount service.
YdoStringPtr yfsxNsEncodedMountPoints(const YfsxNsOfferService* root, YfsxMountCredentials credentials);

// The mount table's current version; 0 without a mount service.
int64_t yfsxNsMountVersion(const YfsxNsOfferService* root);

// Transfer addresses of the healthy storage services that have a disk
// cache; empty without a system manager.
std::vector<YdoStringPtr> yfsxNsStorageNodes(const YfsxNsOfferService* root);
