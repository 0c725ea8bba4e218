// GET /yelvo_raft/status on the namespace RPC port: this member's view of
// its Raft group as text (state, term, leader, members, indexes and, on the
// leader, the row counts of each column family). Answers 404 when the
// metadata backend is not replicated.
#pragma once

#include <memory>

#include "wire/yelvofsx_http_rest.pb.h"

class YfsxNsOfferService;
struct YdoxRaftStatus;

class YfsxNsRaftStatusService : public yelvofsxrpc::yelvo_raft {
 public:
  explicit YfsxNsRaftStatusService(std::shared_ptr<YfsxNsOfferService> root);

  void status(google::protobuf::RpcController* controller, const yelvofsxrpc::WebRequest* request,
              yelvofsxrpc::WebResponse* response, google::protobuf::Closure* done) override;

  // The page's text for one status.
  static std::string render(const YdoxRaftStatus& st);

 private:
  std::shared_ptr<YfsxNsOfferService> root_;
};
