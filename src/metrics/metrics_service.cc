/*
 * Answers the two metrics requests through one shared helper, which takes the dump function and
 * the content type that differ between them. The request and response messages stay unused: the
 * body travels in the controller's attachment.
 */
#include "metrics/metrics_service.h"

#include "metrics/metrics_dumper.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"

namespace {

void serve(google::protobuf::RpcController* controller, google::protobuf::Closure* done,
           int (*dumpFn)(yrpc::IOBuf*), const char* contentType) {
  // Runs done when the function returns, on the failing path too, so the response must be complete
  // before this scope ends.
  yrpc::ClosureGuard guard(done);
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  cntl->http_response().set_content_type(contentType);
  // A failed JSON dump leaves the attachment untouched, so the failed call carries no half-written
  // object.
  if (dumpFn(&cntl->response_attachment()) != 0) {
    cntl->SetFailed("Fail to dump metrics");
  }
}

}  // namespace

void YfsxMetricsService::json(google::protobuf::RpcController* controller,
                              const yelvofsxrpc::WebRequest*, yelvofsxrpc::WebResponse*,
                              google::protobuf::Closure* done) {
  serve(controller, done, &YfsxMetricsUtil::dumpJsonMetricsToIOBuf, "application/json");
}

void YfsxMetricsService::prometheus(google::protobuf::RpcController* controller,
                                    const yelvofsxrpc::WebRequest*, yelvofsxrpc::WebResponse*,
                                    google::protobuf::Closure* done) {
  // The version of the text exposition format.
  serve(controller, done, &YfsxMetricsUtil::dumpPrometheusMetricsToIOBuf, "text/plain; version=0.0.4");
}
