// YfsCloudBlockBackend: the object-store operations a cloud block needs.
// YfsNimboBackend implements it over the object-store client; another store
// client (or a test) may put its own backend behind a block service.
#pragma once

#include <memory>

#include "cloudblock/backend_requests.h"
#include "cloudblock/input_stream.h"
#include "objectstore/obj_status.h"

class YfsCloudBlockBackend {
 public:
  virtual ~YfsCloudBlockBackend() = default;

  // Fills the request's status record; a missing object fails with a
  // message holding "File not found".
  virtual YobjStatusPtr getStatus(const std::shared_ptr<YfsBeGetStatusRequest>& request) = 0;
  // Entries below the path after the marker, fetched maxKeys per page. A
  // backend may stop after a page: the request's marker and truncated flag
  // then say where the rest starts, and callers go on while truncated.
  virtual YobjStatusPtr list(const std::shared_ptr<YfsBeListRequest>& request) = 0;
  virtual YfsStatusPtr open(const YdoStringPtr& path, const YfsRequestOptionsPtr& options,
                            YfsBackendFileInputStreamPtr& stream) = 0;
  virtual YobjStatusPtr put(const std::shared_ptr<YfsBePutRequest>& request) = 0;
  virtual YobjStatusPtr copyFile(const std::shared_ptr<YfsBeCopyRequest>& request) = 0;
  virtual YobjStatusPtr copyDir(const std::shared_ptr<YfsBeCopyRequest>& request) = 0;
  virtual YobjStatusPtr remove(const std::shared_ptr<YfsBeRemoveRequest>& request) = 0;
};

using YfsCloudBlockBackendPtr = std::shared_ptr<YfsCloudBlockBackend>;
