// The client half of a GSSAPI login to the namespace service (method
// 4201): negotiate, then evaluate challenges until the server says the
// exchange is complete. The test's process holds a ticket (kinit) for the
// realm of tests/auth/krb5_realm.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "auth/ydo_auth.h"
#include "common/str_util.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_security_proto.h"

namespace gssapilogin {

// One step of the exchange: the 4201 request record for session `id` in
// SASL state `state` (1 negotiate, 2 initiate, 4 response) with `token`.
inline YdoStringPtr stepRecord(const std::string& user, const std::string& id, int state, const std::string& token) {
  YfsxRequestHeaderProto h;
  h.setUsername(YdoStrUtil::toPtr(user));
  h.setIp(YdoStrUtil::toPtr("127.0.0.1"));
  YfsxRpcSaslAuthProto auth;
  auth.setChallenge(YdoStrUtil::toPtr(token));
  YfsxNssSaslAuthRpcRequestProto r;
  r.setRequestHeaderData(h.encode());
  r.setSaslRequestData(auth.encode());
  r.setSaslState(static_cast<YfsxSaslState>(state));
  r.setSessionId(YdoStrUtil::toPtr(id));
  return r.encode();
}

// Sends one request record and gives the reply's attachment; false when
// the call failed.
using Send = std::function<bool(const YdoStringPtr& record, std::string& attachment)>;

// A whole exchange of `client` as the ticket's user under session `id`;
// the final SASL state (0: complete), -1 when a step failed.
inline int login(YdoAuth& client, const std::string& user, const std::string& id, const Send& send) {
  std::string attachment;
  if (!send(stepRecord(user, id, 1, ""), attachment)) return -1;
  if (!client.getOrCreateSaslClient(YdoStrUtil::toPtr(id), YdoStrUtil::toPtr("GSSAPI"), YdoStrUtil::toPtr("yelvofsx"),
                                    YdoStrUtil::toPtr("localhost"), nullptr)
           ->isOk()) {
    return -1;
  }
  YdoStringPtr challenge = YdoStrUtil::toPtr("");
  int state = 2;
  int lastState = -1;
  for (int round = 0; round < 8 && lastState != 0; ++round) {
    YdoStringPtr token;
    if (!client.evaluateChallenge(YdoStrUtil::toPtr(id), challenge, token)->isOk()) return -1;
    if (!send(stepRecord(user, id, state, token ? *token : ""), attachment)) return -1;
    auto reply = YfsxNssSaslAuthRpcReplyProto::fromData(YdoStrUtil::toPtr(attachment));
    if (!reply || !reply->getSaslResponse()) return -1;
    lastState = static_cast<int>(reply->getSaslState());
    challenge = reply->getSaslResponse()->getChallenge();
    if (!challenge) challenge = YdoStrUtil::toPtr("");
    state = 4;
  }
  return lastState;
}

}  // namespace gssapilogin
