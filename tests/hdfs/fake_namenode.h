// A namenode for the tests: the ClientProtocol calls of the HDFS client
// served from an in-memory tree over the project's Hadoop IPC server half.
// It records what it receives, can fail chosen methods with a status code
// (sent as that code's Hadoop exception) and can act as a standby.

#ifndef YELVO_TESTS_HDFS_FAKE_NAMENODE_H_
#define YELVO_TESTS_HDFS_FAKE_NAMENODE_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientNamenodeProtocol.pb.h"
#include "common/fs_status.h"
#include "hadoop/hadoop_rpc.h"
#include "rpc/controller.h"
#include "rpc/server.h"

namespace yfs::test {

namespace hh = hadoop::hdfs;

// Answers the client's namenode calls from in-memory state that a test prepares and inspects. A
// handler passes its work as a lambda to Serve, which records the request, chooses between standby
// refusal, planned failure and the lambda, then wakes waiters and completes the call. State is
// kept under mu_, so a setter takes effect from the next request on. Reads are answered from
// layouts_, while blocks handed out for writing go to written_; the two are not connected.
// FakeNamenodeServer puts the fake on a loopback port, and Parsed turns recorded bytes back into
// the request message.
class FakeNamenode : public hh::ClientNamenodeProtocol {
 public:
  struct Node {
    // Node{} is therefore a directory; files are built as Node{false, length, id} and keep the
    // default time.
    bool dir = true;
    uint64_t length = 0;
    uint64_t fileId = 0;
    uint64_t mtime = 1700000000000;  // also the access time
  };
  struct Request {
    std::string method;
    std::string src;
    std::string user;
    std::string bytes;  // the request message
  };

  FakeNamenode() { tree_["/"] = Node{}; }

  void addDir(const std::string& p) {
    std::lock_guard<std::mutex> l(mu_);
    // Replaces what was at p. Parents are not created, so a listing of a parent needs its own
    // addDir.
    tree_[p] = Node{};
  }
  void addFile(const std::string& p, uint64_t length) {
    std::lock_guard<std::mutex> l(mu_);
    // The counter is raised before use: the first file gets 16385. Adding a path again gives it a
    // new id, as if the file had been recreated.
    tree_[p] = Node{false, length, ++nextId_};
  }
  // A file made of blocks, each with its replicas on the loopback data
  // ports given (in that order); the file length is their sum.
  struct FakeBlock {
    uint64_t id;
    uint64_t bytes;
    std::vector<int> ports;
  };
  void setBlocks(const std::string& p, const std::vector<FakeBlock>& blocks) {
    std::lock_guard<std::mutex> l(mu_);
    uint64_t len = 0;
    for (const auto& b : blocks) len += b.bytes;
    tree_[p] = Node{false, len, ++nextId_};
    layouts_[p] = blocks;
  }
  // The file's last block is still being written: the namenode's length
  // leaves it out and its replicas answer visible lengths on ipcPort.
  void setUnfinishedLast(const std::string& p, int ipcPort) {
    std::lock_guard<std::mutex> l(mu_);
    // Read just for files with a layout, so setBlocks must have given p at least one block.
    unfinished_[p] = ipcPort;
  }
  // Sets the modification (and access) time of an entry that is there.
  void touch(const std::string& p, uint64_t mtime) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = tree_.find(p);
    if (it != tree_.end()) it->second.mtime = mtime;
  }
  bool exists(const std::string& p) {
    std::lock_guard<std::mutex> l(mu_);
    return tree_.count(p) != 0;
  }
  // The next `times` calls of method fail with code and msg.
  // Only calls naming src when src is not empty.
  void failNext(const std::string& method, YfsCode code, const std::string& msg, int times = 1,
                const std::string& src = "") {
    std::lock_guard<std::mutex> l(mu_);
    // One plan per method: a second call replaces the first, even if that has failures left or
    // names another src.
    failures_[method] = Failure{code, msg, times, src};
  }
  void setStandby(bool s) {
    std::lock_guard<std::mutex> l(mu_);
    standby_ = s;
  }
  void setPageSize(int n) {
    std::lock_guard<std::mutex> l(mu_);
    pageSize_ = n;
  }
  // Listing pages say more entries follow but hold none.
  void setEmptyPages(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    emptyPages_ = b;
  }
  // Replies of these methods come without their optional payload.
  void setBareReplies(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    // Looked at by create, append and getBlockLocations.
    bare_ = b;
  }
  // What append answers for src as the file's last block (a block without
  // `b`: none, the file ends on a block boundary).
  void setAppendLastBlock(const std::string& src, const hh::LocatedBlockProto& last) {
    std::lock_guard<std::mutex> l(mu_);
    appendLast_[src] = last;
  }
  // The next n complete requests answer false.
  void setCompleteFalse(int n) {
    std::lock_guard<std::mutex> l(mu_);
    completeFalse_ = n;
  }
  void setCompleteResult(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    // Applies once the count from setCompleteFalse is used up.
    completeResult_ = b;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  std::vector<Request> requests(const std::string& method) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  // Waits until n calls of method have arrived.
  bool waitRequests(const std::string& method, size_t n, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> l(mu_);
    // The condition is tested before waiting, so requests that came earlier count, as do refused
    // ones; clearRequests starts the count again. False means the time ran out.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
      size_t k = 0;
      for (const auto& r : requests_) k += r.method == method ? 1 : 0;
      return k >= n;
    });
  }
  size_t requestCount() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.size();
  }
  void clearRequests() {
    std::lock_guard<std::mutex> l(mu_);
    requests_.clear();
  }

  void getFileInfo(google::protobuf::RpcController* c, const hh::GetFileInfoRequestProto* req,
                   hh::GetFileInfoResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getFileInfo", req->src(), *req, done, [&] {
      auto it = tree_.find(req->src());
      // A missing path is no error: fs stays unset. The name is empty because the status describes
      // the requested path itself.
      if (it != tree_.end()) *resp->mutable_fs() = Status("", it->second);
    });
  }
  void getListing(google::protobuf::RpcController* c, const hh::GetListingRequestProto* req,
                  hh::GetListingResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getListing", req->src(), *req, done, [&] {
      auto dir = tree_.find(req->src());
      if (dir == tree_.end()) return;
      hh::DirectoryListingProto* l = resp->mutable_dirlist();
      const std::vector<std::string> names = Children(req->src());
      int added = 0;
      int remaining = 0;
      for (const std::string& n : names) {
        // Names come in sorted order and startafter is exclusive, so a page resumes behind the
        // last name sent. With a page size of 2 and entries a, b, c, the first page is a, b with 1
        // remaining and a request after b returns c with 0 remaining.
        if (n <= req->startafter()) continue;
        if (added < pageSize_ && !emptyPages_) {
          *l->add_partiallisting() = Status(n, tree_[Join(req->src(), n)]);
          ++added;
        } else {
          ++remaining;
        }
      }
      // With empty pages the count stays at 1 however far the client has got, so more always seems
      // to follow.
      l->set_remainingentries(emptyPages_ ? 1 : remaining);
    });
  }
  void mkdirs(google::protobuf::RpcController* c, const hh::MkdirsRequestProto* req, hh::MkdirsResponseProto* resp,
              google::protobuf::Closure* done) override {
    Serve(c, "mkdirs", req->src(), *req, done, [&] {
      // Taken before the insert below, which would make the path count as present.
      const bool fresh = tree_.count(req->src()) == 0;
      tree_[req->src()] = Node{};
      resp->set_result(fresh);
    });
  }
  void remove(google::protobuf::RpcController* c, const hh::DeleteRequestProto* req, hh::DeleteResponseProto* resp,
              google::protobuf::Closure* done) override {
    Serve(c, "remove", req->src(), *req, done, [&] { resp->set_result(tree_.erase(req->src()) != 0); });
  }
  void rename(google::protobuf::RpcController* c, const hh::RenameRequestProto* req, hh::RenameResponseProto* resp,
              google::protobuf::Closure* done) override {
    Serve(c, "rename", req->src(), *req, done, [&] {
      auto it = tree_.find(req->src());
      // Refusals come back as a false result here; rename2 reports a missing source as an error
      // and overwrites its target.
      if (it == tree_.end() || tree_.count(req->dst()) != 0) {
        resp->set_result(false);
        return;
      }
      // Inserting into a std::map leaves the iterator valid, and the entry moves with its id,
      // length and time.
      tree_[req->dst()] = it->second;
      tree_.erase(req->src());
      resp->set_result(true);
    });
  }
  void rename2(google::protobuf::RpcController* c, const hh::Rename2RequestProto* req, hh::Rename2ResponseProto*,
               google::protobuf::Closure* done) override {
    Serve(c, "rename2", req->src(), *req, done, [&] {
      auto it = tree_.find(req->src());
      if (it == tree_.end()) {
        // This marks the controller as failed; Serve still completes the call. The path goes
        // through %s, since a percent sign in it would otherwise be read as a format.
        static_cast<yrpc::Controller*>(c)->SetFailed(static_cast<int>(YfsCode::kFileNotFound), "%s",
                                                     req->src().c_str());
        return;
      }
      tree_[req->dst()] = it->second;
      tree_.erase(it);
    });
  }
  void truncate(google::protobuf::RpcController* c, const hh::TruncateRequestProto* req,
                hh::TruncateResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "truncate", req->src(), *req, done, [&] {
      auto it = tree_.find(req->src());
      if (it != tree_.end()) it->second.length = req->newlength();
      resp->set_result(it != tree_.end());
    });
  }
  void getContentSummary(google::protobuf::RpcController* c, const hh::GetContentSummaryRequestProto* req,
                         hh::GetContentSummaryResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getContentSummary", req->path(), *req, done, [&] {
      hh::ContentSummaryProto* s = resp->mutable_summary();
      uint64_t length = 0, files = 0, dirs = 0;
      for (const auto& [p, n] : tree_) {
        // The slash closes the prefix: for /a it takes /a and /a/b but not /ab. The root already
        // ends in one, and // would match nothing.
        if (p != req->path() && p.rfind(req->path() == "/" ? "/" : req->path() + "/", 0) != 0) continue;
        length += n.length;
        (n.dir ? dirs : files) += 1;
      }
      s->set_length(length);
      s->set_filecount(files);
      s->set_directorycount(dirs);
      // All bits set is HDFS's way of saying that no quota applies.
      s->set_quota(static_cast<uint64_t>(-1));
      s->set_spaceconsumed(length * 3);
      s->set_spacequota(static_cast<uint64_t>(-1));
    });
  }
  void create(google::protobuf::RpcController* c, const hh::CreateRequestProto* req, hh::CreateResponseProto* resp,
              google::protobuf::Closure* done) override {
    Serve(c, "create", req->src(), *req, done, [&] {
      Node n{false, 0, ++nextId_};
      tree_[req->src()] = n;
      if (!bare_) *resp->mutable_fs() = Status("", n);
    });
  }
  void append(google::protobuf::RpcController* c, const hh::AppendRequestProto* req, hh::AppendResponseProto* resp,
              google::protobuf::Closure* done) override {
    Serve(c, "append", req->src(), *req, done, [&] {
      if (bare_) return;
      auto last = appendLast_.find(req->src());
      // Three cases: no block set for src gives the default one, a set block is returned as it is,
      // and one without b leaves the field out.
      if (last == appendLast_.end()) {
        *resp->mutable_block() = Block(7, 100);
      } else if (last->second.has_b()) {
        *resp->mutable_block() = last->second;
      }
      *resp->mutable_stat() = Status("", tree_[req->src()]);
    });
  }
  void addBlock(google::protobuf::RpcController* c, const hh::AddBlockRequestProto* req,
                hh::AddBlockResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "addBlock", req->src(), *req, done, [&] {
      // Without a placement the block gets the fixed location from Block and is not entered in
      // written_.
      if (placement_.empty()) {
        *resp->mutable_block() = Block(++nextBlock_, 0);
        return;
      }
      std::vector<int> ports;
      for (int p : placement_) {
        bool excluded = false;
        // Datanodes are told apart by port, as they share one address. With ports 1, 2, 3, two per
        // block and 1 excluded, the block goes to 2 and 3.
        for (const auto& e : req->excludenodes()) excluded |= static_cast<int>(e.id().xferport()) == p;
        if (!excluded && static_cast<int>(ports.size()) < perBlock_) ports.push_back(p);
      }
      if (ports.empty()) {
        // Nothing is recorded and no block id is used up when all ports are excluded.
        static_cast<yrpc::Controller*>(c)->SetFailed(static_cast<int>(YfsCode::kIOError), "%s",
                                                     "could only be replicated to 0 nodes");
        return;
      }
      auto& blocks = written_[req->src()];
      // The length of a block is known when the client moves on: it enters with 0 bytes and gets
      // its size from the next addBlock, or from complete for the last one.
      if (req->has_previous() && !blocks.empty()) blocks.back().bytes = req->previous().numbytes();
      *resp->mutable_block() = PlacedBlock(++nextBlock_, ports);
      blocks.push_back(FakeBlock{nextBlock_, 0, ports});
    });
  }
  // New blocks go to the first perBlock of these loopback data ports that
  // the request does not exclude; getAdditionalDatanode adds the first port
  // of the list that is neither existing nor excluded, at index `at` of the
  // returned list (-1: at the end).
  void setWritePlacement(const std::vector<int>& ports, int perBlock, int at = -1) {
    std::lock_guard<std::mutex> l(mu_);
    placement_ = ports;
    perBlock_ = perBlock;
    additionalAt_ = at;
  }
  // Blocks written to src with their lengths as addBlock and complete
  // reported them (abandoned blocks left out).
  std::vector<FakeBlock> writtenBlocks(const std::string& src) {
    std::lock_guard<std::mutex> l(mu_);
    return written_[src];
  }
  static hh::LocatedBlockProto PlacedBlock(uint64_t id, const std::vector<int>& ports) {
    hh::LocatedBlockProto b = Block(id, 0);
    // Block brings a default location that must go, or clients would be sent to a datanode that is
    // not in ports.
    b.clear_locs();
    for (int p : ports) {
      hh::DatanodeInfoProto* d = b.add_locs();
      d->mutable_id()->set_ipaddr("127.0.0.1");
      d->mutable_id()->set_hostname("dn" + std::to_string(p));
      // Built from the port as in getBlockLocations, so a datanode has the same id when writing
      // and reading.
      d->mutable_id()->set_datanodeuuid("uuid-" + std::to_string(p));
      d->mutable_id()->set_xferport(static_cast<uint32_t>(p));
      d->mutable_id()->set_infoport(0);
      d->mutable_id()->set_ipcport(0);
    }
    return b;
  }
  void abandonBlock(google::protobuf::RpcController* c, const hh::AbandonBlockRequestProto* req,
                    hh::AbandonBlockResponseProto*, google::protobuf::Closure* done) override {
    Serve(c, "abandonBlock", req->src(), *req, done, [&] {
      auto& blocks = written_[req->src()];
      // An id that is not the last one is ignored. Ids are not reused, so the replacement block
      // gets a higher one.
      if (!blocks.empty() && blocks.back().id == req->b().blockid()) blocks.pop_back();
    });
  }
  void complete(google::protobuf::RpcController* c, const hh::CompleteRequestProto* req,
                hh::CompleteResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "complete", req->src(), *req, done, [&] {
      auto& blocks = written_[req->src()];
      // Stores the final length before the result is chosen, so a complete answered with false
      // still updates it and a repeat sets it again. The id check keeps the length off a different
      // block.
      if (req->has_last() && !blocks.empty() && blocks.back().id == req->last().blockid()) {
        blocks.back().bytes = req->last().numbytes();
      }
      // After setCompleteFalse(2), two calls answer false and the third gives completeResult_.
      if (completeFalse_ > 0) {
        --completeFalse_;
        resp->set_result(false);
        return;
      }
      resp->set_result(completeResult_);
    });
  }
  void fsync(google::protobuf::RpcController* c, const hh::FsyncRequestProto* req, hh::FsyncResponseProto*,
             google::protobuf::Closure* done) override {
    Serve(c, "fsync", req->src(), *req, done, [] {});
  }
  void getAdditionalDatanode(google::protobuf::RpcController* c, const hh::GetAdditionalDatanodeRequestProto* req,
                             hh::GetAdditionalDatanodeResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getAdditionalDatanode", req->src(), *req, done, [&] {
      if (placement_.empty()) {
        *resp->mutable_block() = Block(req->blk().blockid(), 10);
        return;
      }
      std::vector<int> ports;
      for (const auto& e : req->existings()) ports.push_back(static_cast<int>(e.id().xferport()));
      for (int p : placement_) {
        bool skip = std::find(ports.begin(), ports.end(), p) != ports.end();
        for (const auto& e : req->excludes()) skip |= static_cast<int>(e.id().xferport()) == p;
        if (skip) continue;
        // The index is capped at the list's end. Existing 1, 2 and new 3 give 3, 1, 2 for at 0,
        // and 1, 2, 3 for at -1 or 5.
        const size_t at = additionalAt_ < 0 ? ports.size() : std::min(ports.size(), static_cast<size_t>(additionalAt_));
        ports.insert(ports.begin() + static_cast<std::ptrdiff_t>(at), p);
        // One datanode is added per request; if none is left, the existing ones go back unchanged.
        break;
      }
      *resp->mutable_block() = PlacedBlock(req->blk().blockid(), ports);
    });
  }
  void updateBlockForPipeline(google::protobuf::RpcController* c, const hh::UpdateBlockForPipelineRequestProto* req,
                              hh::UpdateBlockForPipelineResponseProto* resp, google::protobuf::Closure* done) override {
    // The request names a block and no path, so a planned failure with a src does not match here.
    Serve(c, "updateBlockForPipeline", "", *req, done, [&] {
      *resp->mutable_block() = Block(req->block().blockid(), 0);
      // The new stamp sets the rebuilt pipeline's replicas apart from stale ones: 1000 becomes
      // 1001.
      resp->mutable_block()->mutable_b()->set_generationstamp(req->block().generationstamp() + 1);
    });
  }
  void updatePipeline(google::protobuf::RpcController* c, const hh::UpdatePipelineRequestProto* req,
                      hh::UpdatePipelineResponseProto*, google::protobuf::Closure* done) override {
    Serve(c, "updatePipeline", "", *req, done, [] {});
  }
  void getBlockLocations(google::protobuf::RpcController* c, const hh::GetBlockLocationsRequestProto* req,
                         hh::GetBlockLocationsResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getBlockLocations", req->src(), *req, done, [&] {
      auto it = tree_.find(req->src());
      if (it == tree_.end() || bare_) return;
      hh::LocatedBlocksProto* l = resp->mutable_locations();
      l->set_filelength(it->second.length);
      l->set_underconstruction(false);
      l->set_islastblockcomplete(true);
      auto lay = layouts_.find(req->src());
      if (lay != layouts_.end()) {
        auto open = unfinished_.find(req->src());
        uint64_t off = 0;
        for (const auto& fb : lay->second) {
          // Compared by address, so blocks with equal contents are not confused; fb must stay a
          // reference for this.
          const bool last = &fb == &lay->second.back();
          // Keeps blocks that overlap the half-open range asked for. With two blocks of 100 bytes,
          // offset 100 and length 50, the first ends at 100 and is left out (100 > 100 is false),
          // while the second spans 100 to 200 and is sent.
          if (off + fb.bytes > req->offset() && off < req->offset() + req->length()) {
            hh::LocatedBlockProto* b = l->add_blocks();
            *b = Block(fb.id, fb.bytes);
            b->set_offset(off);
            b->clear_locs();
            for (size_t i = 0; i < fb.ports.size(); ++i) {
              hh::DatanodeInfoProto* d = b->add_locs();
              d->mutable_id()->set_ipaddr("127.0.0.1");
              d->mutable_id()->set_hostname("dn" + std::to_string(i));
              d->mutable_id()->set_datanodeuuid("uuid-" + std::to_string(fb.ports[i]));
              d->mutable_id()->set_xferport(static_cast<uint32_t>(fb.ports[i]));
              d->mutable_id()->set_infoport(0);
              d->mutable_id()->set_ipcport(open != unfinished_.end() ? static_cast<uint32_t>(open->second) : 0);
            }
            if (last && open != unfinished_.end()) *l->mutable_lastblock() = *b;
          }
          off += fb.bytes;
        }
        if (open != unfinished_.end()) {
          // Blocks of 100 and 30 bytes with the second unfinished report a length of 100; the
          // remaining 30 have to be learned from a datanode.
          l->set_filelength(it->second.length - lay->second.back().bytes);
          l->set_underconstruction(true);
          l->set_islastblockcomplete(false);
        }
        return;
      }
      *l->add_blocks() = Block(1, it->second.length);
      if (brokenStorages_) l->mutable_blocks(0)->add_storagetypes(hh::SSD);
    });
  }
  // Located blocks carry a storage type without its storage id.
  void setBrokenStorages(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    // Used for files without a layout, which get a single block covering the whole length.
    brokenStorages_ = b;
  }
  void getServerDefaults(google::protobuf::RpcController* c, const hh::GetServerDefaultsRequestProto* req,
                         hh::GetServerDefaultsResponseProto* resp, google::protobuf::Closure* done) override {
    Serve(c, "getServerDefaults", "", *req, done, [&] {
      hh::FsServerDefaultsProto* d = resp->mutable_serverdefaults();
      d->set_blocksize(134217728);
      d->set_bytesperchecksum(512);
      d->set_writepacketsize(65536);
      d->set_replication(3);
      d->set_filebuffersize(4096);
      d->set_checksumtype(hh::CHECKSUM_CRC32C);
    });
  }
  void renewLease(google::protobuf::RpcController* c, const hh::RenewLeaseRequestProto* req,
                  hh::RenewLeaseResponseProto*, google::protobuf::Closure* done) override {
    // The client name takes the place of the path in the record, since a lease belongs to a
    // client.
    Serve(c, "renewLease", req->clientname(), *req, done, [] {});
  }

  static hh::LocatedBlockProto Block(uint64_t id, uint64_t bytes) {
    hh::LocatedBlockProto b;
    b.mutable_b()->set_poolid("pool");
    b.mutable_b()->set_blockid(id);
    b.mutable_b()->set_generationstamp(1000);
    b.mutable_b()->set_numbytes(bytes);
    b.set_offset(0);
    b.set_corrupt(false);
    hh::DatanodeInfoProto* d = b.add_locs();
    d->mutable_id()->set_ipaddr("127.0.0.1");
    d->mutable_id()->set_hostname("dn1");
    d->mutable_id()->set_datanodeuuid("uuid-1");
    d->mutable_id()->set_xferport(9866);
    d->mutable_id()->set_infoport(9864);
    d->mutable_id()->set_ipcport(9867);
    d->set_location("/rack1");
    hadoop::common::TokenProto* t = b.mutable_blocktoken();
    t->set_identifier("id");
    t->set_password("pw");
    t->set_kind("HDFS_BLOCK_TOKEN");
    t->set_service("");
    return b;
  }

 private:
  struct Failure {
    YfsCode code;
    std::string msg;
    int times;
    std::string src;
  };

  static std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
  }
  std::vector<std::string> Children(const std::string& dir) const {
    std::vector<std::string> out;
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    for (const auto& [p, n] : tree_) {
      // Takes direct children: under /a the prefix is /a/, so /a/b qualifies and /a/b/c has a
      // further slash. The root is no longer than its own prefix and so is not listed as its own
      // child.
      if (p.size() > prefix.size() && p.rfind(prefix, 0) == 0 && p.find('/', prefix.size()) == std::string::npos) {
        out.push_back(p.substr(prefix.size()));
      }
    }
    return out;
  }
  static hh::HdfsFileStatusProto Status(const std::string& name, const Node& n) {
    hh::HdfsFileStatusProto s;
    s.set_filetype(n.dir ? hh::HdfsFileStatusProto::IS_DIR : hh::HdfsFileStatusProto::IS_FILE);
    s.set_path(name);
    s.set_length(n.length);
    s.mutable_permission()->set_perm(n.dir ? 0755 : 0644);
    s.set_owner("alice");
    s.set_group("staff");
    s.set_modification_time(n.mtime);
    s.set_access_time(n.mtime);
    s.set_block_replication(n.dir ? 0 : 3);
    s.set_blocksize(n.dir ? 0 : 134217728);
    s.set_fileid(n.fileId);
    return s;
  }
  template <typename Fn>
  void Serve(google::protobuf::RpcController* c, const char* method, const std::string& src,
             const google::protobuf::Message& req, google::protobuf::Closure* done, Fn fn) {
    auto* cntl = static_cast<yrpc::Controller*>(c);
    {
      // Held while fn runs. The mutex is not recursive, so handlers use the fields directly and
      // must not call the public setters or getters.
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the outcome is chosen, so refused and failed requests show up as well.
      requests_.push_back(
          {method, src, cntl->auth_context() ? cntl->auth_context()->user : "", req.SerializeAsString()});
      auto f = failures_.find(method);
      // Standby is checked first and does not use up planned failures.
      if (standby_) {
        cntl->SetFailed(static_cast<int>(YfsCode::kStandby), "Operation category READ is not supported in state standby");
      } else if (f != failures_.end() && f->second.times > 0 && (f->second.src.empty() || f->second.src == src)) {
        --f->second.times;
        cntl->SetFailed(static_cast<int>(f->second.code), "%s", f->second.msg.c_str());
      } else {
        fn();
      }
    }
    cv_.notify_all();
    // Runs after the lock is released and last of all: it completes the call, after which req and
    // the response may be gone. By then the request is on record, so a test can look it up once
    // its call returns.
    done->Run();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Node> tree_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, std::vector<FakeBlock>> layouts_;
  std::map<std::string, int> unfinished_;
  std::vector<Request> requests_;
  bool standby_ = false;
  bool emptyPages_ = false;
  bool bare_ = false;
  bool brokenStorages_ = false;
  bool completeResult_ = true;
  int pageSize_ = 1000;
  std::vector<int> placement_;
  int perBlock_ = 0;
  int additionalAt_ = -1;
  int completeFalse_ = 0;
  std::map<std::string, std::vector<FakeBlock>> written_;
  std::map<std::string, hh::LocatedBlockProto> appendLast_;
  uint64_t nextId_ = 16384;
  // Raised before use, so the first block is 1073741825.
  uint64_t nextBlock_ = 1073741824;
};

// The fake served on 127.0.0.1 with an ephemeral port.
class FakeNamenodeServer {
 public:
  FakeNamenodeServer() {
    server_.AddService(&nn_, yrpc::SERVER_DOESNT_OWN_SERVICE);
    yrpc::ServerOptions options;
    options.extra_protocols.push_back(std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>());
    // Port 0 asks for a free one. After a failed start port() is 0 and ok() is false, so tests
    // should check ok() first.
    ok_ = server_.Start("127.0.0.1:0", &options) == 0;
    port_ = ok_ ? server_.listen_address().port : 0;
  }
  ~FakeNamenodeServer() {
    server_.Stop(0);
    // Join waits for handlers still running, so that none uses nn_ while the members are
    // destroyed.
    server_.Join();
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  FakeNamenode& nn() { return nn_; }

 private:
  // Declared ahead of server_, which holds a pointer to it and is destroyed first.
  FakeNamenode nn_;
  yrpc::Server server_;
  bool ok_ = false;
  int port_ = 0;
};

// The request message a fake received.
template <typename T>
T Parsed(const FakeNamenode::Request& r) {
  // T has to be the request type of the recorded method. EXPECT is used because ASSERT returns
  // without a value, which a function with a result cannot do.
  T m;
  EXPECT_TRUE(m.ParseFromString(r.bytes));
  return m;
}

}  // namespace yfs::test

#endif  // YELVO_TESTS_HDFS_FAKE_NAMENODE_H_
