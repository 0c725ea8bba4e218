// The located-status, listing and storage-policy converters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_namenode.h"
#include "hdfs/rpc_helper.h"

namespace {

namespace hh = hadoop::hdfs;

// Builds protobuf messages by hand, passes them through the YhdfsPBHelper converters and checks
// the resulting client objects. Entry fills nearly every status field with its own value, so a
// dropped or swapped field shows up in a comparison. One test converts single statuses with and
// without a parent path and then a whole listing; the other converts a storage policy.
hh::HdfsFileStatusProto Entry(const std::string& name, bool dir) {
  hh::HdfsFileStatusProto s;
  s.set_filetype(dir ? hh::HdfsFileStatusProto::IS_DIR : hh::HdfsFileStatusProto::IS_FILE);
  s.set_path(name);
  s.set_length(dir ? 0 : 4096);
  s.mutable_permission()->set_perm(0640);
  s.set_owner("alice");
  s.set_group("staff");
  s.set_modification_time(11);
  s.set_access_time(12);
  s.set_block_replication(3);
  s.set_blocksize(1 << 20);
  s.set_fileid(12345);
  s.set_childrennum(7);
  s.set_deltageneration(2);
  s.set_storagepolicy(9);
  return s;
}

TEST(PBHelperLocated, StatusesKeepTheNumericIdAndTheirBlocks) {
  hh::HdfsFileStatusProto file = Entry("f", false);
  hh::LocatedBlocksProto* l = file.mutable_locations();
  l->set_filelength(4096);
  l->set_underconstruction(false);
  l->set_islastblockcomplete(true);
  *l->add_blocks() = yfs::test::FakeNamenode::Block(5, 4096);
  auto s = YhdfsPBHelper::convertLocatedFileStatus(file);
  EXPECT_EQ(s->getFileId(), 12345u);
  EXPECT_EQ(s->getLen(), 4096);
  // Entry sets childrennum to 7, so -1 shows that the converter does not carry the count over for
  // this file.
  EXPECT_EQ(s->getChildrenNum(), -1);
  EXPECT_EQ(s->getDeltaGeneration(), 2);
  EXPECT_EQ(s->getStoragePolicy(), 9);
  EXPECT_EQ(*s->getPath(), "f");
  // An unset symlink is a null pointer, while the backend location is a valid pointer to an empty
  // string; callers must test the two differently.
  EXPECT_EQ(s->getSymlinklink(), nullptr);
  EXPECT_EQ(*s->getBackendLocation(), "");
  ASSERT_NE(s->getBlockLocations(), nullptr);
  ASSERT_EQ(s->getBlockLocations()->getLocatedBlocks()->size(), 1u);
  EXPECT_EQ(s->getBlockLocations()->getLocatedBlocks()->front()->getBlockId(), 5);

  // Without locations: an empty block list; a directory stays one with a symlink.
  hh::HdfsFileStatusProto dir = Entry("d", true);
  dir.set_symlink("/elsewhere");
  // This overload takes the parent directory and joins it to the entry's own name, so "/x" and "d"
  // give "/x/d".
  auto d = YhdfsPBHelper::convertLocatedFileStatus("/x", dir);
  EXPECT_EQ(*d->getPath(), "/x/d");
  EXPECT_TRUE(d->isDir());
  EXPECT_EQ(d->getBlockLocations()->getFileLength(), 0);
  EXPECT_TRUE(d->getBlockLocations()->getLocatedBlocks()->empty());
  EXPECT_EQ(d->getBlockLocations()->getLastLocatedBlock(), nullptr);

  hh::DirectoryListingProto listing;
  *listing.add_partiallisting() = Entry("a", false);
  *listing.add_partiallisting() = Entry("", true);
  listing.set_remainingentries(0);
  std::vector<YfsLocatedFileStatusPtr> out;
  YhdfsPBHelper::convertListingProto("/x", listing, out);
  // Both overloads append to the vector without clearing it, so two entries converted twice give
  // four. The first two carry the parent: "a" becomes "/x/a", and the empty name becomes "/x"
  // itself with no trailing slash.
  YhdfsPBHelper::convertListingProto(listing, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(*out[0]->getPath(), "/x/a");
  EXPECT_EQ(*out[1]->getPath(), "/x");
  EXPECT_EQ(*out[2]->getPath(), "a");
}

TEST(PBHelperLocated, StoragePolicies) {
  hh::BlockStoragePolicyProto p;
  p.set_policyid(12);
  p.set_name("ONE_SSD");
  p.mutable_creationpolicy()->add_storagetypes(hh::SSD);
  p.mutable_creationpolicy()->add_storagetypes(hh::DISK);
  p.mutable_replicationfallbackpolicy()->add_storagetypes(hh::ARCHIVE);
  p.mutable_replicationfallbackpolicy()->add_storagetypes(hh::RAM_DISK);
  auto policy = YhdfsPBHelper::convertBlockStoragePolicy(p);
  EXPECT_EQ(policy->getId(), 12);
  EXPECT_EQ(policy->getName(), "ONE_SSD");
  std::vector<int32_t> creation, replication;
  for (const auto& t : policy->getStorageTypes()) creation.push_back(t->getStorageTypeValue());
  for (const auto& t : policy->getReplicationFallbacks())
    replication.push_back(t->getStorageTypeValue());
  // Order is kept, but the values are the client's own: SSD is 1 and DISK 2, the reverse of the
  // protobuf enum, and RAM_DISK is 0.
  EXPECT_EQ(creation, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(replication, (std::vector<int32_t>{3, 0}));
  // The creation fallback was not set in the proto; it converts to an empty list.
  EXPECT_TRUE(policy->getCreationFallbacks().empty());
}

}  // namespace
