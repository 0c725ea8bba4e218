// The metrics HTTP service of both programs: GET /yelvo_metrics/json and
// /yelvo_metrics/prometheus on the RPC port answer with the current values of
// the exposed "yelvofsx*" variables (content type "text/plain").
#pragma once

#include "wire/yelvofsx_http_rest.pb.h"

class YfsxMetricsService : public yelvofsxrpc::yelvo_metrics {
 public:
  void json(google::protobuf::RpcController* controller,
            const yelvofsxrpc::WebRequest* request,
            yelvofsxrpc::WebResponse* response,
            google::protobuf::Closure* done) override;
  void prometheus(google::protobuf::RpcController* controller,
                  const yelvofsxrpc::WebRequest* request,
                  yelvofsxrpc::WebResponse* response,
                  google::protobuf::Closure* done) override;
};
