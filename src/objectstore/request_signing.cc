// Query strings and the three signing schemes of YobjAbstractHttpRequest.
#include <openssl/evp.h>

#include <algorithm>
#include <strings.h>

#include <cstring>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/file_util.h"
#include "common/logging.h"
#include "objectstore/object_request.h"
#include "objectstore/s3_utils.h"

namespace {

// The set splits one query map into two parts: queryToStr writes a name found here when subOnly is
// true and any other name when it is false. Adding or removing a name therefore changes what is
// signed. The lookup is case-sensitive.
const std::unordered_set<std::string>& nimboSubResources() {
  static const std::unordered_set<std::string> names = {
      "acl", "location", "bucketInfo", "stat", "referer", "cors", "website", "restore", "logging", "symlink",
      "qos", "uploadId", "uploads", "partNumber", "response-content-type", "response-content-language",
      "response-expires", "response-cache-control", "response-content-disposition", "response-content-encoding",
      "append", "position", "lifecycle", "delete", "copy", "live", "status", "comp", "vod", "startTime",
      "endTime", "x-nimbo-process", "security-token", "objectMeta", "versions", "versionId", "tagging"};
  return names;
}

// "restore" and "tagging" are sub-resources of S3 signature version 2 as
// every other version 2 signer counts them.
const std::unordered_set<std::string>& s3SubResources() {
  static const std::unordered_set<std::string> names = {
      "acl", "delete", "lifecycle", "location", "logging", "notification", "partNumber", "policy",
      "replication", "requestPayment", "response-cache-control", "response-content-disposition",
      "response-content-encoding", "response-content-language", "response-content-type", "response-expires",
      "restore", "tagging", "torrent", "uploadId", "uploads", "versionId", "versioning", "versions", "website"};
  return names;
}

// The whole text percent-encoded ("/" too), never shortened.
std::string encode(const std::string& text) { return *YobjNimboUtils::encodeCopySource(YdoStrUtil::toPtr(text)); }

// Appends the chosen half of the query to out, which keeps its earlier content. Parameters come in
// the order in which the map iterates. If nothing is chosen, not even first is written, so callers
// need no check for an empty result.
void queryToStr(const YobjAbstractHttpRequest::QueryMap& query, std::string& out, bool subOnly, char first,
                bool (*isSub)(const std::string&)) {
  if (subOnly) {
    // An append carrying a position is written in one fixed form, and every other parameter is
    // left out. With position 10 and first '?' the result is "?append&position=10". The position
    // goes in unencoded.
    auto append = query.find("append");
    auto position = query.find("position");
    if (append != query.end() && position != query.end()) {
      out += first;
      out += "append&position=";
      out += YdoStrUtil::toStrAllowingEmtpy(position->second);
      return;
    }
  }
  char sep = first;
  for (const auto& [name, value] : query) {
    if (isSub(name) != subOnly) continue;
    // Only the first parameter written gets the caller's character; sep turns to '&' afterwards,
    // even if earlier parameters were skipped.
    out += sep;
    sep = '&';
    out += encode(name);
    // An absent or empty value leaves the bare name without "=", so acl gives "?acl". The version
    // 4 form below differs here and keeps the "=".
    if (!YdoStrUtil::isEmpty(value)) {
      out += '=';
      out += encode(*value);
    }
  }
}

// Drops the value of a security-token line from a text that is logged.
std::string withoutToken(const std::string& text, const char* tokenHeader) {
  // Works line by line and ignores the case of the header name. A colon must follow the name
  // directly, so a longer header name that merely starts with tokenHeader is kept whole, as is a
  // list of signed names.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (strncasecmp(line.c_str(), tokenHeader, strlen(tokenHeader)) == 0 && line.size() > strlen(tokenHeader) &&
        line[strlen(tokenHeader)] == ':') {
      out += std::string(tokenHeader) + ":****";
    } else {
      out += line;
    }
    // The newline is put back only where one stood, so apart from the masked value the logged text
    // equals the signed one.
    if (end < text.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

// Changes ASCII letters only and so does not depend on the process locale, which could otherwise
// alter the signed header names.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

bool YobjAbstractHttpRequest::is_nimbo_sub_resources(const std::string& name) {
  return nimboSubResources().count(name) != 0;
}

bool YobjAbstractHttpRequest::is_s3_sub_resources(const std::string& name) { return s3SubResources().count(name) != 0; }

void YobjAbstractHttpRequest::nimbo_query_paras_to_str(std::string& out, bool subResourcesOnly, char first) const {
  queryToStr(queryParas_, out, subResourcesOnly, first, &is_nimbo_sub_resources);
}

void YobjAbstractHttpRequest::s3_query_paras_to_str(std::string& out, bool subResourcesOnly, char first) const {
  queryToStr(queryParas_, out, subResourcesOnly, first, &is_s3_sub_resources);
}

std::string YobjAbstractHttpRequest::s3_query_paras_to_str_v4() const {
  // Sorted by the encoded name (then value), as the store sorts them.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Names are encoded before the sort because encoding can change the order. Raw "a-b" sorts
  // before "a/b", but "a%2Fb" sorts before "a-b", since '%' is lower than '-'. A parameter without
  // a value still gets its "=": uploads with no value and prefix "a/b" give
  // "prefix=a%2Fb&uploads=".
  pairs.reserve(queryParas_.size());
  for (const auto& [name, value] : queryParas_) {
    pairs.emplace_back(encode(name), YdoStrUtil::isEmpty(value) ? std::string() : encode(*value));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

// ---- version 1 and S3 version 2 ----

void YobjAbstractHttpRequest::getCanonicalHeaderStr(std::string& out) const {
  // The map puts the lines in name order, whatever order the headers were set in. The prefix test
  // is case-sensitive, so only names already in lower case are signed.
  std::map<std::string, std::string> lines;
  for (const auto& [name, value] : httpRequest_->getHeaders()) {
    if (name.rfind("x-nimbo-", 0) == 0) lines[name] = YdoStrUtil::toStrAllowingEmtpy(value);
  }
  for (const auto& [name, value] : lines) out += name + ":" + value + "\n";
}

void YobjAbstractHttpRequest::getCanonicalHeaderV2(std::string& out) const {
  std::map<std::string, std::string> lines;
  for (const auto& [name, value] : httpRequest_->getHeaders()) {
    // Lowered before the prefix test, so "X-Amz-Acl" is found too and is signed as "x-amz-acl".
    std::string l = lower(name);
    if (l.rfind("x-amz-", 0) == 0) lines[std::move(l)] = YdoStrUtil::toStrAllowingEmtpy(value);
  }
  for (const auto& [name, value] : lines) out += name + ":" + value + "\n";
}

// Both schemes sign the same layout; only the custom headers differ (the
// standard header names are the same texts in both).
std::string YobjAbstractHttpRequest::hmacStringToSign(const std::string& customHeaders,
                                                      const std::string& subResources) const {
  // The layout depends on position: an empty MD5 or content type still leaves its newline. Each
  // custom header line brings its own newline, and the sub-resources follow the resource directly,
  // as in "PUT\n\ntext/plain\n<date>\nx-amz-acl:private\n/b/k?acl".
  std::string s = std::string(YobjNimboUtils::httpMethodToString(getMethod())) + "\n";
  s += *getHeader(nimboContentMd5Key) + "\n";
  s += *getHeader(nimboContentTypeKey) + "\n";
  s += *getHeader(nimboDateKey) + "\n";
  s += customHeaders;
  s += *resource_;
  s += subResources;
  return s;
}

std::string YobjAbstractHttpRequest::getStringToSign(const std::string& subResources) const {
  std::string headers;
  getCanonicalHeaderStr(headers);
  return hmacStringToSign(headers, subResources);
}

std::string YobjAbstractHttpRequest::getStringToSignV2(const std::string& subResources) const {
  std::string headers;
  getCanonicalHeaderV2(headers);
  return hmacStringToSign(headers, subResources);
}

// "/<bucket>/<object>", an absent one counting as empty.
std::string YobjAbstractHttpRequest::defaultResource() const {
  return "/" + YdoStrUtil::toStrAllowingEmtpy(bucket_) + "/" + YdoStrUtil::toStrAllowingEmtpy(object_);
}

void YobjAbstractHttpRequest::setAuthorizeHeader(const std::string& subResources) {
  // The date must be set before the string is built, because hmacStringToSign reads it back from
  // the headers.
  setHeader(nimboDateKey, YobjNimboUtils::getGmtStrTime(nowSeconds()));
  // A resource that is already set wins. The default is stored in resource_, so a later signing of
  // this object uses it again.
  if (YdoStrUtil::isEmpty(resource_)) resource_ = YdoStrUtil::toPtr(defaultResource());
  const std::string toSign = getStringToSign(subResources);
  VLOG(99) << "Signed Str " << withoutToken(toSign, "x-nimbo-security-token");
  const YdoStringPtr signature = YobjNimboUtils::HMAC_SHA1(YdoStrUtil::toPtr(toSign), accessKeySecret_);
  setHeader(nimboAuthorizationKey, YdoStrUtil::toPtr("NIMBO " + *accessKeyId_ + ":" + *signature));
}

void YobjAbstractHttpRequest::setAuthorizeHeaderV2(const std::string& subResources) {
  // No date is set here, unlike in setAuthorizeHeader: the signature covers the date header as it
  // stands, so it has to be in place before this call.
  if (YdoStrUtil::isEmpty(resource_)) resource_ = YdoStrUtil::toPtr(defaultResource());
  const std::string toSign = getStringToSignV2(subResources);
  VLOG(3) << "Signed Str " << withoutToken(toSign, "x-amz-security-token");
  const YdoStringPtr signature = YobjS3Utils::HMAC_SHA1(YdoStrUtil::toPtr(toSign), accessKeySecret_);
  setHeader(s3AuthorizationKey, YdoStrUtil::toPtr("AWS " + *accessKeyId_ + ":" + *signature));
}

// ---- body digests ----

bool YobjAbstractHttpRequest::bodyDigest(bool sha256, std::string& digest, int64_t& length) const {
  // Hashes the body from the first source present: local file, portal, then plain text. On success
  // digest holds lower-case hex for SHA-256 or base64 for MD5, and length the bytes hashed. On
  // failure digest is untouched, but length may hold a partial count, so callers must not use it.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256 ? EVP_sha256() : EVP_md5(), nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so one branch serves both a failed allocation and a failed
    // init.
    EVP_MD_CTX_free(ctx);
    return false;
  }
  bool ok = true;
  length = 0;
  if (isBodyWithLocalFile()) {
    const std::string path = *getBodyWithLocalFile();
    int64_t size = getBodySizeWithLocalFile();
    // A negative size means it is not known yet and is asked from the file system. If that fails
    // too, -1 keeps the file from being opened and leads to the failure branch.
    if (size < 0 && !YcomFileUtil::getFileSize(path.c_str(), size)) size = -1;
    const int fd = size >= 0 ? YcomFileUtil::openFile(path.c_str(), false) : -1;
    if (fd < 0) {
      LOG(WARNING) << "Cannot read the body file " << path << " to sign it";
      ok = false;
    } else {
      std::vector<char> buf(1 << 20);
      while (ok && length < size) {
        // Reads at most 1 MiB at a time and never past size, so bytes added to the file after its
        // size was taken are not hashed. length doubles as the read offset: 2.5 MiB needs at least
        // three reads.
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), size - length);
        const int64_t got = YcomFileUtil::readFile(fd, buf.data(), length, want);
        // Reaching the end before size bytes is a failure like a read error, since a digest of a
        // shorter body would not match the announced length.
        if (got <= 0) {
          LOG(WARNING) << "The body file " << path << " ended at " << length << " of " << size << " bytes";
          ok = false;
          break;
        }
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
        length += got;
      }
      YcomFileUtil::closeFile(fd);
    }
  } else if (isPortalBody()) {
    const yrpc::IOBuf& portal = *getPortal();
    // Hashing block by block gives the same digest as one joined text and avoids copying the body.
    for (size_t i = 0; i < portal.backing_block_num(); ++i) {
      const std::string_view block = portal.backing_block(i);
      EVP_DigestUpdate(ctx, block.data(), block.size());
      length += static_cast<int64_t>(block.size());
    }
  } else if (!YdoStrUtil::isEmpty(getBody())) {
    EVP_DigestUpdate(ctx, getBody()->data(), getBody()->size());
    length = static_cast<int64_t>(getBody()->size());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_DigestFinal_ex(ctx, md, &mdLen) != 1) ok = false;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  const std::string raw(reinterpret_cast<const char*>(md), mdLen);
  digest = sha256 ? *YobjS3Utils::toHEX(YdoStrUtil::toPtr(raw), false) : YobjNimboUtils::base64Encode(raw);
  return true;
}

// ---- Signature Version 4 ----

void YobjAbstractHttpRequest::buildHashedPayloadV4() {
  // Header names are case-insensitive: a caller's hash in any case counts.
  for (const auto& [name, value] : httpRequest_->getHeaders()) {
    if (strcasecmp(name.c_str(), s3ContentSha256Key) == 0 && !YdoStrUtil::isEmpty(value)) {
      // The caller's hash is taken without reading the body, and the return comes before
      // Content-Length is set, so that header stays as the caller left it.
      payloadHash_ = value;
      return;
    }
  }
  std::string hash;
  int64_t length = 0;
  const bool hasBody = isBodyWithLocalFile() || isPortalBody() || !YdoStrUtil::isEmpty(getBody());
  if (!hasBody) {
    hash = emptyPayloadHash;
  } else if (unsignedPayload_ || !bodyDigest(true, hash, length)) {
    hash = "UNSIGNED-PAYLOAD";
    // A failed digest also ends here, so an unreadable body is signed as unsigned payload instead
    // of stopping the request. The length is taken afresh because bodyDigest may have left a
    // partial count.
    length = isBodyWithLocalFile() ? getBodySizeWithLocalFile()
             : isPortalBody()      ? static_cast<int64_t>(getPortal()->size())
                                   : static_cast<int64_t>(getBody()->size());
  }
  payloadHash_ = YdoStrUtil::toPtr(hash);
  // A bodiless GET, HEAD or DELETE carries no Content-Length on the wire
  // (both HTTP back ends), so none is signed.
  const bool framed = hasBody || getMethod() == HTTP_PUT || getMethod() == HTTP_POST;
  // An empty PUT or POST signs a length of 0. A file whose size is still negative gets no header.
  if (framed && length >= 0) setHeader(s3ContentLengthKey, YdoStrUtil::toPtr(length));
  // Has to happen before getCanonicalHeaderV4 runs, so that the hash is also among the signed
  // headers.
  setHeader(s3ContentSha256Key, payloadHash_);
}

void YobjAbstractHttpRequest::getCanonicalHeaderV4(std::string& out) {
  std::map<std::string, std::vector<YdoStringPtr>> groups;
  for (auto& [name, value] : httpRequest_->getHeaders()) {
    if (v4ExcludedHeaders_.count(name) != 0) continue;
    std::string l = lower(name);
    // The host signed is the Host that is sent, never a stale header.
    if (l == "host") continue;
    // The trim and the sort below dereference each value, so null must become an empty text first.
    if (value == nullptr) value = YdoStrUtil::toPtr();
    groups[std::move(l)].push_back(value);
  }
  groups["host"].push_back(getHost());
  bool firstLine = true;
  for (auto& [name, values] : groups) {
    // Trims the strings the pointers refer to, not copies, so other holders of the same strings
    // see the trimmed text.
    for (const YdoStringPtr& v : values) YdoStrUtil::trim(v);
    // Names that differ only in case share one line, with their values sorted and joined by
    // commas: "b" and "a" become "name:a,b".
    std::sort(values.begin(), values.end(), [](const YdoStringPtr& a, const YdoStringPtr& b) { return *a < *b; });
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) joined += ',';
      joined += *values[i];
    }
    if (!firstLine) out += '\n';
    firstLine = false;
    out += *YobjS3Utils::stripExcessSpaces(YdoStrUtil::toPtr(name + ":" + joined));
  }
}

void YobjAbstractHttpRequest::getSignedHeaderV4(std::string& out) const {
  // Must list exactly the names getCanonicalHeaderV4 writes, so it applies the same exclusion set,
  // lower case and order. "host" is seeded because that method adds it even when no such header is
  // set.
  std::set<std::string> names{"host"};
  for (const auto& [name, value] : httpRequest_->getHeaders()) {
    if (v4ExcludedHeaders_.count(name) == 0) names.insert(lower(name));
  }
  bool first = true;
  for (const std::string& n : names) {
    if (!first) out += ';';
    first = false;
    out += n;
  }
}

std::string YobjAbstractHttpRequest::getCanonicalUriV4() const {
  // The bucket is part of the path only when secondLevelDomain_ is set: bucket b and object dir/k
  // give "/b/dir/k", otherwise "/dir/k". object_ goes in without encoding here.
  std::string path = "/";
  if (secondLevelDomain_) path += YdoStrUtil::toStrAllowingEmtpy(bucket_) + "/";
  return path + YdoStrUtil::toStrAllowingEmtpy(object_);
}

std::string YobjAbstractHttpRequest::getCanonicalRequestV4(const std::string& canonicalQuery) {
  std::string cr = std::string(YobjS3Utils::httpMethodToString(getMethod())) + "\n";
  cr += getCanonicalUriV4() + "\n";
  cr += canonicalQuery + "\n";
  getCanonicalHeaderV4(cr);
  // getCanonicalHeaderV4 leaves its last line open: the first newline ends it and the second makes
  // the blank line before the signed names.
  cr += "\n\n";
  getSignedHeaderV4(cr);
  cr += "\n";
  // payloadHash_ is dereferenced, so buildHashedPayloadV4 has to run first.
  cr += *payloadHash_;
  return cr;
}

// For t = 0, region us-east-1 and service s3 this is "19700101/us-east-1/s3/aws4_request". The day
// is in UTC, as in the signing key.
std::string YobjAbstractHttpRequest::getScopeV4(int64_t t) const {
  return *YobjS3Utils::getyyyymmddTime(t, false) + "/" + *region_ + "/" + *service_ + "/aws4_request";
}

std::string YobjAbstractHttpRequest::getCredentialV4(int64_t t) const { return *accessKeyId_ + "/" + getScopeV4(t); }

std::string YobjAbstractHttpRequest::getSigningKeyV4(int64_t t) const {
  // Message first, key second: each raw MAC is the key of the next step, so a hex form in between
  // would give another key.
  const YdoStringPtr date = YobjS3Utils::HMAC_SHA256(YobjS3Utils::getyyyymmddTime(t, false),
                                                     YdoStrUtil::toPtr("AWS4" + *accessKeySecret_));
  const YdoStringPtr region = YobjS3Utils::HMAC_SHA256(region_, date);
  const YdoStringPtr service = YobjS3Utils::HMAC_SHA256(service_, region);
  return *YobjS3Utils::HMAC_SHA256(YdoStrUtil::toPtr("aws4_request"), service);
}

std::string YobjAbstractHttpRequest::getStringToSignV4(int64_t t, const std::string& canonicalRequest) const {
  return "AWS4-HMAC-SHA256\n" + *YobjS3Utils::getISO8601Time(t, false) + "\n" + getScopeV4(t) + "\n" +
         *YobjS3Utils::SHA256_HEX(YdoStrUtil::toPtr(canonicalRequest), false);
}

std::string YobjAbstractHttpRequest::getSignatureV4(const std::string& signingKey, const std::string& stringToSign) {
  return *YobjS3Utils::HMAC_SHA256_HEX(YdoStrUtil::toPtr(stringToSign), YdoStrUtil::toPtr(signingKey), false);
}

// One t serves the scope, the key and the string to sign; separate clock reads around midnight
// could give different days.
void YobjAbstractHttpRequest::setAuthorizeHeaderV4(const std::string& canonicalQuery, int64_t t) {
  const std::string cr = getCanonicalRequestV4(canonicalQuery);
  VLOG(3) << "Canonical request " << withoutToken(cr, "x-amz-security-token");
  std::string signedHeaders;
  // Collected before the authorization header is set, so the list matches the headers already in
  // cr.
  getSignedHeaderV4(signedHeaders);
  const std::string signature = getSignatureV4(getSigningKeyV4(t), getStringToSignV4(t, cr));
  setHeader(s3AuthorizationKey, YdoStrUtil::toPtr("AWS4-HMAC-SHA256 Credential=" + getCredentialV4(t) +
                                               ", SignedHeaders=" + signedHeaders + ", Signature=" + signature));
}
