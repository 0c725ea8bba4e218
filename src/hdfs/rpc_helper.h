// Converters from the namenode's reply messages to the client's values.
// A located block whose storage lists do not match its locations converts
// to null (and so does a block list holding one), never read past a list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ClientNamenodeProtocol.pb.h"
#include "Security.pb.h"
#include "acl.pb.h"
#include "common/acl_entry.h"
#include "common/content_summary.h"
#include "common/credential_info.h"
#include "common/fs_records.h"
#include "common/file_status.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/located_block.h"
#include "fscommon/token.h"
#include "hdfs.pb.h"
#include "hdfs/located_file_status.h"
#include "xattr.pb.h"

namespace YhdfsRpcHelper {

std::shared_ptr<YfsLocatedBlocksInfo> Convert(const hadoop::hdfs::LocatedBlocksProto& proto);
std::shared_ptr<YfsLocatedBlock> Convert(const hadoop::hdfs::LocatedBlockProto& proto);
std::shared_ptr<YfsDatanodeInfo> Convert(const hadoop::hdfs::DatanodeInfoProto& proto);
std::shared_ptr<YfsExtendedBlock> Convert(const hadoop::hdfs::ExtendedBlockProto& proto);
std::shared_ptr<YfsToken> Convert(const hadoop::common::TokenProto& proto);
// Children count from the reply, permission with its extension bits.
std::shared_ptr<YdoFileStatus> Convert(const std::string& parent, const hadoop::hdfs::HdfsFileStatusProto& proto);

// "/" + name under "/" or "", the parent for an empty name, else
// parent + "/" + name.
std::string FullPath(const std::string& parent, const std::string& name);
// SSD 2 -> 1, ARCHIVE 3 -> 3, RAM_DISK 4 -> 0, DISK and others -> 2.
int32_t ConvertStorageType(int32_t proto);

}  // namespace YhdfsRpcHelper

class YhdfsPBHelper {
 public:
  static std::shared_ptr<YdoFileStatus> convertFileStatus(const hadoop::hdfs::HdfsFileStatusProto& proto);
  static std::shared_ptr<YdoFileStatus> convertFileStatus(const std::string& parent,
                                                          const hadoop::hdfs::HdfsFileStatusProto& proto);
  // Appends the entries of partialListing in order.
  static void convertFileListing(const hadoop::hdfs::DirectoryListingProto& listing,
                                 std::vector<std::shared_ptr<YdoFileStatus>>& out);
  static void convertFileListing(const std::string& parent, const hadoop::hdfs::DirectoryListingProto& listing,
                                 std::vector<std::shared_ptr<YdoFileStatus>>& out);
  static std::shared_ptr<YdoContentSummary> convertContentSummary(const hadoop::hdfs::ContentSummaryProto& proto);

  // No caller in the client; kept so the conversions exist in one place.
  static std::shared_ptr<YdoToken> convertToken(const hadoop::common::TokenProto& proto);
  static std::shared_ptr<YdoAclStatus> convertAclStatus(const hadoop::hdfs::AclStatusProto& proto);
  static std::shared_ptr<YdoAclEntry> convertAclEntry(const hadoop::hdfs::AclEntryProto& proto);
  static std::shared_ptr<YdoFilePermission> convertFsPermissionProto(const hadoop::hdfs::FsPermissionProto& proto);
  static void convertAclEntryProto(hadoop::hdfs::AclEntryProto* proto, const YdoAclEntry& entry);
  static std::shared_ptr<YdoXAttr> convertXAttr(const hadoop::hdfs::XAttrProto& proto);
  static void convertXAttrProto(hadoop::hdfs::XAttrProto* proto, const YdoXAttr& xattr);
  // One location per block: host names, "ip:xferPort" names and the same
  // as topology paths; an absent list gives an empty result.
  static std::vector<YdoBlockLocation> convertBlockLocations(const std::shared_ptr<YfsLocatedBlockList>& blocks);
  // The file id stays a number; located blocks from `locations` (an empty
  // block list when the reply has none).
  static YfsLocatedFileStatusPtr convertLocatedFileStatus(const hadoop::hdfs::HdfsFileStatusProto& proto);
  static YfsLocatedFileStatusPtr convertLocatedFileStatus(const std::string& parent,
                                                          const hadoop::hdfs::HdfsFileStatusProto& proto);
  static void convertListingProto(const hadoop::hdfs::DirectoryListingProto& listing,
                                  std::vector<YfsLocatedFileStatusPtr>& out);
  static void convertListingProto(const std::string& parent, const hadoop::hdfs::DirectoryListingProto& listing,
                                  std::vector<YfsLocatedFileStatusPtr>& out);
  // An absent fallback policy converts as an empty list.
  static std::shared_ptr<YhdfsBlockStoragePolicy> convertBlockStoragePolicy(
      const hadoop::hdfs::BlockStoragePolicyProto& proto);
  static YfsStorageTypeVector convertStorageTypes(const hadoop::hdfs::StorageTypesProto& proto);
};
