// The located-status, listing and storage-policy converters of
// YhdfsPBHelper.
#include "common/logging.h"
#include "hdfs/rpc_helper.h"

// Copies the plain fields first, then the block locations. The path is stored exactly as the
// message carries it; the overload taking a parent replaces it afterwards.
YfsLocatedFileStatusPtr YhdfsPBHelper::convertLocatedFileStatus(
    const hadoop::hdfs::HdfsFileStatusProto& proto) {
  auto s = std::make_shared<YfsLocatedFileStatus>();
  s->setLen(static_cast<int64_t>(proto.length()));
  // True for IS_DIR alone, so a plain file and a symlink both report false here.
  s->setIsdir(proto.filetype() == hadoop::hdfs::HdfsFileStatusProto::IS_DIR);
  s->setReplication(static_cast<int32_t>(proto.block_replication()));
  s->setBlockSize(static_cast<int64_t>(proto.blocksize()));
  s->setModificationTime(static_cast<int64_t>(proto.modification_time()));
  s->setAccessTime(static_cast<int64_t>(proto.access_time()));
  // An empty target means there is no link, and the field then stays as the constructor left it.
  if (!proto.symlink().empty()) s->setSymlink(std::make_shared<std::string>(proto.symlink()));
  s->setPermission(
      std::make_shared<YdoFilePermission>(static_cast<int16_t>(proto.permission().perm())));
  s->setOwner(std::make_shared<std::string>(proto.owner()));
  s->setGroup(std::make_shared<std::string>(proto.group()));
  s->setPath(std::make_shared<std::string>(proto.path()));
  s->setFileId(proto.fileid());
  // Set to -1 for each entry, directories included; no child count is taken from the message.
  s->setChildrenNum(-1);
  s->setDeltaGeneration(proto.deltageneration());
  s->setBackendLocation(std::make_shared<std::string>(proto.backendlocation()));
  s->setStoragePolicy(static_cast<int32_t>(proto.storagepolicy()));
  YfsLocatedBlocksInfoPtr blocks;
  if (proto.has_locations()) {
    blocks = YhdfsRpcHelper::Convert(proto.locations());
    if (!blocks) {
      LOG(WARNING) << "Located status of " << proto.path()
                   << " holds storage lists that do not match its locations; blocks left out";
    }
  }
  // Absent locations and a refused conversion both end here, so the status carries an info object
  // with an empty block list instead of a null pointer.
  if (!blocks) {
    blocks = std::make_shared<YfsLocatedBlocksInfo>(
        0, false, std::make_shared<YfsLocatedBlockList>(), nullptr, false, nullptr);
  }
  s->setBlockLocations(blocks);
  return s;
}

// Converts as above, then overwrites the path with the one FullPath builds from the parent and the
// entry's own path.
YfsLocatedFileStatusPtr YhdfsPBHelper::convertLocatedFileStatus(
    const std::string& parent, const hadoop::hdfs::HdfsFileStatusProto& proto) {
  auto s = convertLocatedFileStatus(proto);
  s->setPath(std::make_shared<std::string>(YhdfsRpcHelper::FullPath(parent, proto.path())));
  return s;
}

// Appends without clearing out, so the pages of a long listing can be gathered in one vector, in
// the order received.
void YhdfsPBHelper::convertListingProto(const hadoop::hdfs::DirectoryListingProto& listing,
                                        std::vector<YfsLocatedFileStatusPtr>& out) {
  for (const auto& entry : listing.partiallisting()) out.push_back(convertLocatedFileStatus(entry));
}

void YhdfsPBHelper::convertListingProto(const std::string& parent,
                                        const hadoop::hdfs::DirectoryListingProto& listing,
                                        std::vector<YfsLocatedFileStatusPtr>& out) {
  for (const auto& entry : listing.partiallisting()) {
    out.push_back(convertLocatedFileStatus(parent, entry));
  }
}

// Keeps the order of the message and yields one element per entry, duplicates included.
YfsStorageTypeVector YhdfsPBHelper::convertStorageTypes(
    const hadoop::hdfs::StorageTypesProto& proto) {
  YfsStorageTypeVector out;
  for (int t : proto.storagetypes()) {
    out.push_back(std::make_shared<YfsStorageType>(YhdfsRpcHelper::ConvertStorageType(t)));
  }
  return out;
}

// The three lists share one type, so swapping them would still compile: the order is creation,
// creation fallback, replication fallback.
std::shared_ptr<YhdfsBlockStoragePolicy> YhdfsPBHelper::convertBlockStoragePolicy(
    const hadoop::hdfs::BlockStoragePolicyProto& proto) {
  return std::make_shared<YhdfsBlockStoragePolicy>(
      static_cast<int32_t>(proto.policyid()), proto.name(),
      convertStorageTypes(proto.creationpolicy()),
      convertStorageTypes(proto.creationfallbackpolicy()),
      convertStorageTypes(proto.replicationfallbackpolicy()));
}
