// The interface between the object writer and the writers that put bytes
// into the store.
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/object_results.h"
#include "common/str_util.h"

class YobjAbstractWriter {
 public:
  virtual ~YobjAbstractWriter() = default;
  virtual YcomErrorStatus init(const YdoStringPtr& path, const YdoStringPtr& storageClass,
                               const YdoStringPtr& checksum, bool createParent) = 0;
  virtual YcomErrorStatus write(const char* data, int64_t length) = 0;
  virtual YcomErrorStatus flush() { return YcomErrorStatus(); }
  virtual YcomErrorStatus directUpload(const char*, int64_t) { return YcomErrorStatus(); }
  virtual YcomErrorStatus close(bool flag) = 0;
  virtual YcomErrorStatus cleanUp() = 0;
  // What the writer holds now; may be null.
  virtual std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() = 0;
};
