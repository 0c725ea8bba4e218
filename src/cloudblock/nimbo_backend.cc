/*
 * Carries out path operations on an object store by parsing a path into bucket and key, sending
 * calls and copying the results back into the request object. Except in open, a path that does not
 * parse returns the parser's status before a request goes out. Directories are key prefixes ending
 * in a slash, with or without a marker object of that name. collect decides whether a path is an
 * object or a directory for list, listPath, remove and rename, while forEachObject drives the
 * directory walks of archive, unarchive and restore.
 */
#include "cloudblock/nimbo_backend.h"

#include <string>
#include <vector>

#include "cloudblock/cloudblock_error_codes.h"
#include "cloudblock/details/object_walk.h"
#include "common/logging.h"
#include "common/timer.h"
#include "iobuf/iobuf.h"
#include "objcalls/bucket_tag_restore_calls.h"
#include "objcalls/copy_calls.h"
#include "objcalls/delete_calls.h"
#include "objcalls/list_calls.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/read_calls.h"
#include "objcalls/write_calls.h"
#include "objfscalls/tagging_calls.h"
#include "objectstore/objectstore_error_codes.h"

using yfscloud::Listed;

namespace {

std::string shown(const YdoStringPtr& path) { return YfsNimboUrlParser::withoutUserInfo(path); }
const char* flag(bool on) { return on ? "1" : "0"; }
YdoStringPtr str(const std::string& s) { return std::make_shared<std::string>(s); }
bool nonEmpty(const YdoStringPtr& s) { return s && !s->empty(); }

// The request's object options, with the caller's header map itself.
YobjRequestOptionsPtr objOptions(const YfsRequestOptionsPtr& options) {
  return options ? options->getObjectRequestOptions() : std::make_shared<YobjRequestOptions>();
}

// Options over a copy of the caller's headers, plus the tagging directive
// when asked for and the caller did not name one.
YobjRequestOptionsPtr copiedHeaderOptions(const YfsRequestOptionsPtr& options, bool directive) {
  auto o = objOptions(options);
  auto headers = std::make_shared<YobjHeaderMap>();
  // Copying the map first keeps the directive added below out of the caller's own map, which may
  // serve other requests.
  if (options && options->getRequestHeaders()) *headers = *options->getRequestHeaders();
  // emplace does nothing when the key is already there, so a directive the caller set wins over
  // Replace.
  if (directive) headers->emplace(YfsNimboBackend::kTaggingDirective, str("Replace"));
  o->setRequestHeaders(headers);
  return o;
}

template <class Call>
YobjStatusPtr run(Call& call) {
  auto ctx = std::make_shared<YobjContext>();
  call.execute(ctx);
  return ctx->getStatus();
}

// Leaves an empty key empty, so the bucket root becomes the empty prefix rather than a lone slash:
// "a" gives "a/", while "a/" and "" stay as they are.
std::string withSlash(const std::string& key) { return key.empty() || key.back() == '/' ? key : key + "/"; }

// The request path followed by the listed key without the request key.
YdoStringPtr entryName(const YdoStringPtr& path, const std::string& requestKey, const std::string& listedKey) {
  std::string name = path ? *path : std::string();
  // For request key "dir" and listed key "dir/x" the tail "/x" goes onto the path; when both keys
  // are equal nothing is added and the name is the path itself.
  if (listedKey.size() > requestKey.size() && listedKey.compare(0, requestKey.size(), requestKey) == 0) {
    name += listedKey.substr(requestKey.size());
  } else if (requestKey.empty()) {
    name += listedKey;
  }
  return str(name);
}

YfsNimboFileStatusPtr toEntry(const YdoStringPtr& path, const std::string& requestKey, const Listed& l) {
  auto e = std::make_shared<YfsNimboFileStatus>();
  e->setModificationTime(l.summary.getLastModified());
  e->setSize(l.summary.getSize());
  e->setType(l.summary.isDir() ? 0 : 1);
  e->setRestoreStatus(l.summary.getRestoreStatus());
  e->setStorageClass(l.summary.getStorageClass());
  e->setName(entryName(path, requestKey, l.key));
  return e;
}

bool isNotFound(const YobjStatusPtr& st) { return st->getErrCode() == YobjErrorCode::kFileNotFound; }

// What a path names: the object itself (one entry), or the entries below
// key + "/" (all levels when recursive; without the directory's own marker
// object). Nothing at all is 3001 "File not found".
YobjStatusPtr collect(const YobjRequestOptionsPtr& o, const YfsNimboUrlParser& url, bool recursive,
                      const std::string& marker, int32_t pageSize, std::vector<Listed>& out) {
  const std::string key = *url.getKey();
  // An exact object wins over a directory of the same name: with both "a" and "a/x" stored, path
  // "a" yields just "a". A key that ends in a slash or is empty skips the probe and goes to the
  // listing.
  if (!key.empty() && key.back() != '/') {
    YdoObjectSummary found;
    auto st = yfscloud::head(o, url.getBucketPtr(), key, &found);
    if (st->isOk()) {
      out.push_back({key, found});
      return st;
    }
    if (!isNotFound(st)) return st;
  }
  // The slash keeps siblings out: prefix "a/" does not match "ab" or "a.txt".
  const std::string prefix = withSlash(key);
  std::vector<Listed> all;
  auto st = yfscloud::listAll(o, url.getBucketPtr(), prefix, recursive ? "" : "/", marker, pageSize, all);
  if (!st->isOk()) return st;
  bool marked = false;
  for (auto& l : all) {
    // The marker object stands for the directory itself, so it is left out of the entries but
    // remembered as proof that the directory exists.
    if (l.key == prefix) {
      marked = true;
      continue;
    }
    out.push_back(std::move(l));
  }
  // An existing empty directory returns ok with no entries. The error is also held back for the
  // bucket root, and when a marker was given, as an empty result may then just mean that nothing
  // follows the marker.
  if (out.empty() && !marked && !key.empty() && marker.empty()) {
    return yfscloud::failure(YobjErrorCode::kFileNotFound, "File not found: " + url.getPath());
  }
  return st;
}

// Keys of every object at or below the path (the object itself, the
// directory marker and everything under key + "/").
YobjStatusPtr keysBelow(const YobjRequestOptionsPtr& o, const YfsNimboUrlParser& url, bool skipHidden,
                        std::vector<std::string>& keys) {
  std::vector<Listed> all;
  auto st = collect(o, url, true, "", 1000, all);
  if (!st->isOk()) return st;
  const std::string prefix = withSlash(*url.getKey());
  for (const auto& l : all) {
    // An object named by the path itself is shorter than the prefix and so is never skipped, even
    // if its name starts with a dot.
    if (skipHidden && l.key.size() > prefix.size()) {
      // The leading slash makes a hidden first component match as well: below "a/", key "a/.tmp/x"
      // gives "/.tmp/x", which holds "/.", while "a/b.c" gives "/b.c" and stays.
      const std::string rest = "/" + l.key.substr(prefix.size());
      if (rest.find("/.") != std::string::npos) continue;
    }
    keys.push_back(l.key);
  }
  // Anything but a single entry equal to the key means a directory. collect dropped its marker, so
  // it is added here, last. An empty directory thus gives exactly one key and one with a kept
  // child two or more, which remove relies on.
  if (!url.getKey()->empty() && (all.size() != 1 || all.front().key != *url.getKey())) {
    keys.push_back(prefix);  // the directory marker, when there is one
  }
  return st;
}

// Runs one per-object step on every object below a directory key; the
// first failure ends it unless skips collects failures instead.
template <class Step>
YobjStatusPtr forEachObject(const YobjRequestOptionsPtr& o, const YfsNimboUrlParser& url, Step step,
                            std::vector<std::shared_ptr<YdoOpErrorPath>>* skips = nullptr) {
  std::vector<Listed> all;
  auto st = yfscloud::listAll(o, url.getBucketPtr(), withSlash(*url.getKey()), "", "", 1000, all);
  if (!st->isOk()) return st;
  for (const auto& l : all) {
    if (l.summary.isDir()) continue;
    auto one = step(l.key);
    if (one->isOk()) continue;
    // Without skips the first failure is returned and later objects are left as they were. With
    // skips each failure is recorded under its key and the result stays ok, so a caller must look
    // at the list too.
    if (!skips) return one;
    skips->push_back(std::make_shared<YdoOpErrorPath>(one->getErrCode(), one->getErrMsg(), str(l.key)));
  }
  return st;
}

// Deleting every version needs the store's version listing, which these
// deletes do not walk: refused rather than leaving old versions behind.
YobjStatusPtr versionsRefused(const YdoStringPtr& path) {
  return yfscloud::failure(YobjErrorCode::kNotSupported, "Delete with versions is not supported: " + shown(path));
}

}  // namespace

YfsNimboBackend::YfsNimboBackend(const YfsBackendConf&) {}

// ---- Status and metadata ----

YobjStatusPtr YfsNimboBackend::getStatus(const std::shared_ptr<YfsBeGetStatusRequest>& r) {
  VLOG(99) << "Get nimbo status " << shown(r->path) << ", lsExtended " << flag(r->lsExtended);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  // The bucket root has no object to probe and is answered as a directory without a request, so an
  // ok here does not prove that the bucket exists.
  if (*url.getRawPathPtr() == "/") {
    r->status.setName(url.getKey());
    r->status.setType(0);
    r->status.setModificationTime(0);
    r->status.setSize(0);
    return YobjStatus::newDefaultStatus();
  }
  auto o = objOptions(r->options);
  std::string key = *url.getKey();
  YdoObjectSummary found;
  if (key.back() != '/') {
    auto st = yfscloud::head(o, url.getBucketPtr(), key, &found);
    if (st->isOk()) {
      r->status.setSize(found.getSize());
      r->status.setModificationTime(found.getLastModified());
      r->status.setType(1);
      r->status.setName(r->path);
      r->status.setRestoreStatus(found.getRestoreStatus());
      r->status.setStorageClass(found.getStorageClass());
      VLOG(99) << "Finish get nimbo status " << shown(r->path) << " extend " << flag(r->lsExtended) << " time "
               << timer.elapsed2();
      return st;
    }
    if (!isNotFound(st)) return st;
  }
  std::vector<Listed> below;
  // One entry is enough to prove a directory, hence page size 1 and limit 1. The marker object
  // counts too, since its key equals the prefix, so an empty directory made by mkdir is found.
  auto st = yfscloud::listAll(o, url.getBucketPtr(), withSlash(key), "/", "", 1, below, 1);
  if (!st->isOk()) return st;
  if (below.empty()) return yfscloud::failure(YobjErrorCode::kFileNotFound, "File not found: " + url.getPath());
  r->status.setSize(0);
  r->status.setModificationTime(0);
  r->status.setType(0);
  r->status.setName(r->path);
  VLOG(99) << "Finish get nimbo status " << shown(r->path) << " extend " << flag(r->lsExtended) << " time "
           << timer.elapsed2();
  return st;
}

// Apart from the root this looks only for an object: unlike getStatus it does no listing after a
// miss, so a directory with no object under its exact key comes back as the call's error.
YobjStatusPtr YfsNimboBackend::getMeta(const std::shared_ptr<YfsBeGetStatusRequest>& r) {
  VLOG(99) << "Get nimbo metadata " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  if (*url.getRawPathPtr() == "/") {
    r->status.setName(r->path);
    r->status.setType(0);
    r->status.setModificationTime(0);
    r->status.setSize(0);
    return YobjStatus::newDefaultStatus();
  }
  auto o = objOptions(r->options);
  int64_t size = 0;
  int64_t mtime = 0;
  YobjStatusPtr st;
  // The Nimbo store type has its own metadata call and other types use a HEAD; both fill the same
  // two values, and restore status and storage class are not set by this method.
  if (o->getObjectType() == OBJECT_STORE_NIMBO) {
    YobjNimboGetObjectMetaCall call(o);
    call.setBucket(url.getBucketPtr());
    call.setObject(url.getKey());
    st = run(call);
    size = call.getResponse()->getSize();
    mtime = call.getResponse()->getModifyTime();
  } else {
    YdoObjectSummary found;
    st = yfscloud::head(o, url.getBucketPtr(), *url.getKey(), &found);
    size = found.getSize();
    mtime = found.getLastModified();
  }
  if (!st->isOk()) return st;
  VLOG(99) << "Find path " << shown(r->path) << " in bucket " << *url.getBucketPtr();
  r->status.setSize(size);
  r->status.setModificationTime(mtime);
  r->status.setType(1);
  r->status.setName(r->path);
  VLOG(99) << "Successfully get nimbo metadata " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// Unlike getStatus and getMeta, this makes a fresh status object once the path has parsed, so an
// earlier r->status is replaced even if the HEAD then fails.
YobjStatusPtr YfsNimboBackend::headObject(const std::shared_ptr<YfsBeHeadObjectRequest>& r) {
  VLOG(99) << "Head nimbo metadata " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  r->status = std::make_shared<YfsNimboFileStatus>();
  if (*url.getRawPathPtr() == "/") {
    r->status->setName(r->path);
    return YobjStatus::newDefaultStatus();
  }
  YdoObjectSummary found;
  auto st = yfscloud::head(objOptions(r->options), url.getBucketPtr(), *url.getKey(), &found);
  if (!st->isOk()) return st;
  VLOG(99) << "Find path " << shown(r->path) << " in bucket " << *url.getBucketPtr();
  r->status->setSize(found.getSize());
  r->status->setModificationTime(found.getLastModified());
  r->status->setType(1);
  r->status->setName(r->path);
  r->status->setRestoreStatus(found.getRestoreStatus());
  r->status->setStorageClass(found.getStorageClass());
  VLOG(99) << "Successfully get nimbo metadata " << shown(r->path) << " _restoreState " << found.getRestoreStatus()
           << " storageClass " << YdoStrUtil::toPrint(found.getStorageClass()) << " time " << timer.elapsed2();
  return st;
}

// Creates a directory by writing an empty object whose key ends in a slash, the marker that
// collect and getStatus recognise. Path key "a/b" writes "a/b/" only; no marker is written for
// "a".
YobjStatusPtr YfsNimboBackend::mkdir(const std::shared_ptr<YfsBeMkdirRequest>& r) {
  VLOG(99) << "Create nimbo directory " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  if (url.getKey()->empty()) return YobjStatus::newDefaultStatus();
  YobjPutObjectCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(str(withSlash(*url.getKey())));
  call.setBody("", 0);
  auto st = run(call);
  if (st->isOk()) VLOG(99) << "Successfully create nimbo directory " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// ---- Data ----

YobjStatusPtr YfsNimboBackend::read(const std::shared_ptr<YfsBeReadRequest>& r) {
  VLOG(99) << "Read nimbo path " << shown(r->path) << " range " << r->offset << "~" << r->length;
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjGetObjectCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  // The range goes to the store as given, and the body is not measured against r->length here, so
  // a caller that needs the full range must check the size of r->data.
  call.setOffset(r->offset, r->length);
  auto st = run(call);
  if (!st->isOk()) return st;
  r->data = call.getResponse()->getObjectData();
  VLOG(99) << "Successfully read nimbo path " << shown(r->path) << " range " << r->offset << "~" << r->length
           << " time " << timer.elapsed2();
  return st;
}

// Returns a stream without contacting the store, since neither the constructor nor init sends a
// request; a missing object is reported by the first read.
YfsStatusPtr YfsNimboBackend::open(const YdoStringPtr& path, const YfsRequestOptionsPtr& options,
                                   YfsBackendFileInputStreamPtr& stream) {
  stream = std::make_shared<YfsNimboFileInputStream>(path, options);
  return stream->init();
}

// Writes the whole body in one request. r->crc64 is filled only on success, with the checksum from
// the store's response, so a caller can compare it with its own.
YobjStatusPtr YfsNimboBackend::put(const std::shared_ptr<YfsBePutRequest>& r) {
  VLOG(99) << "Write nimbo path " << shown(r->path) << " len " << r->length;
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjPutObjectCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  // A null buffer is sent as an empty body whatever r->length says, so the length never describes
  // memory that is not there.
  call.setBody(r->buffer ? r->buffer : "", r->buffer ? r->length : 0);
  if (nonEmpty(r->storageClass)) call.setStorageClass(r->storageClass);
  if (nonEmpty(r->checksum)) call.setChecksum(r->checksum);
  auto st = run(call);
  if (!st->isOk()) return st;
  r->crc64 = call.getResponse()->getChecksumCrc64();
  VLOG(99) << "Successfully write nimbo path " << shown(r->path) << " len " << r->length << " time "
           << timer.elapsed2();
  return st;
}

// Starts a multipart upload. The id returned in r->uploadId must go into each uploadPart and then
// into completeUpload or abortUpload for the same path. Storage class and checksum are set here,
// as the later steps do not send them.
YobjStatusPtr YfsNimboBackend::initUpload(const std::shared_ptr<YfsBeInitUploadRequest>& r) {
  VLOG(99) << "Init upload nimbo path " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjInitiateMultipartUploadCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  if (nonEmpty(r->storageClass)) call.setStorageClass(r->storageClass);
  if (nonEmpty(r->checksum)) call.setChecksum(r->checksum);
  auto st = run(call);
  if (!st->isOk()) return st;
  r->uploadId = call.getResponse()->getUploadId();
  VLOG(99) << "Successfully init upload nimbo path " << shown(r->path) << " upload id "
           << YdoStrUtil::toPrint(r->uploadId) << " time " << timer.elapsed2();
  return st;
}

// Sends one part of an upload begun by initUpload. The caller keeps r->etag together with the part
// number, as completing a multipart upload needs both.
YobjStatusPtr YfsNimboBackend::uploadPart(const std::shared_ptr<YfsBeUploadPartRequest>& r) {
  VLOG(99) << "Upload part  " << r->partNum << " of " << shown(r->path) << ", upload id "
           << YdoStrUtil::toPrint(r->uploadId);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjUploadPartCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  call.setUploadId(r->uploadId);
  call.setPartNum(r->partNum);
  // The length is converted to unsigned for the call: without the test, -1 would turn into
  // 18446744073709551615. A null buffer or a length of 0 or less sends an empty part.
  call.setBody(r->buffer ? r->buffer : "", r->buffer && r->length > 0 ? static_cast<uint64_t>(r->length) : 0);
  call.setEncodingType(str("url"));
  auto st = run(call);
  if (!st->isOk()) return st;
  r->etag = call.getResponse()->getEtag();
  VLOG(99) << "Successfully upload part  " << r->partNum << " of " << shown(r->path) << ", upload id "
           << YdoStrUtil::toPrint(r->uploadId) << " time " << timer.elapsed2();
  return st;
}

YobjStatusPtr YfsNimboBackend::completeUpload(const std::shared_ptr<YfsBeCompleteUploadRequest>& r) {
  VLOG(99) << "Complete upload " << shown(r->path) << " upload id " << YdoStrUtil::toPrint(r->uploadId);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjCompleteMultipartUploadCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  call.setUploadId(r->uploadId);
  call.setParts(r->parts);
  auto st = run(call);
  if (!st->isOk()) return st;
  r->crc64 = call.getResponse()->getChecksumCrc64();
  VLOG(99) << "Successfully complete upload " << shown(r->path) << " upload id " << YdoStrUtil::toPrint(r->uploadId)
           << " time " << timer.elapsed2();
  return st;
}

// Gives up an upload instead of completing it; in multipart protocols the store otherwise keeps
// the parts already sent.
YobjStatusPtr YfsNimboBackend::abortUpload(const std::shared_ptr<YfsBeAbortUploadRequest>& r) {
  VLOG(99) << "Abort upload " << shown(r->path) << " upload id " << YdoStrUtil::toPrint(r->uploadId);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjAbortMultipartUploadCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  call.setUploadId(r->uploadId);
  auto st = run(call);
  if (st->isOk()) {
    VLOG(99) << "Successfully abort upload " << shown(r->path) << " upload id " << YdoStrUtil::toPrint(r->uploadId)
             << " time " << timer.elapsed2();
  }
  return st;
}

// ---- Listing ----

YobjStatusPtr YfsNimboBackend::list(const std::shared_ptr<YfsBeListRequest>& r) {
  VLOG(99) << "List nimbo path " << shown(r->path) << " recursive " << flag(r->recursive) << " detail "
           << flag(r->detail);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  std::vector<Listed> all;
  // r->maxKeys is only the page size of the requests, not a cap on the result: collect follows all
  // pages, so with 2500 entries and maxKeys 1000 the caller gets 2500.
  auto st = collect(objOptions(r->options), url, r->recursive, YdoStrUtil::toStrAllowingEmtpy(r->marker),
                    r->maxKeys, all);
  if (!st->isOk()) return st;
  for (const auto& l : all) r->entries.push_back(toEntry(r->path, *url.getKey(), l));
  // With all pages read there is nothing to continue from, so the marker, already used above, is
  // cleared and truncated is false.
  r->marker = str("");
  r->truncated = false;
  VLOG(99) << "Successfully list nimbo path " << shown(r->path) << " recursive " << flag(r->recursive)
           << " truncated " << flag(r->truncated) << " time " << timer.elapsed2();
  return st;
}

YobjStatusPtr YfsNimboBackend::listPath(const std::shared_ptr<YfsBeListPathRequest>& r) {
  VLOG(99) << "List nimbo path " << shown(r->path) << " recursive " << flag(r->recursive) << " only paths ";
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  std::vector<Listed> all;
  auto st = collect(objOptions(r->options), url, r->recursive, "", 100, all);
  if (!st->isOk()) {
    VLOG(1) << "Failed to list path " << shown(r->path) << " recursive " << flag(r->recursive);
    return st;
  }
  for (const auto& l : all) {
    VLOG(99) << l.key << " isDir " << flag(l.summary.isDir()) << " nimboKey " << *url.getKey();
    r->paths->push_back(entryName(r->path, *url.getKey(), l.key));
  }
  VLOG(99) << "Successfully list nimbo path with only paths for " << shown(r->path) << " recursive "
           << flag(r->recursive) << ", time " << timer.elapsed2();
  return st;
}

// Fetches one page per call, unlike list. The caller repeats the call with the r->marker it got
// back while r->truncated is true.
YobjStatusPtr YfsNimboBackend::listPrefix(const std::shared_ptr<YfsBeListPrefixRequest>& r) {
  VLOG(99) << "List nimbo prefix " << shown(r->path) << " marker " << YdoStrUtil::toPrint(r->marker);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjListObjectsCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  // The key is used as a bare prefix with no slash added, so "logs/a" also matches "logs/ab".
  call.setPrefix(url.getKey());
  call.setMaxKeys(r->maxKeys);
  call.setDelimter(str("/"));
  if (r->marker) call.setMarker(r->marker);
  auto st = run(call);
  if (!st->isOk()) return st;
  const auto& response = call.getResponse();
  for (const auto& s : *response->getObjectList()) {
    if (!s || !s->getKey()) continue;
    r->entries.push_back(toEntry(r->path, *url.getKey(), Listed{*s->getKey(), *s}));
  }
  r->marker = response->getNextMarker() ? response->getNextMarker() : str("");
  r->truncated = response->isTruncated();
  VLOG(99) << "Successfully list nimbo prefix " << shown(r->path) << " size " << r->entries.size() << " time "
           << timer.elapsed2();
  return st;
}

// ---- Deletes, copies, rename ----

YobjStatusPtr YfsNimboBackend::remove(const std::shared_ptr<YfsBeRemoveRequest>& r) {
  VLOG(99) << "Remove nimbo path " << shown(r->path) << " recursive " << flag(r->recursive) << " ignoreHidden "
           << flag(r->ignoreHidden);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  // This is checked before any listing, so a refused delete has touched nothing.
  if (r->deleteWithVersions) return versionsRefused(r->path);
  auto o = objOptions(r->options);
  std::vector<std::string> keys;
  auto st = keysBelow(o, url, r->ignoreHidden, keys);
  // Below the bucket root, one key is either the object itself or a directory's marker; with more,
  // a non-recursive delete is refused before anything is removed.
  if (st->isOk() && !r->recursive && keys.size() > 1) {
    st = yfscloud::failure(YfsCloudBackendErrorCode::kDirectoryNotEmpty,
                           "Directory is not empty: " + url.getPath());
  }
  if (st->isOk()) st = yfscloud::deleteKeys(o, url.getBucketPtr(), keys, 1000);
  if (!st->isOk()) {
    VLOG(1) << "Failed to delete path " << shown(r->path);
    return st;
  }
  VLOG(99) << "Successfully remove nimbo path " << shown(r->path) << " recursive " << flag(r->recursive)
           << " ignoreHidden " << flag(r->ignoreHidden) << " time " << timer.elapsed2();
  return st;
}

// Deletes by plain string prefix, not by directory: key "logs/a" takes "logs/a", "logs/ab" and
// "logs/a/x" alike. The recursive and ignoreHidden fields of the request are not read here.
YobjStatusPtr YfsNimboBackend::removeWithPrefix(const std::shared_ptr<YfsBeRemoveRequest>& r) {
  VLOG(99) << "Remove nimbo prefix " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  if (r->deleteWithVersions) return versionsRefused(r->path);
  auto o = objOptions(r->options);
  std::vector<Listed> all;
  auto st = yfscloud::listAll(o, url.getBucketPtr(), *url.getKey(), "", "", 1000, all);
  std::vector<std::string> keys;
  for (const auto& l : all) keys.push_back(l.key);
  // A failed listing may have filled all with the first pages; the status test keeps those keys
  // from being deleted.
  if (st->isOk()) st = yfscloud::deleteKeys(o, url.getBucketPtr(), keys, 1000);
  if (!st->isOk()) {
    VLOG(1) << "Failed to delete nimbo prefix " << shown(r->path);
    return st;
  }
  VLOG(99) << "Successfully remove nimbo prefix " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// Source and destination may be in different buckets, unlike in copyDir. The call works on a
// copied header map, to which the tagging directive is added when the request asks for it.
YobjStatusPtr YfsNimboBackend::copyFile(const std::shared_ptr<YfsBeCopyRequest>& r) {
  VLOG(99) << "Copy nimbo file " << shown(r->srcPath) << " to " << shown(r->dstPath);
  CommonTimer timer;
  YfsNimboUrlParser src(r->srcPath);
  if (!src.isOk()) return src.getStatus();
  YfsNimboUrlParser dst(r->dstPath);
  if (!dst.isOk()) return dst.getStatus();
  auto st = yfscloud::copyObject(copiedHeaderOptions(r->options, r->useDirectiveTags()), src.getBucketPtr(),
                                 *src.getKey(), dst.getBucketPtr(), *dst.getKey(), r->storageClass);
  if (st->isOk()) {
    VLOG(99) << "Successfully copy file " << shown(r->srcPath) << " to " << shown(r->dstPath) << " time "
             << timer.elapsed2();
  }
  return st;
}

YobjStatusPtr YfsNimboBackend::copyDir(const std::shared_ptr<YfsBeCopyRequest>& r) {
  VLOG(99) << "Copy nimbo dir " << shown(r->srcPath) << " to " << shown(r->dstPath);
  CommonTimer timer;
  YfsNimboUrlParser src(r->srcPath);
  if (!src.isOk()) return src.getStatus();
  YfsNimboUrlParser dst(r->dstPath);
  if (!dst.isOk()) return dst.getStatus();
  if (*src.getBucketPtr() != *dst.getBucketPtr()) {
    // Copying within the source bucket would put the data under the
    // destination key of the wrong bucket.
    return yfscloud::failure(YfsCloudBackendErrorCode::kCrossBucketCopy,
                             "Copying a directory between buckets is not supported: " + *src.getBucketPtr() +
                                 " to " + *dst.getBucketPtr());
  }
  auto o = objOptions(r->options);
  const std::string from = withSlash(*src.getKey());
  const std::string to = withSlash(*dst.getKey());
  std::vector<Listed> all;
  // All source keys are known before the first copy, so copying "a" to "a/b" does not pick up its
  // own output.
  auto st = yfscloud::listAll(o, src.getBucketPtr(), from, "", "", 1000, all);
  if (!st->isOk()) return st;
  for (const auto& l : all) {
    // Each key keeps its tail: from "a/" to "b/", "a/x/y" becomes "b/x/y", and the marker "a/"
    // becomes "b/" because its tail is empty.
    auto one = yfscloud::copyObject(o, src.getBucketPtr(), l.key, src.getBucketPtr(), to + l.key.substr(from.size()),
                                    nullptr);
    if (!one->isOk()) return one;
  }
  VLOG(99) << "Successfully copy dir " << shown(r->srcPath) << " to " << shown(r->dstPath) << " time "
           << timer.elapsed2();
  return st;
}

YobjStatusPtr YfsNimboBackend::rename(const std::shared_ptr<YfsBeRenameRequest>& r) {
  VLOG(99) << "Rename nimbo path " << shown(r->srcPath) << " to " << shown(r->dstPath);
  CommonTimer timer;
  YfsNimboUrlParser src(r->srcPath);
  if (!src.isOk()) return src.getStatus();
  YfsNimboUrlParser dst(r->dstPath);
  if (!dst.isOk()) return dst.getStatus();
  auto o = objOptions(r->options);
  // Declared outside the if so that the guard lives until the method returns and spans the copies
  // and deletes.
  std::unique_ptr<AtomicRenameGuardLock> guard;
  bool atomic = r->atomic;
  if (r->lockService) {
    guard = std::make_unique<AtomicRenameGuardLock>(r->lockService, str(kRenameLockName), r->dstPath);
    const auto& ls = guard->getStatus();
    if (!ls->isOk()) return yfscloud::failure(static_cast<uint16_t>(ls->code()), ls->toString());
    atomic = false;  // the service's lock stands in for the store's
  }
  std::vector<Listed> all;
  auto st = collect(o, src, true, "", 1000, all);
  if (!st->isOk()) return st;
  // A directory holding a single object also gives one entry, so the key must match too: "a/x" is
  // not "a".
  const bool isObject = all.size() == 1 && all.front().key == *src.getKey();
  // A directory is moved object by object, which is not atomic by itself, so the request is
  // refused unless the lock service guards it.
  if (!isObject && atomic) {
    return yfscloud::failure(YfsCloudBackendErrorCode::kAtomicDirRename,
                             "Atomic rename of a directory is not supported: " + src.getPath());
  }
  std::string dstKey = *dst.getKey();
  // Moves the source into the destination under its last name: "in/x" with destination "out" gives
  // "out/x", and a destination at the bucket root gives "x".
  if (r->appendName) {
    auto parts = YfsNimboUrlParser::getComponents(src.getKey());
    if (!parts->empty()) dstKey = withSlash(dstKey) + *parts->back();
  }
  // Only keys that were copied get into this list, and it alone decides what is deleted from the
  // source.
  std::vector<std::string> done;
  if (isObject) {
    st = yfscloud::copyObject(o, src.getBucketPtr(), *src.getKey(), dst.getBucketPtr(), dstKey, nullptr);
    if (!st->isOk()) return st;
    done.push_back(*src.getKey());
  } else {
    const std::string from = withSlash(*src.getKey());
    const std::string to = withSlash(dstKey);
    for (const auto& l : all) {
      // Hidden objects are neither copied nor recorded, so they stay at the source. The test is
      // the one keysBelow uses.
      if (r->ignoreHidden && ("/" + l.key.substr(from.size())).find("/.") != std::string::npos) continue;
      st = yfscloud::copyObject(o, src.getBucketPtr(), l.key, dst.getBucketPtr(), to + l.key.substr(from.size()),
                                nullptr);
      // Leaving here deletes nothing: the source is still complete, while the copies made so far
      // remain at the destination.
      if (!st->isOk()) return st;
      done.push_back(l.key);
    }
  }
  // Sources go only once every copy is in place.
  st = yfscloud::deleteKeys(o, src.getBucketPtr(), done, r->batchSize);
  if (!st->isOk()) return st;
  VLOG(99) << "Successfully rename nimbo path " << shown(r->srcPath) << " to " << shown(r->dstPath) << " time "
           << timer.elapsed2() << ", code " << st->getErrCode() << ", err msg " << *st->getErrMsg();
  return st;
}

// ---- Storage class, restore, tags ----

YobjStatusPtr YfsNimboBackend::archiveFile(const std::shared_ptr<YfsBeArchiveRequest>& r) {
  VLOG(99) << "Archive file " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  // Changes the storage class by copying the object onto itself, same bucket and same key, with
  // the new class named in the copy.
  auto st = yfscloud::copyObject(objOptions(r->options), url.getBucketPtr(), *url.getKey(), url.getBucketPtr(),
                                 *url.getKey(), r->storageClass);
  if (st->isOk()) VLOG(99) << "Successfully archive file " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// Copies the objects below the directory onto themselves with the new storage class. The first
// failed copy ends the walk, so objects handled before it have already been rewritten;
// unarchiveDir collects failures instead.
YobjStatusPtr YfsNimboBackend::archiveDir(const std::shared_ptr<YfsBeArchiveRequest>& r) {
  VLOG(99) << "Archive dir " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  auto o = objOptions(r->options);
  auto st = forEachObject(o, url, [&](const std::string& key) {
    return yfscloud::copyObject(o, url.getBucketPtr(), key, url.getBucketPtr(), key, r->storageClass);
  });
  if (st->isOk()) VLOG(99) << "Successfully archive dir " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// The same copy onto itself as in archiveFile, but over a private copy of the headers, to which
// the tagging directive is added when the request asks for it.
YobjStatusPtr YfsNimboBackend::unarchiveFile(const std::shared_ptr<YfsBeUnarchiveRequest>& r) {
  VLOG(99) << "unarchvie file " << shown(r->path) << " to " << YdoStrUtil::toPrint(r->storageClass);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  auto st = yfscloud::copyObject(copiedHeaderOptions(r->options, r->useDirectiveTags()), url.getBucketPtr(),
                                 *url.getKey(), url.getBucketPtr(), *url.getKey(), r->storageClass);
  if (st->isOk()) VLOG(99) << "Successfully unarchvie file " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

YobjStatusPtr YfsNimboBackend::unarchiveDir(const std::shared_ptr<YfsBeUnarchiveRequest>& r) {
  VLOG(99) << "unarchvie dir " << shown(r->path) << " to " << YdoStrUtil::toPrint(r->storageClass);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  auto o = objOptions(r->options);
  // Failed objects end up here instead of stopping the walk. An ok status then means that the
  // listing worked, not that each object was converted; the caller learns about failures from
  // r->skipResults.
  auto skips = std::make_shared<std::vector<std::shared_ptr<YdoOpErrorPath>>>();
  auto st = forEachObject(
      o, url,
      [&](const std::string& key) {
        return yfscloud::copyObject(o, url.getBucketPtr(), key, url.getBucketPtr(), key, r->storageClass);
      },
      skips.get());
  if (!st->isOk()) return st;
  r->skipResults = skips;
  VLOG(99) << "Successfully unarchvie dir " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

YobjStatusPtr YfsNimboBackend::restoreObject(const std::shared_ptr<YfsBeRestoreRequest>& r) {
  VLOG(99) << "Restore object " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjRestoreObjectCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  call.setDays(r->days);
  auto st = run(call);
  if (st->isOk()) VLOG(99) << "Successfully restore object " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

// Sends one restore request for each object below the directory and stops at the first error, so
// requests for earlier keys have already gone out by then.
YobjStatusPtr YfsNimboBackend::restoreDir(const std::shared_ptr<YfsBeRestoreRequest>& r) {
  VLOG(99) << "Restore directory " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  auto o = objOptions(r->options);
  auto st = forEachObject(o, url, [&](const std::string& key) {
    YobjRestoreObjectCall call(o);
    call.setBucket(url.getBucketPtr());
    call.setObject(str(key));
    call.setDays(r->days);
    return run(call);
  });
  if (st->isOk()) VLOG(99) << "Successfully restore directory " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

namespace {

// Shared body for file and directory tags. The Call type decides which request is sent and needs
// setBucket, setObject and setTagPair; what only appears in the log lines.
template <class Call>
YobjStatusPtr putTags(const std::shared_ptr<YfsBePutTaggingRequest>& r, const char* what) {
  VLOG(99) << "Put " << what << " tag " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  Call call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  call.setTagPair(r->tags);
  auto st = run(call);
  if (st->isOk()) VLOG(99) << "Successfully put " << what << " tag " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}

}  // namespace

YobjStatusPtr YfsNimboBackend::putFileTag(const std::shared_ptr<YfsBePutTaggingRequest>& r) {
  return putTags<YobjNimboPutObjectTaggingCall>(r, "file");
}

// Sends one call for the directory key as parsed, without listing the objects below it or tagging
// them one by one.
YobjStatusPtr YfsNimboBackend::putDirTag(const std::shared_ptr<YfsBePutTaggingRequest>& r) {
  return putTags<YobjNimboPutDirTaggingCall>(r, "dir");
}

YobjStatusPtr YfsNimboBackend::getFileTag(const std::shared_ptr<YfsBeGetObjectTaggingRequest>& r) {
  VLOG(99) << "Get tag " << shown(r->path);
  CommonTimer timer;
  YfsNimboUrlParser url(r->path);
  if (!url.isOk()) return url.getStatus();
  YobjNimboGetObjectTaggingCall call(objOptions(r->options));
  call.setBucket(url.getBucketPtr());
  call.setObject(url.getKey());
  auto st = run(call);
  if (!st->isOk()) return st;
  // r->tags is replaced only on success, so after an error it still holds what the caller put
  // there.
  r->tags = call.getResponse()->getTagPair();
  VLOG(99) << "Successfully get tag " << shown(r->path) << " time " << timer.elapsed2();
  return st;
}
