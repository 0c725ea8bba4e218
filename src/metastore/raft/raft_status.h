// One member's view of its Raft group, for status pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct YdoxRaftStatus {
  std::string self;      // "ip:port:index" of this member
  std::string state;     // "leader", "candidate", "follower", "unavailable" or "stopped"
  bool serving = false;  // leads and has applied every earlier entry
  bool quorum = true;    // hears from a majority of the voters
  uint64_t term = 0;
  std::string leader;  // "ip:port:index" of the leader; empty when none is known
  // "ip:port:index role" of every server of the configuration, role one of
  // voter, standby, spare.
  std::vector<std::string> members;
  uint64_t lastLogIndex = 0;
  uint64_t commitIndex = 0;
  uint64_t appliedIndex = 0;
  uint64_t snapshotIndex = 0;
  std::string describe;  // row counts of each column family, on the leader
};
