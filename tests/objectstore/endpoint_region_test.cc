// Vendor and region detection of object-store endpoints.
#include <gtest/gtest.h>

#include "common/test_strings.h"
#include "objectstore/obj_constants.h"
#include "objectstore/s3_utils.h"

namespace {

// Builds a host from the part before the domain: A("s3") is "s3." followed by the Amazon domain. C
// does the same for the China domain.
std::string A(const std::string& label) { return label + "." + YobjS3Utils::kAmazonDomain; }
std::string C(const std::string& label) { return label + "." + YobjS3Utils::kAmazonChinaDomain; }

TEST(EndpointRegion, AmazonHosts) {
  // amazon says whether the host counts as an S3 endpoint, which is separate from having a region:
  // some rows are true with an empty region.
  struct Case {
    std::string endpoint;
    std::string region;
    bool amazon;
  };
  // The region may follow "s3" after a dot or a dash, and the fips and dualstack words are dropped
  // from it. "s3-external-1" and "s3" are Amazon endpoints without a region. Being under the
  // domain is not enough: "elb-web" is no S3 host, and a bucket name in front also rules a host
  // out.
  for (const Case& c : std::vector<Case>{
           {A("s3.us-west-2"), "us-west-2", true},
           {A("s3-us-west-2"), "us-west-2", true},
           {A("s3.dualstack.eu-west-1"), "eu-west-1", true},
           {C("s3.cn-north-1"), "cn-north-1", true},
           {A("s3-us-gov-west-1"), "us-gov-west-1", true},
           {A("s3-fips-us-gov-west-1"), "us-gov-west-1", true},
           {A("s3-fips.dualstack.us-gov-west-1"), "us-gov-west-1", true},
           {A("s3-external-1"), "", true},
           {A("s3"), "", true},
           {A("elb-web"), "", false},
           {A("mybucket.s3.us-east-1"), "", false},
           {"", "", false},
       }) {
    EXPECT_EQ(c.region, *YobjS3Utils::getS3RegionFromURL(S(c.endpoint))) << c.endpoint;
    EXPECT_EQ(c.amazon, YobjS3Utils::isAmazonEndpoint(S(c.endpoint))) << c.endpoint;
    // The general lookup is compared for Amazon rows alone; it has to agree with the S3 one there.
    if (c.amazon) {
      EXPECT_EQ(c.region, *YobjS3Utils::getRegionFromEndpoint(S(c.endpoint))) << c.endpoint;
    }
  }
  // FIPS is recognised both in the dotted dualstack form and in the dashed form.
  EXPECT_TRUE(YobjS3Utils::isAmazonFIPSEndpoint(S(A("s3-fips.dualstack.us-east-2"))));
  EXPECT_TRUE(YobjS3Utils::isAmazonFIPSEndpoint(S(A("s3-fips-us-gov-west-1"))));
  EXPECT_FALSE(YobjS3Utils::isAmazonFIPSEndpoint(S(A("s3.us-east-2"))));
  // Dots of the domain match any character.
  EXPECT_EQ("us-east-1", *YobjS3Utils::getS3RegionFromURL(S("s3.us-east-1.amazonawsXcom")));
}

TEST(EndpointRegion, OtherVendors) {
  const std::string nimbo = YobjS3Utils::kNimboDomain;
  // The bare domain is not an endpoint, as it has no region label in front.
  EXPECT_FALSE(YobjS3Utils::isNuboraNimboEndpoint(S(nimbo)));
  EXPECT_EQ("", *YobjS3Utils::getRegionFromEndpoint(S(nimbo)));
  EXPECT_EQ("cn-east", *YobjS3Utils::getRegionFromEndpoint(S("cn-east." + nimbo)));
  // The internal suffix is cut off, so internal and public hosts of one region give the same name.
  EXPECT_EQ("cn-east", *YobjS3Utils::getRegionFromEndpoint(S("cn-east" + std::string(YobjS3Utils::kNimboInternalSuffix) +
                                                                "." + nimbo)));
  const std::string cos = YobjS3Utils::kCosDomain;
  EXPECT_EQ("ap-guangzhou", *YobjS3Utils::getRegionFromEndpoint(S("cos.ap-guangzhou." + cos)));
  // As with Amazon, a bucket in front of the host yields no region.
  EXPECT_EQ("", *YobjS3Utils::getCosRegionFromURL(S("bkt.cos.ap-guangzhou." + cos)));
  EXPECT_EQ("cn-north-4", *YobjS3Utils::getRegionFromEndpoint(S("obs.cn-north-4." + std::string(YobjS3Utils::kObsDomain))));
  EXPECT_TRUE(YobjS3Utils::isGoogleEndpoint(S(YobjS3Utils::kGoogleHost)));
  EXPECT_EQ("", *YobjS3Utils::getRegionFromEndpoint(S(YobjS3Utils::kGoogleHost)));
  // Empty and null endpoints belong to no vendor, and the region comes back as an empty string,
  // not null, so callers may dereference it.
  for (const YdoStringPtr& e : {S(""), YdoStringPtr()}) {
    EXPECT_FALSE(YobjS3Utils::isGoogleEndpoint(e) || YobjS3Utils::isNuboraNimboEndpoint(e) ||
                 YobjS3Utils::isTencentCosEndpoint(e) || YobjS3Utils::isHuaweiObsEndpoint(e) ||
                 YobjS3Utils::isAmazonEndpoint(e));
    EXPECT_EQ("", *YobjS3Utils::getRegionFromEndpoint(e));
  }
}

TEST(EndpointRegion, StorageClassWordsByVendor) {
  const YdoStringPtr cos = S("cos.ap-guangzhou." + std::string(YobjS3Utils::kCosDomain));
  const YdoStringPtr archive = S("ARCHIVE");
  // For COS the two directions undo each other: ARCHIVE goes out as GLACIER and comes back as
  // ARCHIVE.
  EXPECT_EQ("GLACIER", *YobjS3Utils::convertStorageClassByEndpoint(cos, archive));
  EXPECT_EQ("ARCHIVE", *YobjS3Utils::revertStorageClassByEndpoint(cos, S("GLACIER")));
  const YdoStringPtr ia = S("STANDARD_IA");
  EXPECT_EQ(ia, YobjS3Utils::convertStorageClassByEndpoint(cos, ia));  // the caller's text itself
  const YdoStringPtr obs = S("obs.cn-north-4." + std::string(YobjS3Utils::kObsDomain));
  // OBS gives an empty string for these words, in both directions.
  EXPECT_EQ("", *YobjS3Utils::convertStorageClassByEndpoint(obs, S("GLACIER")));
  EXPECT_EQ("", *YobjS3Utils::revertStorageClassByEndpoint(obs, S("STANDARD")));
  const YdoStringPtr nimbo = S("cn-east." + std::string(YobjS3Utils::kNimboDomain));
  // For Nimbo, GLACIER falls back to STANDARD instead of an empty string.
  EXPECT_EQ("STANDARD", *YobjS3Utils::convertStorageClassByEndpoint(nimbo, S("GLACIER")));
  const YdoStringPtr aws = S(A("s3.us-west-2"));
  // This compares pointers: for Amazon the caller's own string is returned, not an equal copy.
  EXPECT_EQ(archive, YobjS3Utils::convertStorageClassByEndpoint(aws, archive));
  // Null stays null, even for OBS, which gave an empty string for GLACIER above.
  EXPECT_EQ(nullptr, YobjS3Utils::convertStorageClassByEndpoint(obs, nullptr));
}

}  // namespace
