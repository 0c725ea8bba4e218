// Vendor and region of an object-store endpoint (members of YobjS3Utils).
#include <boost/regex.hpp>

#include <initializer_list>
#include <unordered_map>
#include <string>

#include "objectstore/obj_constants.h"
#include "objectstore/s3_utils.h"

namespace {

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

// The endpoint ends with the domain and has something before it.
bool endsWith(const YdoStringPtr& endpoint, const char* domain) {
  const std::string e = text(endpoint);
  const std::string d = domain;
  return e.size() > d.size() && e.compare(e.size() - d.size(), d.size(), d) == 0;
}

std::string amazonHost(const char* label) { return std::string(label) + "." + YobjS3Utils::kAmazonDomain; }

bool isOneOf(const YdoStringPtr& endpoint, std::initializer_list<const char*> labels) {
  if (YdoStrUtil::isEmpty(endpoint)) return false;
  for (const char* l : labels) {
    if (*endpoint == amazonHost(l)) return true;
  }
  return false;
}

// Fragment + domain (its dots unescaped), matched against the whole text.
const boost::regex& pattern(const char* fragment, const char* domain) {
  // Compiled once per thread (boost::regex matching is not shared).
  thread_local std::unordered_map<std::string, boost::regex> cache;
  const std::string key = std::string(fragment) + domain;
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, boost::regex(key, boost::regex::perl)).first;
  return it->second;
}

bool match(const YdoStringPtr& endpoint, const char* fragment, const char* domain, std::string* group) {
  boost::smatch m;
  const std::string e = text(endpoint);
  if (!boost::regex_match(e, m, pattern(fragment, domain))) return false;
  if (group != nullptr) *group = m[1].str();
  return true;
}

}  // namespace

bool YobjS3Utils::isGoogleEndpoint(const YdoStringPtr& e) { return !YdoStrUtil::isEmpty(e) && *e == kGoogleHost; }
bool YobjS3Utils::isNuboraNimboEndpoint(const YdoStringPtr& e) { return endsWith(e, kNimboDomain); }
bool YobjS3Utils::isTencentCosEndpoint(const YdoStringPtr& e) { return endsWith(e, kCosDomain); }
bool YobjS3Utils::isHuaweiObsEndpoint(const YdoStringPtr& e) { return endsWith(e, kObsDomain); }

bool YobjS3Utils::isAmazonEndpoint(const YdoStringPtr& e) {
  if (isOneOf(e, {"s3-external-1", "s3"})) return true;
  return !getS3RegionFromURL(e)->empty();
}

bool YobjS3Utils::isAmazonFIPSGovCloudEndpoint(const YdoStringPtr& e) {
  return isOneOf(e, {"s3-fips-us-gov-west-1", "s3-fips.dualstack.us-gov-west-1"});
}

bool YobjS3Utils::isAmazonGovCloudEndpoint(const YdoStringPtr& e) {
  return isOneOf(e, {"s3-us-gov-west-1"}) || isAmazonFIPSGovCloudEndpoint(e);
}

bool YobjS3Utils::isAmazonFIPSUSEastWestEndpoint(const YdoStringPtr& e) {
  return isOneOf(e, {"s3-fips.us-east-1", "s3-fips.us-east-2", "s3-fips.us-west-1", "s3-fips.us-west-2",
                     "s3-fips.dualstack.us-east-1", "s3-fips.dualstack.us-east-2", "s3-fips.dualstack.us-west-1",
                     "s3-fips.dualstack.us-west-2"});
}

bool YobjS3Utils::isAmazonFIPSEndpoint(const YdoStringPtr& e) {
  return isAmazonFIPSUSEastWestEndpoint(e) || isAmazonFIPSGovCloudEndpoint(e);
}

YdoStringPtr YobjS3Utils::getS3RegionFromURL(const YdoStringPtr& e) {
  if (YdoStrUtil::isEmpty(e) || isOneOf(e, {"s3-external-1"})) return YdoStrUtil::toPtr();
  if (isAmazonGovCloudEndpoint(e)) return YdoStrUtil::toPtr("us-gov-west-1");
  if (match(e, "elb(.*?).", kAmazonDomain, nullptr) || match(e, "elb(.*?).", kAmazonChinaDomain, nullptr)) {
    return YdoStrUtil::toPtr();
  }
  std::string region;
  if (match(e, "^s3.dualstack.(.*?).", kAmazonDomain, &region) || match(e, "^s3-(.*?).", kAmazonDomain, &region) ||
      match(e, "^s3.(cn.*?).", kAmazonChinaDomain, &region) || match(e, "^s3.(.*?).", kAmazonDomain, &region)) {
    return YdoStrUtil::moveToPtr(std::move(region));
  }
  return YdoStrUtil::toPtr();
}

YdoStringPtr YobjS3Utils::getNimboRegionFromURL(const YdoStringPtr& e) {
  std::string region;
  if (YdoStrUtil::isEmpty(e) || !match(e, "^(.*?).", kNimboDomain, &region)) return YdoStrUtil::toPtr();
  const std::string suffix = kNimboInternalSuffix;
  if (region.size() > suffix.size() && region.compare(region.size() - suffix.size(), suffix.size(), suffix) == 0) {
    region.resize(region.size() - suffix.size());
  }
  return YdoStrUtil::moveToPtr(std::move(region));
}

YdoStringPtr YobjS3Utils::getCosRegionFromURL(const YdoStringPtr& e) {
  std::string region;
  if (YdoStrUtil::isEmpty(e) || !match(e, "cos.(.*?).", kCosDomain, &region)) return YdoStrUtil::toPtr();
  return YdoStrUtil::moveToPtr(std::move(region));
}

YdoStringPtr YobjS3Utils::getObsRegionFromURL(const YdoStringPtr& e) {
  std::string region;
  if (YdoStrUtil::isEmpty(e) || !match(e, "obs.(.*?).", kObsDomain, &region)) return YdoStrUtil::toPtr();
  return YdoStrUtil::moveToPtr(std::move(region));
}

YdoStringPtr YobjS3Utils::getRegionFromEndpoint(const YdoStringPtr& e) {
  if (isAmazonEndpoint(e)) return getS3RegionFromURL(e);
  if (isNuboraNimboEndpoint(e)) return getNimboRegionFromURL(e);
  if (isHuaweiObsEndpoint(e)) return getObsRegionFromURL(e);
  if (isTencentCosEndpoint(e)) return getCosRegionFromURL(e);
  return YdoStrUtil::toPtr();
}

YdoStringPtr YobjS3Utils::convertStorageClassByEndpoint(const YdoStringPtr& e, const YdoStringPtr& storageClass) {
  if (YdoStrUtil::isEmpty(storageClass) || isAmazonEndpoint(e)) return storageClass;
  if (isNuboraNimboEndpoint(e)) return S3_STORAGE_CLASS_STANDARD;
  if (isTencentCosEndpoint(e)) {
    return YdoStrUtil::equals(storageClass, S3_STORAGE_CLASS_ARCHIVE_COS) ? S3_STORAGE_CLASS_ARCHIVE : storageClass;
  }
  if (isGoogleEndpoint(e)) return storageClass;
  return YdoStrUtil::toPtr();
}

YdoStringPtr YobjS3Utils::revertStorageClassByEndpoint(const YdoStringPtr& e, const YdoStringPtr& storageClass) {
  if (YdoStrUtil::isEmpty(storageClass) || isAmazonEndpoint(e)) return storageClass;
  if (isNuboraNimboEndpoint(e)) return S3_STORAGE_CLASS_STANDARD;
  if (isTencentCosEndpoint(e)) {
    return YdoStrUtil::equals(storageClass, S3_STORAGE_CLASS_ARCHIVE) ? S3_STORAGE_CLASS_ARCHIVE_COS : storageClass;
  }
  if (isGoogleEndpoint(e)) return storageClass;
  return YdoStrUtil::toPtr();
}
