/*
 * Turns protobuf messages of the HDFS client protocol into the client's own objects, and ACL
 * entries and extended attributes back into messages. Located blocks are converted from the list
 * down to each block's token, datanodes and storage types, and a mismatch in one block makes the
 * whole list null. File statuses all start from one plain conversion, which the variants taking a
 * parent extend with a full path. The functions share no state, and the strings they set are
 * copies, so those do not depend on the message afterwards.
 */
#include "hdfs/rpc_helper.h"

#include "hadoop/pb_helper_client.h"

namespace YhdfsRpcHelper {

// An empty name stands for the parent itself: "/a" with "" gives "/a", and "/a" with "b" gives
// "/a/b". The root is handled first, or "/" with "b" would become "//b". Any other parent must
// come without a trailing slash.
std::string FullPath(const std::string& parent, const std::string& name) {
  if (parent.empty() || parent == "/") return "/" + name;
  if (name.empty()) return parent;
  return parent + "/" + name;
}

int32_t ConvertStorageType(int32_t proto) {
  switch (proto) {
    case hadoop::hdfs::SSD: return static_cast<int32_t>(YfsStorageTypeEnum::SSD);
    case hadoop::hdfs::ARCHIVE: return static_cast<int32_t>(YfsStorageTypeEnum::ARCHIVE);
    case hadoop::hdfs::RAM_DISK: return static_cast<int32_t>(YfsStorageTypeEnum::RAM_DISK);
    // DISK itself arrives here, and so does any value this switch does not list, so an unknown
    // storage type is treated as DISK, not as an error.
    default: return static_cast<int32_t>(YfsStorageTypeEnum::DISK);
  }
}

// Null means that some block could not be converted; no partial list is returned. A message
// without a last block is not a failure and gives a result whose last block is null.
std::shared_ptr<YfsLocatedBlocksInfo> Convert(const hadoop::hdfs::LocatedBlocksProto& proto) {
  std::shared_ptr<YfsLocatedBlock> last;
  if (proto.has_lastblock()) {
    last = Convert(proto.lastblock());
    if (!last) return nullptr;
  }
  auto blocks = std::make_shared<YfsLocatedBlockList>();
  for (const auto& b : proto.blocks()) {
    auto block = Convert(b);
    if (!block) return nullptr;
    blocks->push_back(block);
  }
  return std::make_shared<YfsLocatedBlocksInfo>(static_cast<int64_t>(proto.filelength()), proto.underconstruction(),
                                                blocks, last, proto.islastblockcomplete(), nullptr);
}

std::shared_ptr<YfsLocatedBlock> Convert(const hadoop::hdfs::LocatedBlockProto& proto) {
  auto token = Convert(proto.blocktoken());
  auto locations = std::make_shared<YfsDatanodeInfoList>();
  for (const auto& d : proto.locs()) locations->push_back(Convert(d));
  auto block = Convert(proto.b());
  std::shared_ptr<YfsLocatedBlock> located;
  // Without storage types the storage ids are ignored as well, even if the message has some.
  if (proto.storagetypes_size() == 0) {
    located = std::make_shared<YfsLocatedBlock>(block, locations);
  } else {
    // Types and ids are matched to the datanodes by index, so all three lists need the same
    // length. Three locations with two types give null.
    if (proto.storagetypes_size() != proto.locs_size() || proto.storageids_size() != proto.locs_size()) {
      return nullptr;
    }
    auto ids = std::make_shared<YdoStringList>();
    for (const auto& id : proto.storageids()) ids->push_back(std::make_shared<std::string>(id));
    auto types = std::make_shared<YfsStorageTypeList>();
    for (int t : proto.storagetypes()) types->push_back(ConvertStorageType(t));
    located = std::make_shared<YfsLocatedBlock>(block, locations, ids, types);
  }
  located->setToken(token);
  located->setStartOffset(static_cast<int64_t>(proto.offset()));
  located->setCorrupt(proto.corrupt());
  return located;
}

// Takes over only the node's identity, ports and network location; whatever else the message holds
// is dropped.
std::shared_ptr<YfsDatanodeInfo> Convert(const hadoop::hdfs::DatanodeInfoProto& proto) {
  const auto& id = proto.id();
  auto nodeId = std::make_shared<YfsDatanodeID>(
      std::make_shared<std::string>(id.ipaddr()), std::make_shared<std::string>(id.hostname()),
      std::make_shared<std::string>(id.datanodeuuid()), static_cast<int32_t>(id.xferport()),
      static_cast<int32_t>(id.infoport()), 0, static_cast<int32_t>(id.ipcport()));
  return std::make_shared<YfsDatanodeInfo>(nodeId, std::make_shared<std::string>(proto.location()));
}

std::shared_ptr<YfsExtendedBlock> Convert(const hadoop::hdfs::ExtendedBlockProto& proto) {
  return YfsPBHelperClient::convertExtendedBlockProto(proto);
}

std::shared_ptr<YfsToken> Convert(const hadoop::common::TokenProto& proto) {
  // All four arguments have the same type, so the compiler would not notice a swap. The order is
  // identifier, password, kind, service.
  return std::make_shared<YfsToken>(
      std::make_shared<std::string>(proto.identifier()), std::make_shared<std::string>(proto.password()),
      std::make_shared<std::string>(proto.kind()), std::make_shared<std::string>(proto.service()));
}

std::shared_ptr<YdoFileStatus> Convert(const std::string& parent, const hadoop::hdfs::HdfsFileStatusProto& proto) {
  auto status = YhdfsPBHelper::convertFileStatus(parent, proto);
  // The plain conversion leaves childrenNum at -1 and sets a basic permission. Both are replaced
  // here, so these lines must follow it.
  status->childrenNum = proto.childrennum();
  status->permission =
      std::make_shared<YdoFilePermissionExtension>(static_cast<int16_t>(proto.permission().perm()));
  return status;
}

}  // namespace YhdfsRpcHelper

std::shared_ptr<YdoFileStatus> YhdfsPBHelper::convertFileStatus(const hadoop::hdfs::HdfsFileStatusProto& proto) {
  auto s = std::make_shared<YdoFileStatus>();
  if (proto.filetype() == hadoop::hdfs::HdfsFileStatusProto::IS_DIR) {
    s->type = YdoFileStatus::kTypeDirectory;
  } else {
    // For anything but a directory the link target decides, not the file type in the message: a
    // non-empty target makes a symlink, an empty one a file.
    s->type = proto.symlink().empty() ? YdoFileStatus::kTypeFile : YdoFileStatus::kTypeSymlink;
  }
  s->length = static_cast<int64_t>(proto.length());
  s->replication = static_cast<int32_t>(proto.block_replication());
  s->blockSize = static_cast<int64_t>(proto.blocksize());
  s->modificationTime = static_cast<int64_t>(proto.modification_time());
  s->accessTime = static_cast<int64_t>(proto.access_time());
  if (!proto.symlink().empty()) s->symlink = std::make_shared<std::string>(proto.symlink());
  s->permission = std::make_shared<YdoFilePermission>(static_cast<int16_t>(proto.permission().perm()));
  s->owner = std::make_shared<std::string>(proto.owner());
  s->group = std::make_shared<std::string>(proto.group());
  s->path = std::make_shared<std::string>(proto.path());
  s->fileId = std::make_shared<std::string>(std::to_string(proto.fileid()));
  // A placeholder for an unknown count; the Convert overload that takes a parent fills in the real
  // value.
  s->childrenNum = -1;
  s->deltaGeneration = proto.deltageneration();
  s->backendLocation = std::make_shared<std::string>(proto.backendlocation());
  s->storagePolicy = static_cast<int32_t>(proto.storagepolicy());
  return s;
}

std::shared_ptr<YdoFileStatus> YhdfsPBHelper::convertFileStatus(const std::string& parent,
                                                                const hadoop::hdfs::HdfsFileStatusProto& proto) {
  auto s = convertFileStatus(proto);
  // Replaces the path exactly as the message had it, which the plain conversion stored, with one
  // joined to the parent.
  s->path = std::make_shared<std::string>(YhdfsRpcHelper::FullPath(parent, proto.path()));
  return s;
}

// Appends without clearing out, so successive pages of one directory can be gathered in the same
// vector. Whether more entries follow is not reported; the caller has to look at the listing for
// that.
void YhdfsPBHelper::convertFileListing(const hadoop::hdfs::DirectoryListingProto& listing,
                                       std::vector<std::shared_ptr<YdoFileStatus>>& out) {
  for (const auto& e : listing.partiallisting()) out.push_back(convertFileStatus(e));
}

void YhdfsPBHelper::convertFileListing(const std::string& parent, const hadoop::hdfs::DirectoryListingProto& listing,
                                       std::vector<std::shared_ptr<YdoFileStatus>>& out) {
  for (const auto& e : listing.partiallisting()) out.push_back(convertFileStatus(parent, e));
}

std::shared_ptr<YdoContentSummary> YhdfsPBHelper::convertContentSummary(const hadoop::hdfs::ContentSummaryProto& p) {
  // Six integers in a row, so a swap would compile unnoticed. The casts turn an unsigned quota
  // with all bits set into -1.
  return std::make_shared<YdoContentSummary>(static_cast<int64_t>(p.length()), static_cast<int64_t>(p.filecount()),
                                             static_cast<int64_t>(p.directorycount()), static_cast<int64_t>(p.quota()),
                                             static_cast<int64_t>(p.spaceconsumed()),
                                             static_cast<int64_t>(p.spacequota()));
}

std::shared_ptr<YdoToken> YhdfsPBHelper::convertToken(const hadoop::common::TokenProto& proto) {
  auto t = std::make_shared<YdoToken>();
  t->setIdentifier(std::make_shared<std::string>(proto.identifier()));
  t->setKind(std::make_shared<std::string>(proto.kind()));
  t->setPassword(std::make_shared<std::string>(proto.password()));
  t->setService(std::make_shared<std::string>(proto.service()));
  return t;
}

std::shared_ptr<YdoAclStatus> YhdfsPBHelper::convertAclStatus(const hadoop::hdfs::AclStatusProto& proto) {
  auto status = std::make_shared<YdoAclStatus>();
  status->setOwner(std::make_shared<std::string>(proto.owner()));
  status->setGroup(std::make_shared<std::string>(proto.group()));
  auto entries = std::make_shared<YdoAclEntry::List>();
  for (const auto& e : proto.entries()) entries->push_back(convertAclEntry(e));
  status->setEntries(entries);
  status->setStickyBit(proto.sticky());
  // Without a permission in the message the status keeps whatever its constructor set. The entry
  // list, by contrast, is set even when empty.
  if (proto.has_permission()) status->setPermission(convertFsPermissionProto(proto.permission()));
  return status;
}

std::shared_ptr<YdoAclEntry> YhdfsPBHelper::convertAclEntry(const hadoop::hdfs::AclEntryProto& proto) {
  auto e = std::make_shared<YdoAclEntry>();
  // Type, scope and permission keep their protobuf numbers, and convertAclEntryProto casts them
  // straight back. Renumbering either side would break both directions.
  e->setType(static_cast<int32_t>(proto.type()));
  e->setScope(static_cast<int32_t>(proto.scope()));
  e->setPermission(static_cast<int32_t>(proto.permissions()));
  // The name stays null when absent, as for the entries of the owner, the mask or others.
  if (proto.has_name()) e->setName(std::make_shared<std::string>(proto.name()));
  return e;
}

std::shared_ptr<YdoFilePermission> YhdfsPBHelper::convertFsPermissionProto(const hadoop::hdfs::FsPermissionProto& p) {
  return std::make_shared<YdoFilePermission>(static_cast<int16_t>(p.perm()));
}

void YhdfsPBHelper::convertAclEntryProto(hadoop::hdfs::AclEntryProto* proto, const YdoAclEntry& entry) {
  // The numbers must be values the protobuf enums define, since the casts do not check them.
  proto->set_type(static_cast<hadoop::hdfs::AclEntryProto::AclEntryTypeProto>(entry.getType()));
  proto->set_scope(static_cast<hadoop::hdfs::AclEntryProto::AclEntryScopeProto>(entry.getScope()));
  proto->set_permissions(static_cast<hadoop::hdfs::AclEntryProto::FsActionProto>(entry.getPermission()));
  if (entry.getName()) proto->set_name(*entry.getName());
}

std::shared_ptr<YdoXAttr> YhdfsPBHelper::convertXAttr(const hadoop::hdfs::XAttrProto& proto) {
  auto x = std::make_shared<YdoXAttr>();
  x->setNameSpace(static_cast<int32_t>(proto.namespace_()));
  if (proto.has_name()) x->setName(std::make_shared<std::string>(proto.name()));
  if (proto.has_value()) x->setValue(std::make_shared<std::string>(proto.value()));
  return x;
}

void YhdfsPBHelper::convertXAttrProto(hadoop::hdfs::XAttrProto* proto, const YdoXAttr& xattr) {
  proto->set_namespace_(static_cast<hadoop::hdfs::XAttrProto::XAttrNamespaceProto>(xattr.getNameSpace()));
  if (xattr.getName()) proto->set_name(*xattr.getName());
  // An empty value is left out, so on the wire it looks the same as a null one, and convertXAttr
  // yields null for both.
  if (xattr.getValue() && !xattr.getValue()->empty()) proto->set_value(*xattr.getValue());
}

// Gives one location for each block, in order, and an empty vector for a null list. The entries
// themselves must not be null, which holds for lists built by Convert.
std::vector<YdoBlockLocation> YhdfsPBHelper::convertBlockLocations(const std::shared_ptr<YfsLocatedBlockList>& blocks) {
  std::vector<YdoBlockLocation> out;
  if (!blocks) return out;
  for (const auto& b : *blocks) {
    // These stay null for a block without a location list. Otherwise they run in parallel, one
    // element for each datanode.
    YdoStringListPtr hosts, names, paths;
    const auto locations = b->getLocations();
    if (locations) {
      hosts = std::make_shared<YdoStringList>();
      names = std::make_shared<YdoStringList>();
      paths = std::make_shared<YdoStringList>();
      for (const auto& d : *locations) {
        hosts->push_back(d->getHostName());
        // A missing IP address leaves just the port, as in ":9866".
        auto name = std::make_shared<std::string>((d->getIpAddr() ? *d->getIpAddr() : "") + ":" +
                                                  std::to_string(d->getXferPort()));
        names->push_back(name);
        // Names and paths share one string object, so changing it in place through one list would
        // show in the other.
        paths->push_back(name);
      }
    }
    out.emplace_back(hosts, names, paths, b->getStartOffset(), b->getNumBytes(), b->isCorrupt());
  }
  return out;
}
