// YobjNimboUtils: stateless helpers of the object-store protocol: percent
// encoding, Base64, the HMAC-SHA1 signature, MD5 digests, HTTP dates, typed
// reads of reply headers and XML elements, the XML request bodies and the
// file-metadata header value. Every function is reentrant and none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/file_status.h"
#include "common/object_results.h"
#include "common/store_system.h"
#include "common/str_util.h"
#include "http/http_request.h"

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

using YobjSummaryList = std::vector<std::shared_ptr<YdoObjectSummary>>;
using YobjSummaryListPtr = std::shared_ptr<YobjSummaryList>;
using YobjPartList = std::vector<std::shared_ptr<YdoObjectPartInfo>>;
using YobjPartListPtr = std::shared_ptr<YobjPartList>;

// Source key -> target key of a batch copy.
using YobjCopyMap = std::unordered_map<YdoStringPtr, YdoStringPtr, YdoStringPtrKeyHash, YdoStringPtrKeyEqual>;
using YobjCopyMapPtr = std::shared_ptr<YobjCopyMap>;

class YobjNimboUtils {
 public:
  // Percent-encodes at most maxLen bytes of in (letters, digits and "-_.~"
  // stay, every other byte becomes "%XX" in upper case). Returns 0, or -1
  // when in is longer than maxLen (out then holds the encoding of the first
  // maxLen bytes). out is always NUL-terminated and must hold 3 * maxLen + 1
  // bytes.
  static int32_t urlEncode(char* out, const char* in, int32_t maxLen);
  // The percent encoding of the whole key ("/" encoded too), for copy
  // sources. Never shortened.
  static YdoStringPtr encodeCopySource(const YdoStringPtr& key);
  // Decodes "%XX" (either case) and "+" (a space) from in into out (which
  // holds strlen(in) + 1 bytes), NUL-terminated. 0, or -1 at a malformed
  // escape (out then holds what came before it). A null in gives "".
  static int32_t urlDecode(const char* in, char* out);
  // "GET", "HEAD", "PUT", "POST", "DELETE"; "UNKNOWN" for other codes.
  static const char* httpMethodToString(HTTP_METHOD method);

  // (n + 2) / 3 * 4: the Base64 length of n bytes.
  static int32_t base64EncodeMaxLength(int32_t n);
  // Writes the standard Base64 of n bytes (no NUL); returns its length.
  static int32_t base64Encode(const unsigned char* in, int32_t n, char* out);
  // Decodes length characters into out, NUL-terminated. Returns the number
  // of bytes, -1 for a null argument, -2 for a character outside the
  // alphabet or a trailing group of 1 to 3 characters, -3 when capacity
  // (0: unbounded; one byte stays for the NUL) is too small.
  static int32_t base64Decode(unsigned char* out, const char* in, int32_t length, int32_t capacity);
  static std::string base64Encode(const std::string& bytes);

  // Base64 of HMAC-SHA1(key, data); empty when the digest fails.
  static YdoStringPtr HMAC_SHA1(const YdoStringPtr& data, const YdoStringPtr& key);
  // The 16 raw bytes of the MD5 digest.
  static YdoStringPtr md5(const char* data, size_t len);
  // Base64 of the MD5 digest of body (the Content-MD5 value).
  static YdoStringPtr contentMd5(const YdoStringPtr& body);

  // Now as "Sun, 06 Nov 1994 08:49:37 GMT" (English names, UTC).
  static YdoStringPtr getGmtStrTime();
  // That instant (seconds since the epoch) in the same form.
  static YdoStringPtr getGmtStrTime(int64_t seconds);
  // Seconds since the epoch of text read in UTC with a cctz format; with
  // NIMBO_HEAD_MTIME_FORMAT the weekday is cut off first. 0 and a warning
  // when the text does not parse.
  static int64_t convertGMTtoTimeStamp(const std::string& text, const std::string& format);

  // Reply header reads. Names match exactly, else ignoring case.
  // The value with one pair of surrounding double quotes removed (the map
  // then holds the shortened value), or def when absent.
  static YdoStringPtr getHeaderStr(YcomHttpHeaderMap& headers, const std::string& name, const YdoStringPtr& def);
  // Leading decimal number; 0 (with an error line when present) otherwise.
  static int64_t getHeaderInt64(YcomHttpHeaderMap& headers, const std::string& name);
  // True when the value contains "true".
  static bool getHeaderBool(YcomHttpHeaderMap& headers, const std::string& name);
  // Milliseconds of an HTTP date; 0 when absent or not parsable.
  static int64_t getHeaderTimeStamp(YcomHttpHeaderMap& headers, const std::string& name);

  // Text of the first child element of that name, or empty.
  static YdoStringPtr getXmlNodeValue(rapidxml::xml_node<char>* node, const char* name);
  // The document without declaration, indentation or line breaks, texts
  // escaped; empty for a null document.
  static YdoStringPtr newXmlBuff(rapidxml::xml_document<char>* doc);
  // <Copy><Object><SourceKey>..</SourceKey><TargetKey>..</TargetKey></Object>...</Copy>
  static YdoStringPtr buildBatchCopyObjectsXml(const YobjCopyMapPtr& copyMap);
  // <RestoreRequest/> for 0 days, else with <Days>n</Days>.
  static YdoStringPtr buildRestoreObjectXml(int32_t days);
  // <Delete><Quiet>quiet</Quiet><Object><Key>..</Key>[<VersionId>..</VersionId>]</Object>...</Delete>;
  // version ids only when withVersion. Null entries are skipped.
  static YdoStringPtr buildDeleteMultipleObjectsXml(const YobjSummaryListPtr& objects, bool withVersion,
                                                    const YdoStringPtr& quiet);
  // <CompleteMultipartUpload><Part><PartNumber>n</PartNumber><ETag>..</ETag></Part>...
  // in list order (not sorted); null entries skipped.
  static YdoStringPtr buildMultipartsObjectsXml(const YobjPartListPtr& parts);
  // <Tagging><TagSet><Tag><Key>..</Key><Value>..</Value></Tag>...</TagSet></Tagging>
  static YdoStringPtr buildPutObjectTaggingXml(const YobjCopyMapPtr& tags);

  // Reply readers. A null node adds nothing.
  // True when an "IsTruncated" child exists and is not exactly "false".
  static bool getTruncatedFromXml(rapidxml::xml_node<char>* node);
  // One summary per "Contents" child.
  static void getObjectList(rapidxml::xml_node<char>* node, const YobjSummaryListPtr& list);
  // One summary per "Version" child.
  static void getObjectListWithVersion(rapidxml::xml_node<char>* node, const YobjSummaryListPtr& list);
  // One delete-marker summary per "DeleteMarker" child.
  static void getObjectListWithDeleteMarker(rapidxml::xml_node<char>* node, const YobjSummaryListPtr& list);
  // Key, VersionId, IsLatest, ETag, LastModified, Size, StorageClass.
  static void parseObjectSummaryCommonElements(rapidxml::xml_node<char>* node,
                                               const std::shared_ptr<YdoObjectSummary>& summary);
  // The "Prefix" of every "CommonPrefixes" child.
  static void getCommonPrefix(rapidxml::xml_node<char>* node, const YdoStringListPtr& prefixes);
  // Rank of a store storage class: Standard 0, IA 1, Archive 2, ColdArchive 3, else 0.
  static int32_t getStorageClass(const YdoStringPtr& storageClass);
  // "YDO_RESTORE_STATUS_RESTORING" (1), "..._COMPLETED" (2), "..._UNKNOWN".
  static YdoStringPtr getRestoreStatusString(int32_t status);

  // The NIMBO_META_YELVO_KEY value: Base64 of the compact JSON of meta.
  static YdoStringPtr fileMetaInfoToJsonString(const std::shared_ptr<YdoContext>& ctx,
                                               const std::shared_ptr<YdoFileMetaInfo>& meta);
  // The record of such a value (always a new one, defaults where the value
  // says nothing). Sets ctx to 4120 "Failed to decode meta info." for bad
  // Base64 and to 4001 "failed to parse the json std::string" for a text
  // that is not a JSON object of the right member types.
  static std::shared_ptr<YdoFileMetaInfo> fileMetaInfoFromJsonString(const std::shared_ptr<YdoContext>& ctx,
                                                                     const YdoStringPtr& value);

 protected:
  // The decoding of urlDecode; *count is the number of bytes written.
  static bool decodePercent(const char* in, char* out, int32_t* count);
};
