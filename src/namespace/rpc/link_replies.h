// Parts shared by the replies to connect and heartbeat calls of storage
// services and clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "namespace/mount/mount_service.h"

class YfsxNsOfferService;
class YfsxNsCallBase;
class YfsxNsRpcCallBase;

// Texts of the refusals the link calls share.
inline constexpr const char* kYfsxNsParseArgumentMsg = "Failed to parse argument";
inline constexpr const char* kYfsxNsNoManagerMsg = "Error when process connect request: storageManager is null";
inline constexpr const char* kYfsxNsNoManagerLog = "Error when process connect request: storage Manager is null";

// The composition root the call was made with; null without one.
YfsxNsOfferService* yfsxNsRootOf(const YfsxNsCallBase* call);

// Posts |call| to the system manager's pool; without a system manager it is
// answered at once with 13006.
void yfsxNsPostToSystemManager(YfsxNsRpcCallBase* call);

// Answers 13007 "Failed to parse argument" (ERROR log with the code).
void yfsxNsRefuseUnparsable(YfsxNsRpcCallBase* call);

// Answers 13006 for a missing system manager (WARNING log).
void yfsxNsRefuseNoManager(YfsxNsRpcCallBase* call);

// The encoded mount-point list (every mount point, the table's version)
// with the given credentials; null without a mount service.
YdoStringPtr yfsxNsEncodedMountPoints(const YfsxNsOfferService* root, YfsxMountCredentials credentials);

// The mount table's current version; 0 without a mount service.
int64_t yfsxNsMountVersion(const YfsxNsOfferService* root);

// Takes a heartbeat's metrics `report` into the namespace's report metrics
// when metrics are on and there is a report, with an INFO line naming who
// sent it (`from`: "client", "sts"). With a `sender` (its id) and the call
// id, a heartbeat sent again is taken once.
void yfsxNsTakeReportMetrics(const YfsxNsOfferService* root, const YdoStringPtr& report,
                             const char* from, const std::string& sender = "", uint64_t callId = 0);

// Transfer addresses of the healthy storage services that have a disk
// cache; empty without a system manager.
std::vector<YdoStringPtr> yfsxNsStorageNodes(const YfsxNsOfferService* root);
