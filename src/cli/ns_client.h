// A synchronous client of the namespace service: one call sends a method
// code with its request record and returns the reply record, or the
// failure the service (or the transport) answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"

namespace yrpc {
class Channel;
}

// What one call answered. code 0: `record` holds the unframed reply record.
// Otherwise `code` and `text` are the failure: the system's error code and
// message, or a transport failure (isTransportFailure()).
struct YfsxCliReply {
  int32_t code = 0;
  std::string text;
  YdoStringPtr record;

  // A write that was sent and not answered (its time ran out, or its
  // connection broke after it was sent): the member may have done it.
  bool mayBeDone = false;

  bool ok() const { return code == 0; }
  // The namespace was not reached or did not answer in time (codes of the
  // RPC layer, below 4000).
  bool isTransportFailure() const { return code != 0 && code < 4000; }
  // A member refused the call without running it: by its high-availability
  // state (27000-27099), or as its RPC server is stopping or full. Sent
  // again later, it may be served.
  bool refusedUnrun() const;
};

// A client of the namespace service: one member, or every member of a Raft
// group, of which only the leader serves. A call goes to the member that
// answered last (the first one at the start); a member that is not reached,
// or that refuses by its high-availability state (a follower, one still
// starting, one without quorum) or as its RPC server is stopping or full,
// passes the call on to the next one in turn.
//
// A read (isRead) is sent again on a new connection after one that broke,
// and goes to the next member when that fails too; of several members, one
// that does not answer within kMemberTimeoutMs (a stopped process) passes it
// on as well; members that did not answer in time are tried once more, in
// the order they were tried, with the rest of the call's time. Any other
// call may change state: it is sent again, to the same member or the next,
// only when it provably did not reach the member (no connection, or one
// closed before the call was written). A member that took it and is silent
// may still do it, late, so it is waited for with the rest of the call's
// time and the call is never sent to another member meanwhile. A stopped
// Raft leader that wakes past its lease refuses it, and the call goes on to
// the next member; one not answered at all ends with ERPCTIMEDOUT, and one
// whose connection broke after it was sent with EFAILEDSOCKET, each with
// mayBeDone and a text saying it may have been done.
class YfsxCliNsClient {
 public:
  static constexpr int64_t kMemberTimeoutMs = 5000;

  YfsxCliNsClient();
  ~YfsxCliNsClient();
  YfsxCliNsClient(const YfsxCliNsClient&) = delete;
  YfsxCliNsClient& operator=(const YfsxCliNsClient&) = delete;

  // Points the client at `addresses`, "host:port[,host:port...]";
  // connections are made by the calls, each within `connectTimeoutMs`.
  // False, with the address in *bad, for an empty list or an address that
  // does not parse or resolve.
  [[nodiscard]] bool init(const std::string& addresses, int32_t connectTimeoutMs, std::string* bad);

  // One call of `method` with `record` as the request, answered within
  // `timeoutMs` (connection set-up and every member tried included) or
  // failed with ERPCTIMEDOUT. When no member serves it: a member's refusal
  // when one refused (for a call other than a read, unless a member took
  // it without an answer), else the last transport failure.
  YfsxCliReply call(int32_t method, const YdoStringPtr& record, int64_t timeoutMs);

  // Whether `method` only reads, so that sending it again changes nothing:
  // 3009, 3010, 3011 and 3018. Every other method is taken as a write.
  static bool isRead(int32_t method);

  // The number of members given to init().
  size_t members() const { return channels_.size(); }

  // A request header naming `user` (the namespace requires a user name).
  static YdoStringPtr header(const std::string& user);

 private:
  // *notSent: a failed call provably did not reach the member.
  YfsxCliReply callOne(yrpc::Channel& channel, int32_t method, const YdoStringPtr& record,
                       int64_t timeoutMs, bool* notSent);

  std::vector<std::unique_ptr<yrpc::Channel>> channels_;
  // The member that answered last (served, or failed the call itself).
  size_t preferred_ = 0;
};
