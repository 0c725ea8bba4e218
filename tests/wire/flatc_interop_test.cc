// Records read back by the schema compiler's own JSON printer, an encoder
// and decoder independent of the wrappers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "wire/yfsx_records.h"
#include "wire_test_util.h"

namespace {

// Fixture whose helper hands a record to flatc and fails the test, with flatc's messages, when no
// JSON comes back. EXPECT is used because ASSERT cannot appear in a function that returns a value,
// so the caller carries on with an empty string.
class WireFlatcJson : public ::testing::Test {
 protected:
  // The JSON that flatc prints for |bytes| read as a |root| record.
  std::string toJson(const std::string& schema, const std::string& root,
                     const std::string& bytes) {
    std::string messages;
    // Nested records travel as string fields holding raw encoded bytes, which need not be valid
    // UTF-8; the flag lets flatc print them.
    std::string json = reftools::flatcJson(WIRE_SCHEMA_DIR, schema, root, bytes, "--allow-non-utf8", &messages);
    EXPECT_FALSE(json.empty()) << messages;
    return json;
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Steps one character past each hit, so overlapping matches would be counted too.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(WireFlatcJson, HeaderWithOnlyAUserName) {
  YfsxRequestHeaderProto header;
  header.setUsername(S("alice"));
  std::string json = toJson("yfsx_common.fbs", "YfsxRequestHeader", *header.encode());
  EXPECT_NE(json.find("\"username\": \"alice\""), std::string::npos) << json;
  // A colon separates each key from its value and "alice" holds none, so a count of one shows that
  // no unset field was printed.
  EXPECT_EQ(count(json, ":"), 1u) << json;
}

// To flatc the inner record is just a string, so each level is pulled out through the wrapper and
// printed against its own schema type: reply, then group list, then the location strings of the
// first group.
TEST_F(WireFlatcJson, BlockLocationReplyAtThreeLevels) {
  YfsxBlockletGroupListProto groups;
  for (const char* where : {"localhost:6101", "h2:6101"}) {
    YfsxStringListProto locations;
    locations.addString(S(where));
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    group->setLocationsData(locations.encode());
    group->setLength(157810688);
    groups.addBlock(group);
  }
  YfsxNssGetCacheBlockLocationsReplyProto reply;
  reply.setValueData(groups.encode());
  auto decoded = YfsxNssGetCacheBlockLocationsReplyProto::fromData(reply.encode());

  std::string top = toJson("yfsx_cache_open.fbs", "YfsxNssGetCacheBlockLocationsReply",
                           *decoded->data());
  EXPECT_NE(top.find("\"value\""), std::string::npos) << top;
  std::string list = toJson("yfsx_cache_open.fbs", "YfsxBlockletGroupList",
                            *decoded->getValueData());
  EXPECT_EQ(count(list, "\"length\": 157810688"), 2u) << list;
  std::string leaf = toJson("yfsx_common.fbs", "YfsxStringList",
                            *decoded->getValue()->getBlocks()->at(0)->getLocationsData());
  EXPECT_NE(leaf.find("\"localhost:6101\""), std::string::npos) << leaf;
}

// A list set to an empty vector is stored and prints its key, while a list that was never set
// leaves no trace in the JSON.
TEST_F(WireFlatcJson, EmptyAndAbsentVectors) {
  YfsxFileletStatusListProto empty;
  empty.setFiles(std::make_shared<std::vector<std::shared_ptr<YfsxFileletStatusProto>>>());
  std::string json = toJson("yfsx_filelet_status.fbs", "YfsxFileletStatusList", *empty.encode());
  EXPECT_NE(json.find("\"files\": ["), std::string::npos) << json;
  YfsxFileletSummaryListProto summaries;
  summaries.setSummarys(std::make_shared<std::vector<std::shared_ptr<YfsxFileletSummaryProto>>>());
  json = toJson("yfsx_filelet_status.fbs", "YfsxFileletSummaryList", *summaries.encode());
  EXPECT_NE(json.find("\"summarys\": ["), std::string::npos) << json;
  YfsxBlockletGroupListProto never;
  json = toJson("yfsx_cache_open.fbs", "YfsxBlockletGroupList", *never.encode());
  EXPECT_EQ(json.find("blocks"), std::string::npos) << json;
}

TEST_F(WireFlatcJson, RecordDumpToolRedactsSecrets) {
  YfsxMountPointletProto mount;
  mount.setMountPoint(S("/data"));
  mount.setAccessKey(S("AKID"));
  mount.setAccessSecret(S("S3CR3T-mount"));
  ScopedTempDir dir;
  std::string path = dir.sub("mount.bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(path, std::ios::binary) << *mount.encode();
  std::string out_path = dir.sub("mount.txt");
  // Standard error goes into the same file, so the search for the secret covers the tool's
  // messages as well as its dump.
  std::string cmd = std::string(YELVO_RECORD_DUMP) + " YfsxMountPointlet " + path + " > " +
                    out_path + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"/data\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("accessSecret: <redacted>"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("S3CR3T"), std::string::npos) << text.str();

  // Bytes that are not the named record are refused.
  std::ofstream(path, std::ios::binary) << "garbage!";
  // Runs the same command again; only the input file has been replaced.
  EXPECT_NE(system(cmd.c_str()), 0);
}
