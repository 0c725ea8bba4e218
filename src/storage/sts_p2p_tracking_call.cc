/*
 * Takes one peer's report about a shared object, checks it, applies it to that object's tracker
 * and answers with the tracker's table. The first step only hands the call to the blocklet
 * service; the real work is done later in handle(). There the request's path, offsets and prefix
 * are checked before a tracker is asked for, and room for the reported offsets is reserved before
 * any location changes. Removals are then applied, ownership is added, and the table is read last,
 * so the reply already reflects the report.
 */
#include "storage/sts_p2p_tracking_call.h"

#include <map>
#include <string>
#include <unordered_set>

#include "common/logging.h"
#include "inode/path_form.h"
#include "storage/blocklet_service.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/tracking_manager.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

constexpr const char* kCorrupted = "P2P Tracking request is corrupted.";
constexpr const char* kBadObjectOffset = "P2P object offset is invalid.";
constexpr const char* kBadBlockletOffset = "P2P blocklet offset is invalid.";
constexpr const char* kPathNotEnabled = "Path is not P2P enabled.";
constexpr const char* kNoManager = "P2P Tracking manager does not exist.";
constexpr const char* kTooManyOffsets = "P2P report names more blocklet offsets than one object holds.";

using OwnedBlocks = std::map<std::string, std::unordered_set<int64_t>>;

// True when the host of |location| ("host:port", "[v6]:port" or a bare
// address) is the address |peer|. A sender on this host may name any
// address of this host (it may reach the tracker over loopback).
bool isSendersLocation(const std::string& location, const yrpc::IpAddress& peer) {
  if (peer.is_unspecified()) return false;
  std::string host;
  int port = 0;
  // A location that does not split into host and port is taken whole as the host. Brackets still
  // around it are then removed, so "[::1]" becomes "::1"; the size test keeps front() and back()
  // off an empty string.
  if (!yrpc::SplitHostPort(location, &host, &port)) host = location;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  yrpc::IpAddress address;
  // Text that does not parse as an address cannot be compared with the peer, so it counts as
  // foreign.
  if (!yrpc::IpAddress::Parse(host, &address)) return false;
  if (yrpc::UnmapAddress(address) == yrpc::UnmapAddress(peer)) return true;
  return yrpc::IsLocalAddress(peer) && yrpc::IsLocalAddress(address);
}

// The owned blocks of the request grouped by location; entries without a
// location are skipped, and so are locations that are not the sender's.
OwnedBlocks groupOwnedBlocks(YfsxStsP2PTrackingRequestProto& request,
                             const yrpc::IpAddress& peer) {
  OwnedBlocks owned;
  // Remembers foreign locations so that each is logged once per request: 500 blocks under one such
  // location give one warning, though all 500 are dropped.
  std::unordered_set<std::string> refused;
  auto blocks = request.getOwnedBlocks();
  if (!blocks) return owned;
  for (const auto& block : *blocks) {
    if (!block) continue;
    const YdoStringPtr location = block->getLocation();
    if (!location || location->empty()) continue;
    if (!isSendersLocation(*location, peer)) {
      if (refused.insert(*location).second) {
        LOG(WARNING) << "Ignored P2P owned blocks of location " << *location << " reported by "
                     << peer.to_string() << ": a peer may only report its own blocks";
      }
      continue;
    }
    // The first offset of a location creates its set, and repeats collapse: offsets 0, 0 and 4 are
    // kept as {0, 4}.
    owned[*location].insert(block->getOffset());
  }
  return owned;
}

// Null entries and empty strings do not count as locations, so a list holding nothing else is
// treated like a missing one.
bool hasLocation(const YdoStringListPtr& locations) {
  if (!locations) return false;
  for (const auto& location : *locations) {
    if (location && !location->empty()) return true;
  }
  return false;
}

using NoCaches = std::shared_ptr<std::vector<std::shared_ptr<YfsxP2PBlockletDistProto>>>;

// The offsets the report makes entries of the table: owned ones and those
// a not-cached report names for some location.
std::unordered_set<int64_t> reportedOffsets(const OwnedBlocks& owned, const NoCaches& noCaches) {
  // A set, so an offset reported twice is counted once against the limit: A owning {0, 4}, B
  // owning {4} and a not-cached entry for 8 give three offsets.
  std::unordered_set<int64_t> offsets;
  for (const auto& [location, blocks] : owned) offsets.insert(blocks.begin(), blocks.end());
  if (noCaches) {
    // Entries are dereferenced without a null test; handle() must have refused lists with null
    // entries before calling this.
    for (const auto& entry : *noCaches) {
      if (hasLocation(entry->getLocations())) offsets.insert(entry->getOffset());
    }
  }
  return offsets;
}

YdoStringPtr encodeTable(const P2PDistTable::Map& table) {
  YfsxStsP2PTrackingReplyProto reply;
  for (const auto& [offset, locations] : table) {
    // An offset can stay in the table with no location left. It is left out of the reply, so a
    // peer is told only of offsets that have at least one location.
    if (locations.empty()) continue;
    auto dist = std::make_shared<YfsxP2PBlockletDistProto>();
    dist->setOffset(offset);
    auto list = std::make_shared<YdoStringList>();
    list->reserve(locations.size());
    for (const auto& location : locations) list->push_back(YdoStrUtil::toPtr(location));
    dist->setLocations(list);
    reply.addDist(dist);
  }
  return reply.encode();
}

}  // namespace

void YfsxStsP2PTrackingCall::execute() {
  auto service = context_ && context_->root ? context_->root->getBlockletService() : nullptr;
  if (!service) {
    finishWith(YfsxStsErrorCode::kFailed, YfsxStsBlockletService::kNoTrackingPool);
    return;
  }
  // Passing a shared pointer lets the service keep the call alive after this function returns.
  service->handleTrackingTask(shared_from_this());
}

void YfsxStsP2PTrackingCall::handle() {
  auto request = YfsxStsP2PTrackingRequestProto::fromData(getRequest());
  auto context = request ? request->getObject() : nullptr;
  YdoStringPtr path = context ? context->getPath() : nullptr;
  // One test covers three failures: undecodable data, no object and an object without a path. Past
  // it, context is known to be non-null, since the path came from it.
  if (!path) {
    LOG(ERROR) << "Received tracking request but the data is corrupted.";
    finishWith(YfsxStsErrorCode::kParseFailed, kCorrupted);
    return;
  }
  // Objects are tracked by the one form of their path only.
  std::string reason;
  if (!YfsxPathForm::isOneForm(*path, reason)) {
    // Only the length of a refused path is logged; the text itself is logged after the check has
    // passed.
    LOG(WARNING) << "Refuse tracking request for a path of " << path->size() << " bytes: " << reason;
    finishWith(YfsxStsErrorCode::kP2PInvalidArgument, ("Invalid path: " + reason).c_str());
    return;
  }
  P2PObject object;
  object.path = path;
  object.offset = context->getOffset();
  object.fileSize = context->getFileSize();
  object.mtime = context->getMtime();
  object.etag = context->getEtag();
  LOG(INFO) << "Received tracking request for path: " << *path
            << " and object offset: " << object.offset;

  // context_ and its root are used unchecked here because execute() passes the call on only after
  // finding both.
  const auto& root = context_->root;
  const auto options = root->getOptions();
  if (!P2PUtil::isObjectOffsetValid(object.offset, options->getP2PObjectMaxLength())) {
    finishWith(YfsxStsErrorCode::kP2PInvalidArgument, kBadObjectOffset);
    return;
  }
  auto noCaches = request->getNoCaches();
  // One null entry or invalid offset refuses the whole report, before anything is applied. The
  // later loops over this list rely on that.
  if (noCaches) {
    for (const auto& entry : *noCaches) {
      if (!entry ||
          !P2PUtil::isBlockletOffsetValid(entry->getOffset(), options->getP2PBlockletMaxLength())) {
        finishWith(YfsxStsErrorCode::kP2PInvalidArgument, kBadBlockletOffset);
        return;
      }
    }
  }
  if (!P2PUtil::isPathMatch(path, options->getP2PFilePrefixes())) {
    finishWith(YfsxStsErrorCode::kP2PInvalidArgument, kPathNotEnabled);
    return;
  }
  auto manager = root->getYfsxTrackingManager();
  if (!manager) {
    finishWith(YfsxStsErrorCode::kInvalidArgument, kNoManager);
    return;
  }
  const OwnedBlocks owned = groupOwnedBlocks(*request, context_->peer.ip);
  auto tracker = manager->getTracker(object);
  // Offsets stay in the table: without a bound, reports of ever new
  // offsets would grow it (and every reply's copy) without end.
  const size_t maxOffsets =
      P2PUtil::maxBlockletsOfObject(options->getP2PObjectMaxLength(), options->getP2PBlockletMaxLength());
  // All offsets are reserved in one step ahead of the updates below, so a report over the limit
  // neither removes nor adds a location.
  if (!tracker->reserveOffsets(reportedOffsets(owned, noCaches), maxOffsets)) {
    LOG(WARNING) << "Refuse tracking request for path " << *path << ": the object would have more than "
                 << maxOffsets << " blocklet offsets";
    finishWith(YfsxStsErrorCode::kP2PInvalidArgument, kTooManyOffsets);
    return;
  }
  // Removals come before additions: a location that the same report names both as unreachable and
  // as an owner is added after being dropped, not lost.
  tracker->removeNoConnections(request->getNoConnections());
  if (noCaches) {
    for (const auto& entry : *noCaches) tracker->removeNoCaches(entry->getOffset(), entry->getLocations());
  }
  for (const auto& [location, offsets] : owned) tracker->updateOwnedBlocks(location, offsets);
  P2PDistTable::Map table;
  tracker->getTable(table);
  setResponse(encodeTable(table));
  finish();
}
