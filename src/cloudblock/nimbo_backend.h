// YfsNimboBackend: the object-store backend of the cloud blocks. Every
// operation maps its request's path(s) to bucket and key (a path that does
// not parse returns the parser's 23000 status and sends nothing), runs the
// object-store client over the options of the request and returns the
// client's status unchanged. Stateless: one instance serves every thread.
//
// Paths in log lines and messages never carry the user information of the
// URL (it may hold keys).
#pragma once

#include <memory>

#include "cloudblock/block_backend.h"

// The backend's settings; the backend itself reads none of them.
struct YfsBackendConf {
  YdoStringPtr backendUri;
  YfsRequestOptionsPtr requestOptions;
};

class YfsNimboBackend : public YfsCloudBlockBackend {
 public:
  static inline const char* const kRenameLockName = "NIMBO_RENAME";
  static inline const char* const kTaggingDirective = "x-nimbo-tagging-directive";

  explicit YfsNimboBackend(const YfsBackendConf& conf = {});

  // Status and metadata. The bucket root ("/") answers a directory without
  // a request.
  YobjStatusPtr getStatus(const std::shared_ptr<YfsBeGetStatusRequest>& request) override;
  YobjStatusPtr getMeta(const std::shared_ptr<YfsBeGetStatusRequest>& request);
  YobjStatusPtr headObject(const std::shared_ptr<YfsBeHeadObjectRequest>& request);
  // An empty marker object key + "/".
  YobjStatusPtr mkdir(const std::shared_ptr<YfsBeMkdirRequest>& request);

  // Data.
  YobjStatusPtr read(const std::shared_ptr<YfsBeReadRequest>& request);
  YfsStatusPtr open(const YdoStringPtr& path, const YfsRequestOptionsPtr& options,
                    YfsBackendFileInputStreamPtr& stream) override;
  YobjStatusPtr put(const std::shared_ptr<YfsBePutRequest>& request) override;
  YobjStatusPtr initUpload(const std::shared_ptr<YfsBeInitUploadRequest>& request);
  YobjStatusPtr uploadPart(const std::shared_ptr<YfsBeUploadPartRequest>& request);
  YobjStatusPtr completeUpload(const std::shared_ptr<YfsBeCompleteUploadRequest>& request);
  YobjStatusPtr abortUpload(const std::shared_ptr<YfsBeAbortUploadRequest>& request);

  // Listing. `list` returns the whole listing (marker "" and not truncated
  // after success); `listPrefix` one page of the objects directly under
  // the prefix.
  YobjStatusPtr list(const std::shared_ptr<YfsBeListRequest>& request) override;
  YobjStatusPtr listPath(const std::shared_ptr<YfsBeListPathRequest>& request);
  YobjStatusPtr listPrefix(const std::shared_ptr<YfsBeListPrefixRequest>& request);

  // Deletes, copies, rename. copyDir between two buckets is refused
  // (23100) without a request; so is a delete of all versions (4001). A rename under a lock service runs only
  // when the lock was obtained and releases only a lock it obtained.
  YobjStatusPtr remove(const std::shared_ptr<YfsBeRemoveRequest>& request) override;
  YobjStatusPtr removeWithPrefix(const std::shared_ptr<YfsBeRemoveRequest>& request);
  YobjStatusPtr copyFile(const std::shared_ptr<YfsBeCopyRequest>& request) override;
  YobjStatusPtr copyDir(const std::shared_ptr<YfsBeCopyRequest>& request) override;
  YobjStatusPtr rename(const std::shared_ptr<YfsBeRenameRequest>& request);

  // Storage class, restore, tags. The archive, unarchive and restore
  // directory forms work object by object below the key; putDirTag is the
  // store's own directory tagging request.
  YobjStatusPtr archiveFile(const std::shared_ptr<YfsBeArchiveRequest>& request);
  YobjStatusPtr archiveDir(const std::shared_ptr<YfsBeArchiveRequest>& request);
  YobjStatusPtr unarchiveFile(const std::shared_ptr<YfsBeUnarchiveRequest>& request);
  YobjStatusPtr unarchiveDir(const std::shared_ptr<YfsBeUnarchiveRequest>& request);
  YobjStatusPtr restoreObject(const std::shared_ptr<YfsBeRestoreRequest>& request);
  YobjStatusPtr restoreDir(const std::shared_ptr<YfsBeRestoreRequest>& request);
  YobjStatusPtr putFileTag(const std::shared_ptr<YfsBePutTaggingRequest>& request);
  YobjStatusPtr putDirTag(const std::shared_ptr<YfsBePutTaggingRequest>& request);
  YobjStatusPtr getFileTag(const std::shared_ptr<YfsBeGetObjectTaggingRequest>& request);
};

using YfsNimboBackendPtr = std::shared_ptr<YfsNimboBackend>;
