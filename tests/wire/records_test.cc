// Round trips and defaults of a representative record of each family.
#include <gtest/gtest.h>

#include <cstdint>

#include "wire/cache_policy.h"
#include "wire/record_registry.h"
#include "wire/yfsx_records.h"
#include "wire_test_util.h"

namespace {

// Wraps the items in the shared vector type that list setters take. For an empty list the caller
// must name T, as {} gives the compiler nothing to deduce it from.
template <typename T>
std::shared_ptr<std::vector<std::shared_ptr<T>>> listOf(
    std::initializer_list<std::shared_ptr<T>> items) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(items);
}

YdoStringListPtr strings(std::initializer_list<const char*> items) {
  auto list = std::make_shared<YdoStringList>();
  for (const char* s : items) list->push_back(S(s));
  return list;
}

// Returns encoded bytes instead of a wrapper because nested record fields are set from the encoded
// child.
YdoStringPtr headerFor(const char* user) {
  YfsxRequestHeaderProto header;
  header.setUsername(S(user));
  return header.encode();
}

// The size of 42 is a fixed value that the file status test reads back through its nested inode.
YdoStringPtr inodeNamed(const char* name) {
  YfsxInodeStatusProto inode;
  inode.setFileName(S(name));
  inode.setFileId(S("1001"));
  inode.setFileSize(42);
  return inode.encode();
}

}  // namespace

// A value equal to its default takes no slot. The default permission is decimal 775, so setting
// 775 stores nothing, while octal 0775 is 509 and must be written. Files and directories use
// separate records whose file type defaults differ.
TEST(WireRecords, InodeDefaultsAndPermissionStorage) {
  YfsxInodeStatusProto empty;
  auto bytes = empty.encode();
  EXPECT_EQ(fieldCount(bytes), 0);
  auto inode = YfsxInodeStatusProto::fromData(bytes);
  ASSERT_NE(inode, nullptr);
  EXPECT_EQ(inode->getFileType(), YfsxFileletType_File);
  EXPECT_EQ(inode->getPermission(), 775);
  EXPECT_EQ(inode->getFileState(), YfsxFileState_UNKNOWN);
  EXPECT_EQ(inode->getSymLink(), nullptr);

  YfsxInodeDirectoryStatusProto dir;
  auto dir_bytes = dir.encode();
  EXPECT_EQ(fieldCount(dir_bytes), 0);
  auto decoded_dir = YfsxInodeDirectoryStatusProto::fromData(dir_bytes);
  EXPECT_EQ(decoded_dir->getFileType(), YfsxFileletType_Directory);
  EXPECT_EQ(decoded_dir->getPermission(), 775);

  YfsxInodeStatusProto octal;
  octal.setPermission(0775);
  EXPECT_TRUE(hasField(octal.encode(), 7));
  YfsxInodeStatusProto decimal;
  decimal.setPermission(775);
  EXPECT_FALSE(hasField(decimal.encode(), 7));
  YfsxInodeStatusProto file;
  file.setFileType(YfsxFileletType_File);
  EXPECT_FALSE(hasField(file.encode(), 0));
}

// Uses values away from the defaults and at the edges of their types, so a narrowed or swapped
// field shows up. File ids are text, which lets them carry the largest unsigned 64-bit number.
TEST(WireRecords, InodeAllFieldsRoundTrip) {
  YfsxInodeStatusProto in;
  in.setFileType(YfsxFileletType_Symlink);
  in.setSymLink(S("/target"));
  in.setFileId(S("18446744073709551615"));
  in.setParentId(S("1"));
  in.setFileName(S("oss://b/a"));
  in.setFileSize(INT64_MAX);
  in.setBlockSize(134217728);
  in.setPermission(0644);
  in.setOwner(S("u"));
  in.setOwnerGroup(S("g"));
  in.setMtime(1700000000000);
  in.setEtag(S("etag-1"));
  in.setDirectChildrenLoaded(true);
  in.setAtime(-5);
  in.setFileState(YfsxFileState_FINALIZED);
  in.setCacheStatus(YfsxCacheStatus_HOT_PIN);
  auto out = YfsxInodeStatusProto::fromData(in.encode());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->getFileType(), YfsxFileletType_Symlink);
  EXPECT_EQ(*out->getSymLink(), "/target");
  EXPECT_EQ(*out->getFileId(), "18446744073709551615");
  EXPECT_EQ(*out->getParentId(), "1");
  EXPECT_EQ(*out->getFileName(), "oss://b/a");
  EXPECT_EQ(out->getFileSize(), INT64_MAX);
  EXPECT_EQ(out->getBlockSize(), 134217728);
  EXPECT_EQ(out->getPermission(), 0644);
  EXPECT_EQ(*out->getOwner(), "u");
  EXPECT_EQ(*out->getOwnerGroup(), "g");
  EXPECT_EQ(out->getMtime(), 1700000000000);
  EXPECT_EQ(*out->getEtag(), "etag-1");
  EXPECT_TRUE(out->getDirectChildrenLoaded());
  EXPECT_EQ(out->getAtime(), -5);
  EXPECT_EQ(out->getFileState(), YfsxFileState_FINALIZED);
  EXPECT_EQ(out->getCacheStatus(), YfsxCacheStatus_HOT_PIN);

  YfsxDirectoryStatisticsProto stats;
  // The largest unsigned value checks that the count is not squeezed through a signed type on the
  // way.
  stats.setDirNum(UINT64_MAX);
  YfsxInodeDirectoryStatusProto dir;
  dir.setStatisticsData(stats.encode());
  dir.setHdfsSymlink(S("/l"));
  dir.setState(YfsxFileState_CREATING);
  auto d = YfsxInodeDirectoryStatusProto::fromData(dir.encode());
  EXPECT_EQ(*d->getHdfsSymlink(), "/l");
  EXPECT_EQ(d->getState(), YfsxFileState_CREATING);
  EXPECT_EQ(d->getStatistics()->getDirNum(), UINT64_MAX);

  YfsxImageInfoProto image;
  image.setMajorVersion(2);
  image.setMinorVersion(1);
  auto i = YfsxImageInfoProto::fromData(image.encode());
  EXPECT_EQ(i->getMajorVersion(), 2);
  EXPECT_EQ(i->getMinorVersion(), 1);
}

// Wire data can carry enum numbers this build does not know. The name functions must answer with
// an empty string on either side of the table instead of indexing outside it.
TEST(WireRecords, EnumNamesStayInsideTheirTables) {
  EXPECT_STREQ(EnumNameYfsxCacheStatus(YfsxCacheStatus_ToCold), "ToCold");
  EXPECT_STREQ(EnumNameYfsxCacheStatus(static_cast<YfsxCacheStatus>(11)), "");
  EXPECT_STREQ(EnumNameYfsxCacheStatus(static_cast<YfsxCacheStatus>(-1)), "");
  // The array order is the numeric order: entry v is the name expected for command value v, from 0
  // to 5.
  const char* cmdlets[] = {"Delete", "Upload", "UnpinBlocklet",
                           "RegisterAccess", "Cache", "Uncache"};
  for (int v = 0; v < 6; ++v) {
    EXPECT_STREQ(EnumNameYfsxCmdletType(static_cast<YfsxCmdletType>(v)), cmdlets[v]);
  }
  // The name table ends with a null pointer right after its six names.
  EXPECT_EQ(EnumNamesYfsxCmdletType()[6], nullptr);
  EXPECT_STREQ(EnumNameYfsxCmdletType(static_cast<YfsxCmdletType>(6)), "");
  EXPECT_STREQ(EnumNameYfsxCmdletType(static_cast<YfsxCmdletType>(-1)), "");
  EXPECT_STREQ(EnumNameYfsxTaskState(YfsxTaskState_FAILED), "FAILED");
  EXPECT_STREQ(EnumNameYfsxTaskState(static_cast<YfsxTaskState>(4)), "");
  EXPECT_STREQ(EnumNameYfsxTaskState(static_cast<YfsxTaskState>(-3)), "");
  EXPECT_STREQ(EnumNameYfsxCachePolicy(YfsxCachePolicy_TIERED_PIN), "TIERED_PIN");
  EXPECT_STREQ(EnumNameYfsxFileletType(YfsxFileletType_MountPoint), "MountPoint");
  EXPECT_STREQ(EnumNameYfsxSaslState(YfsxSaslState_RESPONSE), "RESPONSE");
  EXPECT_STREQ(EnumNameYfsDataType(YfsDataType_ZERO), "ZERO");
  EXPECT_STREQ(EnumNameYfsBackendType(static_cast<YfsBackendType>(2)), "");
}

// Each policy has a status used during the change and one reached at its end. Disk and tiered
// policies share their statuses, and so do their pinned forms.
TEST(WireRecords, CachePolicyPairing) {
  struct Row {
    // Held as a plain int so that the rows can include 7 and -1, which name no policy. For those
    // the transition is ToCold and the final status UNKNOWN.
    int policy;
    YfsxCacheStatus transition;
    YfsxCacheStatus final_status;
  };
  const Row rows[] = {
      {YfsxCachePolicy_NONE, YfsxCacheStatus_ToCold, YfsxCacheStatus_COLD},
      {YfsxCachePolicy_DISK, YfsxCacheStatus_ToWarm, YfsxCacheStatus_WARM},
      {YfsxCachePolicy_TIERED, YfsxCacheStatus_ToWarm, YfsxCacheStatus_WARM},
      {YfsxCachePolicy_MEM, YfsxCacheStatus_ToHot, YfsxCacheStatus_HOT},
      {YfsxCachePolicy_DISK_PIN, YfsxCacheStatus_ToWarmPin, YfsxCacheStatus_WARM_PIN},
      {YfsxCachePolicy_TIERED_PIN, YfsxCacheStatus_ToWarmPin, YfsxCacheStatus_WARM_PIN},
      {YfsxCachePolicy_MEM_PIN, YfsxCacheStatus_ToHotPin, YfsxCacheStatus_HOT_PIN},
      {7, YfsxCacheStatus_ToCold, YfsxCacheStatus_UNKNOWN},
      {-1, YfsxCacheStatus_ToCold, YfsxCacheStatus_UNKNOWN},
  };
  for (const auto& r : rows) {
    auto p = static_cast<YfsxCachePolicy>(r.policy);
    EXPECT_EQ(yfsxTransitionStatusOf(p), r.transition) << r.policy;
    EXPECT_EQ(yfsxFinalStatusOf(p), r.final_status) << r.policy;
    // UNKNOWN has to count as final too, because the two rows without a valid policy go through
    // the same check.
    EXPECT_TRUE(yfsxIsFinalCacheStatus(r.final_status));
    EXPECT_FALSE(yfsxIsFinalCacheStatus(r.transition));
  }
}

TEST(WireRecords, FileletStatusAndLists) {
  YfsxFileletStatusProto status;
  status.setInodeData(inodeNamed("oss://b/dir/f"));
  status.setFilePath(S("oss://b/dir/f"));
  // Empty nested bytes are still a value: the field is stored and reads back as "", unlike the
  // version id, which was never set and reads null.
  status.setLocationsData(S(""));
  auto bytes = status.encode();
  EXPECT_TRUE(hasField(bytes, 2));
  EXPECT_FALSE(hasField(bytes, 3));
  auto decoded = YfsxFileletStatusProto::fromData(bytes);
  EXPECT_EQ(*decoded->getLocationsData(), "");
  EXPECT_EQ(decoded->getVersionId(), nullptr);
  // The path is held twice, directly and inside the nested inode, and both were given the same
  // text.
  EXPECT_EQ(*decoded->getFilePath(), *decoded->getInode()->getFileName());
  EXPECT_EQ(decoded->getInode()->getFileSize(), 42);

  YfsxFileletStatusListProto list;
  list.setFiles(listOf<YfsxFileletStatusProto>({}));
  auto empty = list.encode();
  ASSERT_TRUE(hasField(empty, 0));
  EXPECT_TRUE(YfsxFileletStatusListProto::fromData(empty)->getFiles()->empty());

  YfsxFileletSummaryListProto summaries;
  summaries.setSummarys(listOf<YfsxFileletSummaryProto>({}));
  EXPECT_TRUE(hasField(summaries.encode(), 0));

  // Elements read through the list outlive it.
  auto s1 = std::make_shared<YfsxFileletStatusProto>();
  s1->setInodeData(inodeNamed("a"));
  s1->setFilePath(S("a"));
  YfsxFileletStatusListProto two;
  // The same wrapper is listed twice and must come out as two entries.
  two.setFiles(listOf({s1, s1}));
  auto decoded_list = YfsxFileletStatusListProto::fromData(two.encode());
  auto files = decoded_list->getFiles();
  // Releases the list wrapper before its elements are read; index 1 is then followed down into a
  // nested inode.
  decoded_list.reset();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(*files->at(1)->getInode()->getFileName(), "a");
}

// Builds tables by slot number with the bare builder, so the wrappers' readers are checked without
// their own encoder. A field with id n sits at vtable offset 4 + 2 * n, after two 16-bit header
// entries; the 6 used for the path is therefore id 1.
TEST(WireRecords, RequestsFromAnIndependentEncoder) {
  flatbuffers::FlatBufferBuilder fbb;
  auto path = fbb.CreateString("hdfs://c/p");
  auto start = fbb.StartTable();
  fbb.AddOffset(6, path);
  // The last argument is the default, and AddElement leaves out a value equal to it. Ids 3 and 4
  // thus stay absent, and only id 5, with value 1 against default 0, is written next to the path.
  fbb.AddElement<uint8_t>(4 + 2 * 3, 0, 0);
  fbb.AddElement<uint8_t>(4 + 2 * 4, 0, 0);
  fbb.AddElement<uint8_t>(4 + 2 * 5, 1, 0);
  fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(start)));
  auto list = YfsxNssFileletListRequestProto::fromData(finished(fbb));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->getCmd());
  EXPECT_FALSE(list->getRecursive());
  EXPECT_EQ(*list->getPath(), "hdfs://c/p");

  flatbuffers::FlatBufferBuilder fbb2;
  auto start2 = fbb2.StartTable();
  fbb2.AddElement<uint8_t>(4 + 2 * 3, 1, 0);
  fbb2.Finish(flatbuffers::Offset<void>(fbb2.EndTable(start2)));
  auto bytes = finished(fbb2);
  auto summary = YfsxNssFileletSummaryRequestProto::fromData(bytes);
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->getRecursive());
  // The field was never written, so the generated accessor supplies the schema default of 1000.
  EXPECT_EQ(flatbuffers::GetRoot<YfsxNssFileletSummaryRequest>(bytes->data())->reserved2(), 1000);
  EXPECT_EQ(summary->getPath(), nullptr);
}

// Reply, group list and location list are three separate records, each stored as bytes in the one
// above. Reading one address therefore decodes a level at a time.
TEST(WireRecords, BlockLocationReplyHasThreeLevels) {
  YfsxBlockletGroupListProto groups;
  for (int i = 0; i < 2; ++i) {
    YfsxStringListProto locations;
    locations.addString(S(i == 0 ? "host1:6101" : "localhost:6101"));
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    group->setLocationsData(locations.encode());
    group->setStart(i * 157810688LL);
    group->setLength(157810688LL);
    group->setLogicBlockSize(157810688LL);
    groups.addBlock(group);
  }
  // A null block is ignored, which is why the decoded list has two entries and not three.
  groups.addBlock(nullptr);
  YfsxNssGetCacheBlockLocationsReplyProto reply;
  reply.setValueData(groups.encode());
  auto bytes = reply.encode();

  auto decoded = YfsxNssGetCacheBlockLocationsReplyProto::fromData(bytes);
  ASSERT_NE(decoded, nullptr);
  auto blocks = decoded->getValue()->getBlocks();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ(blocks->at(1)->getStart(), 157810688LL);
  EXPECT_EQ(*blocks->at(1)->getLocations()->getStrings()->at(0), "localhost:6101");

  std::string dump;
  // The dump has to open the nested records as well, because the host names exist only at the
  // innermost level.
  ASSERT_TRUE(yfsxDumpRecord("YfsxNssGetCacheBlockLocationsReply", *bytes, &dump));
  EXPECT_NE(dump.find("\"localhost:6101\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"host1:6101\""), std::string::npos) << dump;

  YfsxBlockletGroupListProto never;
  EXPECT_FALSE(hasField(never.encode(), 0));
  YfsxBlockletGroupListProto given;
  given.setBlocks(listOf<YfsxBlockletGroupProto>({}));
  EXPECT_TRUE(hasField(given.encode(), 0));
  auto unchanged = YfsxBlockletGroupListProto::fromData(given.encode());
  // Ignoring null also means leaving the modified flag alone, so the next encode has no reason to
  // rebuild.
  unchanged->addBlock(nullptr);
  EXPECT_FALSE(unchanged->isModified());
}

TEST(WireRecords, RequestClassNamesAndRawFields) {
  // Held through the common base class, so the name must come from the virtual call on each
  // concrete record.
  std::vector<std::unique_ptr<YfsxRecordProto>> requests;
  requests.push_back(std::make_unique<YfsxNssGetCacheBlockLocationsRequestProto>());
  requests.push_back(std::make_unique<YfsxNssFileletCreateRequestProto>());
  requests.push_back(std::make_unique<YfsxNssConnectRequestProto>());
  requests.push_back(std::make_unique<YfsxNssSaslAuthRpcRequestProto>());
  requests.push_back(std::make_unique<YfsxCltConnectRequestProto>());
  requests.push_back(std::make_unique<YfsxNssDecommissionRequestProto>());
  requests.push_back(std::make_unique<YfsxStsShortCircuitReadRequestProto>());
  const char* names[] = {"YfsxNssGetCacheBlockLocationsRequest",
                         "YfsxNssFileletCreateRequest", "YfsxNssConnectRequest",
                         "YfsxNssSaslAuthRpcRequest", "YfsxCltConnectRequest",
                         "YfsxNssDecommissionRequest",
                         "YfsxStsShortCircuitReadRequest"};
  // Both arrays are matched by position; a request added to one needs its name at the same place
  // in the other.
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_STREQ(requests[i]->getClassName(), names[i]);
  }

  YfsxNssFileletCreateRequestProto create;
  create.setRequestHeaderData(headerFor("bob"));
  create.setPath(S("oss://b/new"));
  // The value 2 shows that this field carries a number and is not reduced to true or false.
  create.setOverWrite(2);
  auto c = YfsxNssFileletCreateRequestProto::fromData(create.encode());
  EXPECT_EQ(c->getOverWrite(), 2);
  EXPECT_EQ(c->getStatusData(), nullptr);
  EXPECT_EQ(*c->getRequestHeader()->getUsername(), "bob");

  YfsxNssDataCacheFileletOpenRequestProto open;
  open.setPath(S("oss://b/f"));
  // No status bytes were set, so the typed getter returns null without anything to decode.
  EXPECT_EQ(YfsxNssDataCacheFileletOpenRequestProto::fromData(open.encode())->getStatus(), nullptr);
}

// Presence depends on what a setter received. An encoded empty list is still a value and takes a
// slot, null takes none, and a scalar equal to its default takes none either.
TEST(WireRecords, ReplyFieldPresence) {
  YfsxNssFileletDiffReplyProto diff;
  YfsxFileletStatusListProto empty_list;
  empty_list.setFiles(listOf<YfsxFileletStatusProto>({}));
  auto empty = empty_list.encode();
  // The same bytes fill four fields, yet each of them is stored as a field of its own.
  diff.setFilesInLocalNotOnNimboData(empty);
  diff.setFilesNotInLocalOnNimboData(empty);
  diff.setFilesNotSyncedLocalData(empty);
  diff.setFilesNotSyncedNimboData(empty);
  EXPECT_EQ(fieldCount(diff.encode()), 4);
  YfsxNssFileletDiffReplyProto partial;
  partial.setFilesInLocalNotOnNimboData(empty);
  partial.setFilesNotInLocalOnNimboData(empty);
  partial.setFilesNotSyncedLocalData(empty);
  partial.setFilesNotSyncedNimboData(nullptr);
  auto three = partial.encode();
  EXPECT_EQ(fieldCount(three), 3);
  // Only the slot that was given null is missing; the other three keep their places.
  EXPECT_FALSE(hasField(three, 3));

  YfsxNssAtomicCacheReplyProto atomic;
  atomic.setTaskId(S("17"));
  atomic.setMetaSynced(false);
  auto atomic_bytes = atomic.encode();
  // Setting metaSynced to false adds nothing, as false is its default, so the task id is the one
  // stored field.
  EXPECT_EQ(fieldCount(atomic_bytes), 1);
  EXPECT_TRUE(hasField(atomic_bytes, 0));

  YfsxNssHeartbeatReplyProto heartbeat;
  heartbeat.setStorageNodes(strings({"h1:6101"}));
  auto hb = heartbeat.encode();
  EXPECT_FALSE(hasField(hb, 0));
  EXPECT_EQ(YfsxNssHeartbeatReplyProto::fromData(hb)->getBatchTaskList(), nullptr);

  YfsxNssListAllMountPointsReplyProto mounts;
  mounts.setMountPoints(listOf<YfsxMountPointletProto>({}));
  auto m = YfsxNssListAllMountPointsReplyProto::fromData(mounts.encode());
  ASSERT_NE(m->getMountPoints(), nullptr);
  EXPECT_TRUE(m->getMountPoints()->empty());

  YfsxNssFileletStatusReplyProto status_reply;
  status_reply.setStatusData(S("x"));
  // The status bytes are not a valid record, but that does not touch the return code, which reads
  // its default of 0.
  EXPECT_EQ(YfsxNssFileletStatusReplyProto::fromData(status_reply.encode())->getRetCode(), 0);
}

TEST(WireRecords, StorageLinkRecords) {
  // Fourteen distinct values, none equal to a default, so every field is stored and a mix-up
  // between two getters would be noticed.
  YfsxNodeletInfoProto node;
  node.setStorageId(S("sid"));
  node.setTransferAddress(S("10.0.0.1:6101"));
  node.setStorageState(3);
  node.setOptions(S("{}"));
  node.setClusterId(S("c1"));
  node.setTotalDiskUsage(1);
  node.setTotalCapacity(2);
  node.setCurrentDiskId(31);
  node.setStartTime(4);
  node.setStartDateTime(S("Thu"));
  node.setVersion(S("4.6.9"));
  node.setGitRev(S("abc"));
  node.setTotalMemUsage(5);
  node.setTotalMemCapacity(6);
  auto shared = node.encode();
  EXPECT_EQ(fieldCount(shared), 14);
  auto n = YfsxNodeletInfoProto::fromData(shared);
  EXPECT_EQ(*n->getStorageId(), "sid");
  EXPECT_EQ(*n->getTransferAddress(), "10.0.0.1:6101");
  EXPECT_EQ(n->getStorageState(), 3);
  EXPECT_EQ(*n->getOptions(), "{}");
  EXPECT_EQ(*n->getClusterId(), "c1");
  EXPECT_EQ(n->getTotalDiskUsage(), 1);
  EXPECT_EQ(n->getTotalCapacity(), 2);
  EXPECT_EQ(n->getCurrentDiskId(), 31);
  EXPECT_EQ(n->getStartTime(), 4);
  EXPECT_EQ(*n->getStartDateTime(), "Thu");
  EXPECT_EQ(*n->getVersion(), "4.6.9");
  EXPECT_EQ(*n->getGitRev(), "abc");
  EXPECT_EQ(n->getTotalMemUsage(), 5);
  EXPECT_EQ(n->getTotalMemCapacity(), 6);
  // Both numbers are already stored and the bytes are shared with this test, so the wrapper writes
  // into its own copy and the record stays unmodified.
  n->setCurrentDiskId(41);
  n->setTotalMemUsage(7);
  EXPECT_FALSE(n->isModified());  // written in place (into a copy)
  auto again = YfsxNodeletInfoProto::fromData(n->encode());
  EXPECT_EQ(again->getCurrentDiskId(), 41);
  EXPECT_EQ(again->getTotalMemUsage(), 7);

  // Batch task: isSmallFile defaults to true and is stored only when false.
  YfsxBatchTaskProto task;
  task.setCmd(YfsxCmdletType_Cache);
  YfsxBatchTaskListProto tasks;
  // An untouched task keeps its defaults, so the decoded element reads as a small file with the
  // Delete command.
  tasks.addBatchTask(std::make_shared<YfsxBatchTaskProto>());
  auto t = YfsxBatchTaskListProto::fromData(tasks.encode())->getBatchTasks();
  ASSERT_EQ(t->size(), 1u);
  EXPECT_TRUE(t->at(0)->getIsSmallFile());
  EXPECT_EQ(t->at(0)->getCmd(), YfsxCmdletType_Delete);

  // An unknown command type passes through unchanged.
  YfsxCmdletResultProto result;
  result.setCmd(static_cast<YfsxCmdletType>(9));
  YfsxCmdletResultListProto results;
  results.addResult(std::make_shared<YfsxCmdletResultProto>());
  // getResults on a list under construction returns the live elements, so a change made here after
  // adding is included in the encoding. Value 9 lies beyond the six named commands.
  results.getResults()->at(0)->setCmd(static_cast<YfsxCmdletType>(9));
  auto r = YfsxCmdletResultListProto::fromData(results.encode());
  EXPECT_EQ(static_cast<int>(r->getResults()->at(0)->getCmd()), 9);

  YfsxNssHeartbeatRequestProto heartbeat;
  heartbeat.setRequestHeaderData(headerFor("yelvo"));
  // Embeds the node as first encoded; the later writes to the decoded copy did not reach these
  // bytes.
  heartbeat.setNodeData(shared);
  heartbeat.setReportMetrics(S(""));
  heartbeat.setMountPointsVersion(99);
  auto hb = YfsxNssHeartbeatRequestProto::fromData(heartbeat.encode());
  EXPECT_EQ(*hb->getNode()->getStorageId(), "sid");
  EXPECT_EQ(*hb->getReportMetrics(), "");
  EXPECT_EQ(hb->getMountPointsVersion(), 99);
  // Fields never set in the heartbeat read as null for nested records and as 0 for the
  // configuration version.
  EXPECT_EQ(hb->getDeleteList(), nullptr);
  EXPECT_EQ(hb->getConfigurationVersion(), 0);
}

TEST(WireRecords, BatchTaskSmallFileFlagStorage) {
  // Encodes a single task and asks the generated table whether the flag was written, since the
  // getter cannot tell a stored default from an absent one.
  auto encodeWith = [](bool small) {
    YfsxBatchTaskListProto tasks;
    auto task = std::make_shared<YfsxBatchTaskProto>();
    task->setIsSmallFile(small);
    tasks.addBatchTask(task);
    auto bytes = tasks.encode();
    auto* list = flatbuffers::GetRoot<YfsxBatchTaskList>(bytes->data());
    // The flag has id 4, so its vtable offset is 4 + 2 * 4 = 12. The check runs while |bytes|
    // still holds the buffer that |list| points into.
    return yfsxHasField(list->batchTasks()->Get(0), 4 + 2 * 4);
  };
  EXPECT_TRUE(encodeWith(false));
  EXPECT_FALSE(encodeWith(true));
}

// Replies with nothing but defaults must read as zero counts and null objects, so a caller can use
// the numbers without checking presence.
TEST(WireRecords, SummaryReplies) {
  YfsxNssReportSummaryReplyProto report;
  report.setVersion(S("4.6.9"));
  auto r = YfsxNssReportSummaryReplyProto::fromData(report.encode());
  EXPECT_EQ(*r->getVersion(), "4.6.9");
  EXPECT_EQ(r->getNameSpaceAddresses(), nullptr);
  EXPECT_EQ(r->getRetCode(), 0);
  EXPECT_EQ(r->getStatus(), nullptr);
  EXPECT_EQ(r->getHealthyNodes() + r->getLiveNodes() + r->getDecommissionNodes(), 0);
  EXPECT_EQ(r->getTotalDiskCapacity() + r->getTotalMemCapacity() +
                r->getUsedDiskCapacity() + r->getUsedMemCapacity(),
            0);

  YfsxNssMetricsSummaryReplyProto metrics;
  auto bytes = metrics.encode();
  // No field is stored at all, yet the record is valid and each counter below reads its default.
  EXPECT_EQ(fieldCount(bytes), 0);
  auto m = YfsxNssMetricsSummaryReplyProto::fromData(bytes);
  int64_t sum = m->getLocalCacheReadBytesTotal() + m->getLocalCacheReadTimeTotal() +
                m->getLocalCacheReadOpsTotal() + m->getRemoteCacheReadBytesTotal() +
                m->getRemoteCacheReadTimeTotal() + m->getRemoteCacheReadOpsTotal() +
                m->getSliceletCacheReadBytesTotal() + m->getSliceletCacheReadTimeTotal() +
                m->getSliceletCacheReadOpsTotal() + m->getBackendReadBytesTotal() +
                m->getBackendReadTimeTotal() + m->getBackendReadOpsTotal() +
                m->getMetaCacheReadTimeTotal() + m->getMetaCacheReadOpsTotal() +
                m->getBackendMetaReadTimeTotal() + m->getBackendMetaReadOpsTotal();
  EXPECT_EQ(sum, 0);
}

TEST(WireRecords, LockAndMountRecords) {
  YfsxLockProto lock;
  lock.setMtime(1700000000123);
  lock.setCtime(1700000000123);
  lock.setOwner(S("o"));
  lock.setOwnerGroup(S("g"));
  lock.setType(3);
  // Lock data is an opaque byte string: unprintable bytes go through unchanged and are not decoded
  // as a record.
  lock.setLockData(S("\x01\x02"));
  auto l = YfsxLockProto::fromData(lock.encode());
  EXPECT_EQ(l->getMtime(), 1700000000123);
  EXPECT_EQ(l->getCtime(), 1700000000123);
  EXPECT_EQ(*l->getOwner(), "o");
  EXPECT_EQ(*l->getOwnerGroup(), "g");
  EXPECT_EQ(l->getType(), 3);
  EXPECT_EQ(*l->getLockData(), "\x01\x02");

  YfsxNssLockRequestProto request;
  request.setTopic(S("a_b"));
  request.setKey(S("c"));
  auto req = YfsxNssLockRequestProto::fromData(request.encode());
  // Carries fields from a decoded request into a stored lock. The request never set type or owner,
  // so 0 and null are passed on, and the lock must store neither instead of turning them into
  // explicit values.
  YfsxLockProto stored;
  stored.setType(req->getType());
  stored.setOwner(req->getOwner());
  auto stored_bytes = stored.encode();
  EXPECT_FALSE(hasField(stored_bytes, 4));
  EXPECT_EQ(YfsxLockProto::fromData(stored_bytes)->getType(), 0);
  EXPECT_EQ(YfsxLockProto::fromData(stored_bytes)->getOwner(), nullptr);
}

TEST(WireRecords, BlockletExchangeRecords) {
  auto info = std::make_shared<YfsxSimpleBlockletInfoProto>();
  info->setBlockletId(S("1001-1"));
  // The largest unsigned size must survive three levels of encoding; the same bits read as -1 when
  // cast to a signed type.
  info->setBlockletSize(UINT64_MAX);
  info->setHosts(S(""));
  info->setStorageIds(S(""));
  YfsxSimpleBlockletInfoListProto list;
  list.setBlocklets(listOf({info}));
  YfsxNssGetBlockletReplyProto reply;
  reply.setBlockletsData(list.encode());
  auto decoded = YfsxNssGetBlockletReplyProto::fromData(reply.encode());
  auto entry = decoded->getBlocklets()->getBlocklets()->at(0);
  EXPECT_EQ(entry->getBlockletSize(), UINT64_MAX);
  EXPECT_EQ(static_cast<int64_t>(entry->getBlockletSize()), -1);
  EXPECT_EQ(decoded->getRetCode(), 0);

  YfsxNssGetBlockletRequestProto ask;
  ask.setBlobId(S("1001"));
  auto a = YfsxNssGetBlockletRequestProto::fromData(ask.encode());
  // Both indexes default to -1, not 0, so a request without a range can be told from one that
  // starts at index 0.
  EXPECT_EQ(a->getStartIndex(), -1);
  EXPECT_EQ(a->getEndIndex(), -1);

  YfsxNssPartitionIdReplyProto ids;
  ids.setFirstId(1);
  ids.setLastId(31);
  auto p = YfsxNssPartitionIdReplyProto::fromData(ids.encode());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getFirstId(), 1);
  EXPECT_EQ(p->getLastId(), 31);

  YfsxNssDecommissionRequestProto decommission;
  EXPECT_EQ(YfsxNssDecommissionRequestProto::fromData(decommission.encode())->getHosts(), nullptr);
  // The request has already been encoded once; adding a host makes it modified, so the next encode
  // produces new bytes that include the list.
  decommission.addHost(S("10.0.0."));
  EXPECT_EQ(*YfsxNssDecommissionRequestProto::fromData(decommission.encode())->getHosts()->at(0),
            "10.0.0.");

  auto add = std::make_shared<YfsxAddBlockletInfoProto>();
  add->setBlockletId(S("1001-0"));
  add->setLocation(S("h:6101#1"));
  add->setSize(8388608);
  YfsxAddBlockletInfoListProto adds;
  adds.addBlockletInfo(add);
  YfsxNssAddBlockletRequestProto add_request;
  add_request.setRequestHeaderData(headerFor("yelvo"));
  add_request.setBlockletsData(adds.encode());
  // The added blocklet sits two records below the request, so the path to it goes through the list
  // decoded from its bytes. The backed flag was not set and reads false.
  auto ar = YfsxNssAddBlockletRequestProto::fromData(add_request.encode());
  auto got = ar->getBlocklets()->getBlockletInfos()->at(0);
  EXPECT_EQ(*got->getLocation(), "h:6101#1");
  EXPECT_EQ(got->getSize(), 8388608u);
  EXPECT_FALSE(got->getBacked());

  YfsxNssProxyNodesRequestProto proxy;
  // Eight bytes that form no valid address list. The request itself decodes, and only the typed
  // getter returns null.
  proxy.setExcludedAddressesData(S("garbage!"));
  auto pr = YfsxNssProxyNodesRequestProto::fromData(proxy.encode());
  EXPECT_EQ(pr->getExcludedAddresses(), nullptr);
}

// The rule is nested in the task and the arguments in the rule, so the innermost record is encoded
// first. Description, rule name and operation are left unset on purpose and must read null.
TEST(WireRecords, TaskRecordsAsTheFileletServiceWritesThem) {
  YfsxStringListProto args;
  args.addString(S("oss://b/dir"));
  args.addString(S("1"));
  YfsxTaskRuleProto rule;
  rule.setTaskType(YfsxTaskType_CACHE_TASK);
  rule.setTaskOpArgsData(args.encode());
  YfsxTaskInfoProto task;
  task.setState(YfsxTaskState_INITIALIZED);
  task.setId(S("1001"));
  task.setLaunchedTime(S("Thu Dec 17 18:00:00 2026\n"));
  task.setRuleData(rule.encode());
  auto t = YfsxTaskInfoProto::fromData(task.encode());
  EXPECT_EQ(t->getDesc(), nullptr);
  EXPECT_EQ(t->getState(), YfsxTaskState_INITIALIZED);
  // The time text ends in a newline, and the record must keep it because strings are not trimmed.
  EXPECT_EQ(t->getLaunchedTime()->back(), '\n');
  auto r = t->getRule();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getName(), nullptr);
  EXPECT_EQ(r->getTaskOp(), nullptr);
  EXPECT_EQ(r->getTaskType(), YfsxTaskType_CACHE_TASK);
  ASSERT_EQ(r->getTaskOpArgs()->getStrings()->size(), 2u);
  EXPECT_EQ(*r->getTaskOpArgs()->getStrings()->at(1), "1");

  // A state change on a stored record without the field rebuilds it.
  t->setState(YfsxTaskState_PROGRESSING);
  // INITIALIZED is the default and was therefore never stored, which leaves no slot to overwrite
  // with PROGRESSING. The rebuild must carry over the id and the nested rule.
  EXPECT_TRUE(t->isModified());
  auto changed = YfsxTaskInfoProto::fromData(t->encode());
  EXPECT_EQ(changed->getState(), YfsxTaskState_PROGRESSING);
  EXPECT_EQ(*changed->getId(), "1001");
  EXPECT_EQ(changed->getRule()->getTaskType(), YfsxTaskType_CACHE_TASK);

  YfsxBlockletProto blocklet;
  blocklet.setBlockletId(S("1001-0"));
  // The state of a blocklet is expressed as a cache policy, not as one of the cache statuses.
  blocklet.setState(YfsxCachePolicy_MEM_PIN);
  blocklet.setBacked(true);
  auto b = YfsxBlockletProto::fromData(blocklet.encode());
  EXPECT_EQ(b->getState(), YfsxCachePolicy_MEM_PIN);
  EXPECT_TRUE(b->getBacked());
  EXPECT_EQ(b->getLocations(), nullptr);
}

// Covers a list without blocks, a block with nothing but defaults, and a block with two nested
// import records.
TEST(WireRecords, DeltaBlocks) {
  YfsDeltaBlocksProto none;
  auto none_bytes = none.encode();
  EXPECT_FALSE(hasField(none_bytes, 1));
  EXPECT_EQ(YfsDeltaBlocksProto::fromData(none_bytes)->getBlocks(), nullptr);

  YfsMigrateImportBlockInfoProto migrate;
  migrate.setInodeId(S("77"));
  YfsObjImportBlockInfoProto object;
  object.setMd5(S("d41d8cd98f00b204e9800998ecf8427e"));
  // Given NORMAL and LOCAL only, so the size and offset checked below come from the defaults.
  auto zero = std::make_shared<YfsDeltaBlockProto>();
  zero->setDataType(YfsDataType_NORMAL);
  zero->setBackendType(YfsBackendType_LOCAL);
  auto both = std::make_shared<YfsDeltaBlockProto>();
  both->setMigrateImportBlockData(migrate.encode());
  both->setObjImportBlockData(object.encode());
  both->setNumBytes(UINT64_MAX);
  YfsDeltaBlocksProto list;
  list.setBlocks(listOf({zero, both}));
  auto decoded = YfsDeltaBlocksProto::fromData(list.encode());
  auto blocks = decoded->getBlocks();
  // Blocks are read after their list wrapper is gone, down to a record nested inside the second
  // one.
  decoded.reset();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ(blocks->at(0)->getNumBytes(), 0u);
  EXPECT_EQ(blocks->at(0)->getFileOffset(), 0);
  EXPECT_EQ(*blocks->at(1)->getMigrateImportBlock()->getInodeId(), "77");
  EXPECT_EQ(blocks->at(1)->getNumBytes(), UINT64_MAX);
}

TEST(WireRecords, StorageServiceRequests) {
  YfsxStsShortCircuitReadRequestProto scr;
  auto s = YfsxStsShortCircuitReadRequestProto::fromData(scr.encode());
  // Verification is on unless a request turns it off, so an empty request reads true and only an
  // explicit false has to survive the trip.
  EXPECT_TRUE(s->getDataVerify());
  EXPECT_EQ(s->getBlockletRequests(), nullptr);
  // Reuses the wrapper that was already encoded; the changes make the second encoding differ from
  // the first.
  scr.setDataVerify(false);
  auto req = std::make_shared<YfsxShortCircuitReadBlockletRequestProto>();
  req->setBlockletId(S("1-0"));
  req->setPartitionId(11);
  scr.addBlockletRequest(req);
  auto s2 = YfsxStsShortCircuitReadRequestProto::fromData(scr.encode());
  EXPECT_FALSE(s2->getDataVerify());
  EXPECT_EQ(s2->getBlockletRequests()->at(0)->getPartitionId(), 11);

  YfsxStsDynamicCacheRequestProto dyn;
  auto d = YfsxStsDynamicCacheRequestProto::fromData(dyn.encode());
  EXPECT_FALSE(d->getUseRamCache());
  EXPECT_EQ(d->getBlocklets(), nullptr);
  // An empty vector must come back as an empty list, in contrast to the null read just above from
  // the request that never set it.
  dyn.setBlocklets(listOf<YfsxDynamicCacheBlockletProto>({}));
  EXPECT_TRUE(YfsxStsDynamicCacheRequestProto::fromData(dyn.encode())->getBlocklets()->empty());

  // A heartbeat carrying the reserved field 2 decodes; its header is
  // unverifiable and reads null.
  flatbuffers::FlatBufferBuilder fbb;
  auto bad_header = fbb.CreateString("nope");
  YfsxStsHeartbeatRequestBuilder hb(fbb);
  // The field is a string to the outer schema, so four arbitrary characters pass the outer check
  // and fail only when the header is decoded.
  hb.add_requestHeader(bad_header);
  hb.add_reserved2(12345);
  hb.add_clientId(5);
  fbb.Finish(hb.Finish());
  auto h = YfsxStsHeartbeatRequestProto::fromData(finished(fbb));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->getClientId(), 5);
  EXPECT_EQ(h->getRequestHeader(), nullptr);

  YfsxP2PObjectContextProto object;
  object.setPath(S("oss://b/o"));
  object.setFileSize(10);
  auto dist = std::make_shared<YfsxP2PBlockletDistProto>();
  dist->setOffset(8388608);
  dist->addLocation(S("h1:6101"));
  YfsxStsP2PTrackingRequestProto p2p;
  p2p.setObjectData(object.encode());
  // Block distributions are added as records and unreachable addresses as plain strings; both
  // adders create their list on first use. The owned blocks were never added and stay null.
  p2p.addNoCache(dist);
  p2p.addNoConnection(S("h2:6101"));
  auto p = YfsxStsP2PTrackingRequestProto::fromData(p2p.encode());
  EXPECT_EQ(p->getObject()->getFileSize(), 10);
  EXPECT_EQ(*p->getNoCaches()->at(0)->getLocations()->at(0), "h1:6101");
  EXPECT_EQ(*p->getNoConnections()->at(0), "h2:6101");
  EXPECT_EQ(p->getOwnedBlocks(), nullptr);
}

// All secret values share one prefix, so a single search of a dump finds a leak of any of them.
// Key ids are marked as visible because they are allowed to appear.
TEST(WireRecords, SecretsNeverPrinted) {
  YfsxCloudCredentialTokenProto token;
  token.setAccessKeyId(S("AKID-visible"));
  token.setAccessKeySecret(S("S3CR3T-key"));
  YfsxRequestHeaderProto header;
  header.setUsername(S("alice"));
  header.setAuthToken(S("S3CR3T-auth"));
  header.setCredentialsData(token.encode());
  YfsxMountPointletProto mount;
  mount.setMountPoint(S("/m"));
  mount.setAccessSecret(S("S3CR3T-mount"));
  YfsxMountPointletListProto mounts;
  mounts.addMessage(std::make_shared<YfsxMountPointletProto>());
  // The element is changed after it was added, through the live list, and the change is part of
  // the encoding below.
  mounts.getMessages()->at(0)->setAccessSecret(S("S3CR3T-list"));
  YfsxNssGetSecurityTokenReplyProto sts;
  sts.setAccessKeyId(S("AKID-visible"));
  sts.setAccessKeySecret(S("S3CR3T-sts"));
  sts.setSecurityToken(S("S3CR3T-token"));
  YfsxNssGetSecurityTokenRequestProto sts_request;
  // Places secrets one level further down, inside a nested header and token, so redaction must
  // follow the dump into nested records.
  sts_request.setRequestHeaderData(header.encode());
  sts_request.setOldTokenData(token.encode());

  std::vector<std::pair<const char*, YdoStringPtr>> records = {
      {"YfsxRequestHeader", header.encode()},
      {"YfsxMountPointlet", mount.encode()},
      {"YfsxMountPointletList", mounts.encode()},
      {"YfsxNssGetSecurityTokenReply", sts.encode()},
      {"YfsxNssGetSecurityTokenRequest", sts_request.encode()},
      {"YfsxCloudCredentialToken", token.encode()},
  };
  // Looking for the redaction mark as well as the missing prefix rules out a dump that merely left
  // the nested record or the field unprinted.
  for (const auto& [name, bytes] : records) {
    std::string dump;
    ASSERT_TRUE(yfsxDumpRecord(name, *bytes, &dump)) << name;
    EXPECT_EQ(dump.find("S3CR3T"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<redacted>"), std::string::npos) << dump;
  }
  // Debug text from a wrapper has to follow the same rule as the registry dump, while ordinary
  // fields such as the user name stay readable.
  EXPECT_EQ(header.toDebugString().find("S3CR3T"), std::string::npos);
  EXPECT_NE(header.toDebugString().find("\"alice\""), std::string::npos);
  EXPECT_EQ(sts.toDebugString().find("S3CR3T"), std::string::npos);
  EXPECT_NE(sts.toDebugString().find("AKID-visible"), std::string::npos);
}

TEST(WireRecords, RegistryKnowsEveryTable) {
  const auto& types = yfsxRecordTypes();
  // A lower bound, so new record types can be added without changing this test.
  EXPECT_GE(types.size(), 115u);
  for (const auto& type : types) {
    // Calls each decoder with null: every registry entry must have a working function that refuses
    // it without crashing.
    auto record = type.fromData(nullptr);
    EXPECT_EQ(record, nullptr) << type.name;
  }
  std::string out;
  EXPECT_FALSE(yfsxDumpRecord("NoSuchTable", "abcd", &out));
  EXPECT_FALSE(yfsxDumpRecord("YfsxRequestHeader", "abcd", &out));
  // Neither failed dump, for an unknown name or for bytes that do not verify, may leave partial
  // text in the output.
  EXPECT_TRUE(out.empty());
}

TEST(WireRecords, SecurityRecords) {
  YfsxRpcSaslAuthProto step;
  step.setMethod(S("KERBEROS"));
  step.setMechanism(S("GSSAPI"));
  step.setProtocol(S(""));
  step.setServerId(S("default"));
  // The length is given explicitly because the challenge contains a zero byte; built from the
  // literal alone, the string would end after two bytes.
  step.setChallenge(S(std::string("\x60\x82\x00\x01", 4)));
  YfsxNssSaslAuthRpcReplyProto reply;
  reply.setSaslState(YfsxSaslState_SUCCESS);
  reply.setSaslResponseData(step.encode());
  auto bytes = reply.encode();
  // Slot 0 belongs to a field that was not set here, so it must stay empty even though the reply
  // carries other values.
  EXPECT_FALSE(hasField(bytes, 0));
  auto r = YfsxNssSaslAuthRpcReplyProto::fromData(bytes);
  EXPECT_EQ(r->getSaslState(), YfsxSaslState_SUCCESS);
  EXPECT_EQ(r->getToken(), nullptr);
  auto s = r->getSaslResponse();
  EXPECT_EQ(*s->getProtocol(), "");
  EXPECT_EQ(s->getChallenge()->size(), 4u);

  YfsxNssSaslAuthRpcRequestProto request;
  request.setSaslState(YfsxSaslState_INITIATE);
  request.setSessionId(S("session-1"));
  request.setSaslRequestData(S("not a record"));
  auto q = YfsxNssSaslAuthRpcRequestProto::fromData(request.encode());
  EXPECT_EQ(q->getSaslState(), YfsxSaslState_INITIATE);
  // Bad nested bytes read null while the state and session id beside them remain usable.
  EXPECT_EQ(q->getSaslRequest(), nullptr);
  EXPECT_EQ(*q->getSessionId(), "session-1");

  YfsxCloudCredentialProviderProto provider;
  provider.setEndpoint(S("http://sts.local"));
  provider.setFormat(2);
  YfsxCloudCredentialProto credential;
  // With the flag false, the credential carries a provider and no token, so the token getter must
  // return null.
  credential.setIsToken(false);
  credential.setProviderData(provider.encode());
  auto c = YfsxCloudCredentialProto::fromData(credential.encode());
  EXPECT_FALSE(c->getIsToken());
  EXPECT_EQ(c->getToken(), nullptr);
  EXPECT_EQ(c->getProvider()->getFormat(), 2);

  YfsxNssGetSecurityTokenRequestProto sts;
  sts.setActionType(4);
  sts.setForceUpdate(true);
  sts.setPath(S("oss://b/p"));
  auto t = YfsxNssGetSecurityTokenRequestProto::fromData(sts.encode());
  // The old token is optional; the flags and numbers next to it are read the same way without it.
  EXPECT_EQ(t->getOldToken(), nullptr);
  EXPECT_TRUE(t->getForceUpdate());
  EXPECT_EQ(t->getActionType(), 4);
}

TEST(WireRecords, ClientAndManagerLinkRecords) {
  YfsxP2PConfigurationInfoProto p2p;
  p2p.setEnabled(false);
  // Stores an empty prefix list, which takes slot 1, while enabled equals its default of false and
  // takes none.
  p2p.setP2pFilePrefixs(std::make_shared<YdoStringList>());
  auto p2p_bytes = p2p.encode();
  EXPECT_TRUE(hasField(p2p_bytes, 1));
  EXPECT_FALSE(hasField(p2p_bytes, 0));

  YfsxMountPointletListProto mounts;
  mounts.setVersion(1700000000000000);
  auto mount = std::make_shared<YfsxMountPointletProto>();
  mount->setMountPoint(S("/m"));
  mount->setUnderPath(S("oss://b/m"));
  mounts.addMessage(mount);
  YfsxCltConnectReplyProto reply;
  reply.setStorageNodes(strings({"h1:6101", "h2:6101"}));
  // Mount points and peer-to-peer settings are embedded as encoded records, whereas the storage
  // nodes are a plain list of strings in the reply itself.
  reply.setMountPointsData(mounts.encode());
  reply.setP2pConfigurationData(p2p_bytes);
  auto bytes = reply.encode();
  EXPECT_FALSE(hasField(bytes, 0));  // configuration is never written
  auto r = YfsxCltConnectReplyProto::fromData(bytes);
  EXPECT_EQ(r->getConfigurationData(), nullptr);
  EXPECT_EQ(r->getStorageNodes()->size(), 2u);
  EXPECT_EQ(r->getMountPoints()->getVersion(), 1700000000000000);
  EXPECT_EQ(*r->getMountPoints()->getMessages()->at(0)->getUnderPath(), "oss://b/m");
  EXPECT_TRUE(r->getP2pConfiguration()->getP2pFilePrefixs()->empty());

  YfsxCltConnectRequestProto connect;
  connect.setRequestHeaderData(headerFor("client"));
  // Four bytes that do not form a valid client record; the request still decodes and the typed
  // client reads null.
  connect.setClientData(S("\x01\x02\x03\x04"));
  auto cc = YfsxCltConnectRequestProto::fromData(connect.encode());
  EXPECT_EQ(cc->getClient(), nullptr);
  YfsxCltHeartbeatRequestProto heartbeat;
  // A heartbeat with nothing set is a valid record, with client id 0 and no metrics.
  auto hb = YfsxCltHeartbeatRequestProto::fromData(heartbeat.encode());
  EXPECT_EQ(hb->getClientId(), 0);
  EXPECT_EQ(hb->getReportMetrics(), nullptr);

  YfsxManagerletInfoProto manager;
  manager.setTransferAddress(S("m1:9000"));
  manager.setStartTime(1700000000);
  YfsxMgHeartbeatRequestProto mg;
  mg.setManagerData(manager.encode());
  auto m = YfsxMgHeartbeatRequestProto::fromData(mg.encode());
  EXPECT_EQ(*m->getManager()->getTransferAddress(), "m1:9000");
  EXPECT_EQ(m->getManager()->getStartTime(), 1700000000);

  YfsxServerletInfoProto server;
  server.setServerId(1);
  YfsxMgConnectReplyProto mg_reply;
  mg_reply.setServerData(server.encode());
  mg_reply.setConnected(true);
  auto mr = YfsxMgConnectReplyProto::fromData(mg_reply.encode());
  // The start time was not set and reads 0, which does not depend on the connected flag being
  // true.
  EXPECT_EQ(mr->getStartTime(), 0);
  EXPECT_TRUE(mr->getConnected());
  EXPECT_EQ(mr->getServer()->getServerId(), 1);
}

TEST(WireRecords, CacheJobRequests) {
  YfsxNssFileletCacheRequestProto cache;
  cache.setPath(S("oss://b/d"));
  cache.setShouldPin(true);
  auto bytes = cache.encode();
  auto c = YfsxNssFileletCacheRequestProto::fromData(bytes);
  EXPECT_TRUE(c->getShouldPin());
  EXPECT_FALSE(c->getLoadMemory());
  // Reads the same bytes through the generated table, where the two reserved fields are visible
  // with the values a direct reader of the schema gets.
  const auto* table = flatbuffers::GetRoot<YfsxNssFileletCacheRequest>(bytes->data());
  EXPECT_EQ(table->reserved6(), 2000000);
  EXPECT_EQ(table->reserved7(), 1);

  YfsxNssAtomicCacheRequestProto atomic;
  atomic.setCmd(4);
  // A marker of -1 must be kept as it is; the other marker was not set and reads 0.
  atomic.setStartMarker4Updated(-1);
  auto a = YfsxNssAtomicCacheRequestProto::fromData(atomic.encode());
  EXPECT_EQ(a->getCmd(), 4);
  EXPECT_EQ(a->getStartMarker4Updated(), -1);
  EXPECT_EQ(a->getStartMarker4Unchanged(), 0);

  YfsxNssAsyncMetaSyncRequestProto sync;
  auto s = YfsxNssAsyncMetaSyncRequestProto::fromData(sync.encode());
  // Here the command is an object that can be null, unlike the numeric command of the atomic cache
  // request above.
  EXPECT_EQ(s->getCmd(), nullptr);

  YfsxNssAsyncMetaSyncReplyProto progress;
  progress.setTaskId(S("5"));
  // The finished flag and the two counters are independent fields, so each gets its own value to
  // catch a mix-up.
  progress.setFinished(true);
  progress.setFinishedDir(3);
  progress.setFinishedFile(10);
  auto p = YfsxNssAsyncMetaSyncReplyProto::fromData(progress.encode());
  EXPECT_TRUE(p->getFinished());
  EXPECT_EQ(p->getFinishedDir(), 3);
  EXPECT_EQ(p->getFinishedFile(), 10);
}
