// What a path check answers from while the path's place does not answer,
// with a real local under-storage and metadata store: the record of the
// paths found inside, else the namespace's entry of the path.
#include "namespace/found_inside.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>

#include "filestore/file_store_manager.h"
#include "namespace/filelet/filelet_test_util.h"

namespace {

class FoundInsideTest : public ::testing::Test {
 protected:
  FoundInsideTest()
      : env_(YfsxNsFileletServiceSettings{},
             "namespace.mount.local.roots = " + under_.path() + "\n") {}

  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    env_.root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
    env_.root()->setFileletService(env_.service());
    env_.svc().start();
  }
  void TearDown() override { env_.root()->setFileletService(nullptr); }

  std::string local(const std::string& rel) const { return under_.path() + "/" + rel; }
  // Loads `rel` (a file written first) into the namespace by its status.
  void load(const std::string& rel) {
    boost::filesystem::create_directories(boost::filesystem::path(local(rel)).parent_path());
    std::ofstream(local(rel)) << rel;
    YfsxNsHandleCtx ctx;
    ASSERT_TRUE(env_.svc().getFileletStatus(ctx, S("local://" + local(rel))))
        << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // A record that knows nothing yet, as after a restart.
  YfsxAdmittedPaths& freshRecord() {
    env_.root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
    return env_.root()->getFileStoreManager()->admittedPaths();
  }
  bool foundInside(const std::string& rel) {
    return yfsxNsFoundInsideBefore(*env_.root(), local(rel));
  }

  NsTempDir under_;
  FileletServiceEnv env_;
};

// A path with an entry is inside, and kept so in the record; one without
// is not (nor kept: it may be loaded later); one the record keeps as found
// outside stays outside whatever its entry.
TEST_F(FoundInsideTest, AnEntryAnswersForAPathTheRecordDoesNotKeep) {
  ASSERT_NO_FATAL_FAILURE(load("d/held"));
  ASSERT_NO_FATAL_FAILURE(load("d/outside"));
  YfsxAdmittedPaths& paths = freshRecord();
  paths.forget(local("d/outside"));

  EXPECT_TRUE(foundInside("d/held"));
  EXPECT_EQ(paths.found(local("d/held")), true);
  EXPECT_TRUE(foundInside("d"));
  EXPECT_FALSE(foundInside("d/never"));
  EXPECT_EQ(paths.found(local("d/never")), std::nullopt);
  EXPECT_FALSE(foundInside("d/outside"));
  EXPECT_FALSE(foundInside("elsewhere/d/held"));

  // The record answers first: a path it keeps needs no entry.
  paths.admit(local("d/never"));
  EXPECT_TRUE(foundInside("d/never"));
}

}  // namespace
