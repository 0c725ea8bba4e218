// Tasks of the parallel copies and deletes. A caller makes one task per
// unit of work, runs the whole list on the shared task scheduler
// (yobjfs::runAll) and reads the shared failure map once all have ended:
// empty means every object was handled. Each task uses a context of its
// own; batch tasks retry the objects their reply did not confirm, once
// each, with tasks of their own.
#pragma once

#include <memory>

#include "objectstore/nimbo_utils.h"
#include "objectstore/request_options.h"
#include "objfs/details/fs_steps.h"

// Copies one object; nothing is sent when source and destination are the
// same object.
class YobjCopyFileTask {
 public:
  YobjCopyFileTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& srcBucket,
                   const YdoStringPtr& dstBucket, const YdoStringPtr& srcObject,
                   const YdoStringPtr& dstObject, const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr srcBucket_;
  YdoStringPtr dstBucket_;
  YdoStringPtr srcObject_;
  YdoStringPtr dstObject_;
  yobjfs::YobjFailureMapPtr failures_;
};

// Copies a batch of pairs inside one bucket with one batch-copy request;
// every pair the reply does not list as copied is copied again on its own.
class YobjBatchCopyTask {
 public:
  YobjBatchCopyTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                    const YobjCopyMapPtr& pairs, const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YobjCopyMapPtr pairs_;
  yobjfs::YobjFailureMapPtr failures_;
};

// Deletes one object, or one version of it when versionId is not empty.
class YobjFileDeleteTask {
 public:
  YobjFileDeleteTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                     const YdoStringPtr& object, const YdoStringPtr& versionId,
                     const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YdoStringPtr object_;
  YdoStringPtr versionId_;
  yobjfs::YobjFailureMapPtr failures_;
};

// Deletes a batch (at most 1000) with one multi-object delete; the objects
// the reply reports as failed (quiet or not) or, not quiet, does not
// confirm are deleted again one by one. The batch list is reordered by key.
class YobjFilesDeleteTask {
 public:
  YobjFilesDeleteTask(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                      const YobjSummaryListPtr& objects, bool deleteVersions, bool quiet,
                      const yobjfs::YobjFailureMapPtr& failures);
  void execute();

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr bucket_;
  YobjSummaryListPtr objects_;
  bool deleteVersions_;
  bool quiet_;
  yobjfs::YobjFailureMapPtr failures_;
};

namespace yobjfs {
// One multi-object delete of objects with ctx, then one retry per object
// it did not delete, whose failures go to failures. False when the request
// itself failed (ctx holds it; nothing retried). warnSuffix ends the
// warning line of a partial failure.
bool deleteBatch(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                 const YobjSummaryListPtr& objects, bool deleteVersions, bool quiet,
                 const YobjContextPtr& ctx, const YobjFailureMapPtr& failures, bool quietSuffix);
}  // namespace yobjfs
