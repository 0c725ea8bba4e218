// The shape every outer file-system call shares: the options' client (from
// YobjCallBase), a request holder that starts with the options' endpoint,
// and a response holder.
#pragma once

#include <memory>

#include "common/str_util.h"
#include "objectstore/client_factory.h"

template <class Request, class Response>
class YobjFsCallBase : public YobjCallBase {
 public:
  explicit YobjFsCallBase(const YobjRequestOptionsPtr& options)
      : YobjCallBase(options),
        request_(std::make_shared<Request>()),
        response_(std::make_shared<Response>()) {
    request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
  }
  const std::shared_ptr<Response>& getResponse() const { return response_; }

 protected:
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
};
