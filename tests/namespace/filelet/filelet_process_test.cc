// The filelet service inside the real namespace service program.
#include <gtest/gtest.h>
#include <signal.h>

#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_process.h"
#include "wire/yfsx_inode_proto.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FileletServiceProcessTest, ImageVersionDecidesTheStart) {
  NsTempDir dir;
  NsProcess p(dir);
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  std::string log = p.log();
  EXPECT_TRUE(contains(log, "fileletService init")) << log;
  EXPECT_TRUE(contains(log, "Cannot find image version, store it for"));
  EXPECT_TRUE(contains(log, "Init Successfully, cache size 100000 max copy size 1073741824 timeout 600, "
                            "image version 2.1, atime enable false"));
  EXPECT_TRUE(contains(log, "fileletServiceMap stop"));

  YfsxImageInfoProto old;
  old.setMajorVersion(2);
  old.setMinorVersion(0);
  ASSERT_EQ(ldbPut(p.metaDir() + "/local_db", *YfsxNsFileletService::imageVersionKey(), *old.encode()), 0);
  EXPECT_EQ(p.run(), 13);
  log = p.log();
  EXPECT_TRUE(contains(log, "Current version 2.1 is not equal with stored version 2.0")) << log;
  EXPECT_TRUE(contains(log, "failed fileletService init"));
}

}  // namespace
