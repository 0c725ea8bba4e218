// Where under-storage calls go: the file system of a local path by the mount
// table (by text only), an object store's endpoint and bucket, an HDFS
// name service or name node, and the mount table read again as it changes.
#include "filestore/store_places.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Mounts as the kernel lists them: optional fields, an escaped space, two
// mounts on one point (the later hides the earlier), a bind mount of the
// root's device, and lines that do not parse.
constexpr const char* kMountInfo =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 22 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=65536k\n"
    "35 30 0:31 / /dev/shm rw,relatime - tmpfs shm rw\n"
    "40 22 0:50 / /mnt/data rw,relatime shared:7 master:2 - nfs4 srv:/export rw,vers=4.2\n"
    "41 22 0:51 / /mnt/data\\040two rw - fuse.sshfs user@host:/x rw\n"
    "42 22 254:0 /srv /bound rw - ext4 /dev/vda rw\n"
    "garbage\n"
    "43 22 0:52 / relative rw - tmpfs t rw\n";

TEST(StorePlacesTest, TheMountTableGivesTheFileSystemOfAPathByText) {
  const auto table = YfsxMountTable::parse(kMountInfo);
  ASSERT_EQ(table.mounts().size(), 6u);
  EXPECT_EQ(table.mounts()[4].point, "/mnt/data two");
  EXPECT_EQ(table.mounts()[3].type, "nfs4");
  EXPECT_EQ(table.mounts()[3].source, "srv:/export");

  struct Case {
    const char* path;
    const char* point;  // null: no mount
    const char* device;
  };
  const std::vector<Case> cases = {
      {"/", "/", "254:0"},
      {"/tmp/x", "/", "254:0"},
      {"/mnt/data", "/mnt/data", "0:50"},
      {"/mnt/data/a/b", "/mnt/data", "0:50"},
      // Component-wise: /mnt/database is not below /mnt/data.
      {"/mnt/database/f", "/", "254:0"},
      {"/mnt/data two/f", "/mnt/data two", "0:51"},
      {"/mnt//data/./a", "/mnt/data", "0:50"},
      {"/mnt/data/../x", "/", "254:0"},
      {"/dev/shm/f", "/dev/shm", "0:31"},
      {"/bound/f", "/bound", "254:0"},
      {"/..", nullptr, nullptr},
      {"relative/f", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const YfsxMountTable::Mount* mount = table.mountOf(c.path);
    if (!c.point) {
      EXPECT_EQ(mount, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->point, c.point) << c.path;
    EXPECT_EQ(mount->device, c.device) << c.path;
  }
}

TEST(StorePlacesTest, EachStoreHasItsPlace) {
  YfsxStorePlaces places([] { return std::string(kMountInfo); });
  struct Case {
    const char* url;
    const char* key;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"local:///mnt/data/a/f", "local:0:50", "the file system at /mnt/data (nfs4 srv:/export)"},
      {"local:///mnt/data/b", "local:0:50", "the file system at /mnt/data (nfs4 srv:/export)"},
      {"local:///tmp/f", "local:254:0", "the file system at / (ext4 /dev/vda)"},
      // One device, one place, whichever of its mounts the path is under.
      {"local:///bound/f", "local:254:0", "the file system at /bound (ext4 /dev/vda)"},
      {"local:///dev/shm/x", "local:0:31", "the file system at /dev/shm (tmpfs shm)"},
      {"s3://bucket.s3.example.com/a/b", "s3://bucket.s3.example.com",
       "s3://bucket.s3.example.com"},
      {"s3://other.s3.example.com/a", "s3://other.s3.example.com", "s3://other.s3.example.com"},
      {"hdfs://ns1/user/f", "hdfs://ns1", "hdfs://ns1"},
      // The default port and the host's case name the same name node.
      {"hdfs://nn.example.com:8020/f", "hdfs://nn.example.com", "hdfs://nn.example.com"},
      {"hdfs://NN.example.com/f", "hdfs://nn.example.com", "hdfs://nn.example.com"},
      {"hdfs://nn.example.com:9000/f", "hdfs://nn.example.com:9000", "hdfs://nn.example.com:9000"},
      {"s3://Bucket.S3.example.com/a", "s3://bucket.s3.example.com", "s3://bucket.s3.example.com"},
      {"nimbo://b.nimbo.example.com/k", "nimbo://b.nimbo.example.com",
       "nimbo://b.nimbo.example.com"},
      {"not a url", "", "the under-storage"},
  };
  for (const Case& c : cases) {
    const YfsxStorePlace place = places.placeOf(c.url);
    EXPECT_EQ(place.key, c.key) << c.url;
    EXPECT_EQ(place.name, c.name) << c.url;
  }
  // A local path on no mount of the table (none could be read).
  YfsxStorePlaces none([] { return std::string(); });
  EXPECT_EQ(none.placeOf("local:///tmp/f").key, "local:");
  EXPECT_EQ(none.placeOf("local:///tmp/f").name, "the local file system");
}

// A file system mounted later is a place of its own once the table is read
// again, at most once a refresh.
TEST(StorePlacesTest, TheMountTableIsReadAgainAfterItsRefresh) {
  std::string table = "22 1 254:0 / / rw - ext4 /dev/vda rw\n";
  int reads = 0;
  auto now = std::chrono::steady_clock::now();
  YfsxStorePlaces places(
      [&] {
        ++reads;
        return table;
      },
      std::chrono::seconds(1), [&] { return now; });
  EXPECT_EQ(places.placeOf("local:///mnt/nfs/f").key, "local:254:0");
  table += "40 22 0:50 / /mnt/nfs rw - nfs4 srv:/e rw\n";
  EXPECT_EQ(places.placeOf("local:///mnt/nfs/f").key, "local:254:0");
  EXPECT_EQ(places.placeOf("s3://b.e/k").key, "s3://b.e");
  EXPECT_EQ(reads, 1);
  now += std::chrono::seconds(1);
  EXPECT_EQ(places.placeOf("local:///mnt/nfs/f").key, "local:0:50");
  EXPECT_EQ(reads, 2);
}

// This host's own table: a path lies on some mount of it, and two paths of
// one folder on the same one.
TEST(StorePlacesTest, ThisHostsMountTableNamesAPlaceForATemporaryFolder) {
  YfsxStorePlaces places;
  const YfsxStorePlace a = places.placeOf("local:///tmp/a");
  EXPECT_EQ(a.key.rfind("local:", 0), 0u);
  EXPECT_NE(a.key, "local:");
  EXPECT_EQ(a.name.rfind("the file system at /", 0), 0u) << a.name;
  EXPECT_EQ(places.placeOf("local:///tmp/b").key, a.key);
}

}  // namespace
