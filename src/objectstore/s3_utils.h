// YobjS3Utils: the helpers of the S3 protocol side: those of YobjNimboUtils
// (the same rules; the S3 date formats hold the same text), percent-encoding
// that may keep "/", and the SHA-256 digests, MACs, hexadecimal and ISO 8601
// forms of AWS Signature Version 4. Stateless and reentrant.
#pragma once

#include <cstdint>

#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"

class YobjS3Utils : public YobjNimboUtils {
 public:
  using YobjNimboUtils::urlEncode;
  // The whole text percent-encoded; "/" stays unless encodeSlash.
  static YdoStringPtr urlEncode(const YdoStringPtr& text, bool encodeSlash);

  // The 32 raw bytes of HMAC-SHA256(key, message); empty on failure.
  static YdoStringPtr HMAC_SHA256(const YdoStringPtr& message, const YdoStringPtr& key);
  static YdoStringPtr HMAC_SHA256_HEX(const YdoStringPtr& message, const YdoStringPtr& key, bool upperCase);
  // The 32 raw bytes of SHA-256.
  static YdoStringPtr SHA256(const YdoStringPtr& data);
  static YdoStringPtr SHA256_HEX(const YdoStringPtr& data, bool upperCase);
  // Two hexadecimal digits per byte.
  static YdoStringPtr toHEX(const YdoStringPtr& data, bool upperCase);
  // Trimmed of white space, inner runs of spaces made one space (tabs stay);
  // an absent or empty text is given back as it is.
  static YdoStringPtr stripExcessSpaces(const YdoStringPtr& text);

  // "%Y%m%dT%H%M%SZ" of seconds since the epoch (UTC, or local time when
  // local; the "Z" stays).
  static YdoStringPtr getISO8601Time(int64_t seconds, bool local);
  // "%Y%m%d" likewise.
  static YdoStringPtr getyyyymmddTime(int64_t seconds, bool local);

  // Endpoint vendors and regions (endpoint: a host name; absent or empty
  // gives false and "").
  static bool isGoogleEndpoint(const YdoStringPtr& endpoint);
  static bool isNuboraNimboEndpoint(const YdoStringPtr& endpoint);
  static bool isTencentCosEndpoint(const YdoStringPtr& endpoint);
  static bool isHuaweiObsEndpoint(const YdoStringPtr& endpoint);
  // A global Amazon host, or one whose region getS3RegionFromURL finds.
  static bool isAmazonEndpoint(const YdoStringPtr& endpoint);
  static bool isAmazonGovCloudEndpoint(const YdoStringPtr& endpoint);
  static bool isAmazonFIPSGovCloudEndpoint(const YdoStringPtr& endpoint);
  static bool isAmazonFIPSUSEastWestEndpoint(const YdoStringPtr& endpoint);
  static bool isAmazonFIPSEndpoint(const YdoStringPtr& endpoint);
  static YdoStringPtr getS3RegionFromURL(const YdoStringPtr& endpoint);
  static YdoStringPtr getNimboRegionFromURL(const YdoStringPtr& endpoint);
  static YdoStringPtr getCosRegionFromURL(const YdoStringPtr& endpoint);
  static YdoStringPtr getObsRegionFromURL(const YdoStringPtr& endpoint);
  // The region by vendor; "" when none is known (no default).
  static YdoStringPtr getRegionFromEndpoint(const YdoStringPtr& endpoint);
  // The storage-class word to send to, and read back from, that vendor.
  static YdoStringPtr convertStorageClassByEndpoint(const YdoStringPtr& endpoint, const YdoStringPtr& storageClass);
  static YdoStringPtr revertStorageClassByEndpoint(const YdoStringPtr& endpoint, const YdoStringPtr& storageClass);

  // Public domains of the vendors.
  static constexpr const char* kAmazonDomain = "amazonaws.com";
  static constexpr const char* kAmazonChinaDomain = "amazonaws.com.cn";
  static constexpr const char* kNimboDomain = "nimbocloud.com";
  static constexpr const char* kNimboInternalSuffix = "-internal";
  static constexpr const char* kCosDomain = "myqcloud.com";
  static constexpr const char* kObsDomain = "myhuaweicloud.com";
  static constexpr const char* kGoogleHost = "storage.googleapis.com";
};
