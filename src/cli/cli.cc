#include "cli/cli.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>

#include "cli/ns_client.h"
#include "namespace/ns_error_codes.h"
#include "rpc/endpoint.h"
#include "rpc/errno.h"
#include "wire/cache_policy.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kConnectTimeoutMs = 5000;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

constexpr const char* kUsage =
    "usage: yelvofsx-cli [--namespace=HOST:PORT[,HOST:PORT...]] [--user=NAME] [--timeout=SECONDS]\n"
    "                    COMMAND PATH\n"
    "  cache PATH    cache every file under PATH and wait until each is cached or failed\n"
    "  status PATH   kind, size and cache state of the entry\n"
    "  ls PATH       the entries of a directory, one line each\n"
    "  uncache PATH  start an uncache job\n"
    "--namespace takes every member of a Raft group, comma-separated; each call goes to the\n"
    "member that serves (the leader), passing over one that does not answer a read within\n"
    "5 s; a cache or uncache a member took is waited for, never sent to another member\n"
    "defaults: --namespace=127.0.0.1:8101, --user=$USER, --timeout=300\n";

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

std::string str(const YdoStringPtr& s) { return s ? *s : std::string(); }

std::string loginName() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  return "";
}

// The value of "--name=value" or "--name value" at args[*i] (advancing *i
// past a separate value); false when args[*i] is not that option.
bool optionValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
                 std::string* value) {
  const std::string& a = args[*i];
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name || *i + 1 >= args.size()) return false;
  *value = args[++*i];
  return true;
}

// Where files put under a cached folder are seen by a cache call over it.
constexpr const char* kLaterFiles =
    "The namespace holds files put under a folder after it was cached only where "
    "namespace.cache.sync.interval.second lets it look at the store again (0: at every call; "
    "the built-in -1 never does); else cache each new file by its own path.";

bool isCached(YfsxCacheStatus s) { return yfsxIsCachedStatus(s); }

// The states that end this client's job, a DISK one (no loadMemory, no
// pin): WARM or WARM_PIN. HOT ends only an in-memory job.
bool endsJob(YfsxCacheStatus s) { return yfsxReachesFinalStatus(s, YfsxCachePolicy_DISK); }

// A 3012 or 3013 refused as the namespace could not read the running jobs:
// it stored nothing, and is sent again.
bool jobsUnreadable(const YfsxCliReply& got) {
  return got.code == YfsxNsErrorCode::kCacheConflict &&
         got.text.find(kYfsxNsJobsUnreadableMsg) != std::string::npos;
}

bool isTransient(YfsxCacheStatus s) { return !yfsxIsFinalCacheStatus(s); }

std::string kindName(YfsxFileletType t) {
  switch (t) {
    case YfsxFileletType_Directory:
      return "dir";
    case YfsxFileletType_File:
      return "file";
    case YfsxFileletType_Symlink:
      return "symlink";
    case YfsxFileletType_MountPoint:
      return "mount";
    default:
      return "unknown";
  }
}

// One entry as a call shows it.
struct Entry {
  std::string path;
  YfsxFileletType type = YfsxFileletType_Unknown;
  int64_t size = 0;
  YfsxCacheStatus state = YfsxCacheStatus_UNKNOWN;
  int32_t errCode = 0;
  std::string errMsg;
  std::string errJob;
};

// The entry of a filelet status record; false when it carries no inode.
bool toEntry(const std::shared_ptr<YfsxFileletStatusProto>& status, const std::string& path,
             Entry* out) {
  auto inode = status ? status->getInode() : nullptr;
  if (!inode) return false;
  out->path = path.empty() ? str(status->getFilePath()) : path;
  out->type = inode->getFileType();
  out->size = inode->getFileSize();
  out->state = inode->getCacheStatus();
  out->errCode = inode->getCacheErrCode();
  out->errMsg = str(inode->getCacheErrMsg());
  out->errJob = str(inode->getCacheErrJob());
  return true;
}

std::string failureText(const Entry& e) {
  return e.errCode == 0 ? "" : "\t" + std::to_string(e.errCode) + " " + e.errMsg;
}

// kind, size, cache state, path and a recorded failure, tab-separated.
std::string entryLine(const Entry& e) {
  return kindName(e.type) + "\t" + std::to_string(e.size) + "\t" +
         EnumNameYfsxCacheStatus(e.state) + "\t" + e.path + failureText(e);
}

class Session {
 public:
  Session(const YfsxCliOptions& options, std::ostream& out, std::ostream& err)
      : options_(options),
        out_(out),
        err_(err),
        deadline_(Clock::now() + std::chrono::seconds(options.timeoutSeconds)) {}

  int run() {
    std::string bad;
    if (!client_.init(options_.address,
                      static_cast<int32_t>(std::min<int64_t>(kConnectTimeoutMs, leftMs())), &bad)) {
      err_ << "yelvofsx-cli: cannot resolve namespace address " << bad << "\n";
      return kYfsxCliUsage;
    }
    header_ = YfsxCliNsClient::header(options_.user);
    const std::string& c = options_.command;
    if (c == "cache") return cache();
    if (c == "status") return status();
    if (c == "ls") return list();
    return uncache();
  }

 private:
  int64_t leftMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  }

  // One call with the time left. While `polling_`, a call not answered
  // by the deadline that had less than the member time-out for its answer
  // was cut short by --timeout, not left unanswered by the namespace.
  YfsxCliReply ask(int32_t method, const YdoStringPtr& record) {
    const int64_t budget = leftMs();
    YfsxCliReply got = client_.call(method, record, budget);
    cutShort_ =
        polling_ && got.code == yrpc::ERPCTIMEDOUT && budget < YfsxCliNsClient::kMemberTimeoutMs;
    return got;
  }

  // One call; a failure is printed (unless `quiet_` or cut short), kept in
  // `lastFailure_` and its exit code in *exit.
  bool call(int32_t method, const YdoStringPtr& record, YdoStringPtr* reply, int* exit) {
    YfsxCliReply got = ask(method, record);
    if (got.ok()) {
      *reply = got.record;
      return true;
    }
    *exit = failed(got);
    lastFailure_ = std::move(got);
    return false;
  }

  // The exit code of a call's failure, which is printed unless `quiet_`;
  // a poll cut short by --timeout is the wait's time-out.
  int failed(const YfsxCliReply& got) {
    if (cutShort_) return kYfsxCliTimedOut;
    const int exit = got.isTransportFailure() ? kYfsxCliUnreachable : kYfsxCliFailed;
    if (quiet_) return exit;
    if (got.isTransportFailure()) {
      err_ << "yelvofsx-cli: namespace service at " << options_.address
           << " not reached or not answering: " << got.text << " (" << got.code << ")\n";
    } else {
      err_ << "yelvofsx-cli: " << options_.command << " " << options_.path << ": " << got.code
           << " " << got.text << "\n";
    }
    return exit;
  }

  YdoStringPtr statusRequest(const std::string& path) const {
    YfsxNssFileletStatusRequestProto r;
    r.setRequestHeaderData(header_);
    r.setPath(S(path));
    return r.encode();
  }

  // The entry of a 3009 reply; false (printed) when it does not decode.
  bool statusEntry(const YdoStringPtr& bytes, const std::string& path, Entry* entry, int* exit) {
    auto reply = YfsxNssFileletStatusReplyProto::fromData(bytes);
    if (toEntry(reply ? reply->getStatus() : nullptr, path, entry)) return true;
    *exit = badReply();
    return false;
  }

  bool statusOf(const std::string& path, Entry* entry, int* exit) {
    YdoStringPtr bytes;
    return call(yelvofsxrpc::nssCacheStatusFileletRequestId, statusRequest(path), &bytes, exit) &&
           statusEntry(bytes, path, entry, exit);
  }

  // The files under `path` (a file: itself) with their cache states, by path.
  bool filesUnder(const std::string& path, Entry* root, std::map<std::string, Entry>* files,
                  int* exit) {
    files->clear();
    if (!statusOf(path, root, exit)) return false;
    if (root->type != YfsxFileletType_Directory) {
      (*files)[root->path] = *root;
      return true;
    }
    YfsxNssCheckProgressRequestProto r;
    r.setRequestHeaderData(header_);
    r.setPath(S(path));
    r.setDetailed(true);
    YdoStringPtr bytes;
    if (!call(yelvofsxrpc::nssCacheCheckProgressRequestId, r.encode(), &bytes, exit)) return false;
    auto reply = YfsxNssCheckProgressReplyProto::fromData(bytes);
    auto list = reply ? reply->getStatuses() : nullptr;
    auto records = list ? list->getFiles() : nullptr;
    for (const auto& f :
         records ? *records : std::vector<std::shared_ptr<YfsxFileletStatusProto>>()) {
      Entry e;
      if (!toEntry(f, "", &e)) {
        *exit = badReply();
        return false;
      }
      (*files)[e.path] = e;
    }
    return true;
  }

  // The path's entry and the `listed` files (those under it before the
  // job), by path. A file the progress check leaves out (it could not read
  // its blocklets) is read by its own status; one that is no longer there
  // goes into *gone with the answer. On a failure the outputs keep what the
  // last poll read.
  bool watch(const std::map<std::string, Entry>& listed, Entry* root,
             std::map<std::string, Entry>* files, std::map<std::string, std::string>* gone,
             int* exit) {
    Entry top;
    std::map<std::string, Entry> now;
    if (!filesUnder(options_.path, &top, &now, exit)) return false;
    std::map<std::string, Entry> read;
    std::map<std::string, std::string> left;
    for (const auto& [file, before] : listed) {
      if (auto at = now.find(file); at != now.end()) {
        read[file] = at->second;
        continue;
      }
      const YfsxCliReply got =
          ask(yelvofsxrpc::nssCacheStatusFileletRequestId, statusRequest(file));
      if (got.code == YfsxNsErrorCode::kNotFound) {
        left[file] = std::to_string(got.code) + " " + got.text;
        continue;
      }
      if (!got.ok()) {
        *exit = failed(got);
        return false;
      }
      if (!statusEntry(got.record, file, &read[file], exit)) return false;
    }
    *root = top;
    *files = std::move(read);
    *gone = std::move(left);
    return true;
  }

  // A 3012 or 3013, sent again while the namespace could not read its jobs.
  YfsxCliReply startJob(int32_t method, const YdoStringPtr& record) {
    while (true) {
      YfsxCliReply got = client_.call(method, record, leftMs());
      if (!jobsUnreadable(got) || leftMs() <= kPollInterval.count()) return got;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // The path's entry and the files under it before its job, taken again
  // while a member refuses the listing unrun (its server stopping or full,
  // no leader yet) and time is left. A failure otherwise is printed. A
  // folder that reads its job's end is read again after the listing: one
  // that met files the namespace did not hold yet lowered it.
  bool listBeforeJob(Entry* root, std::map<std::string, Entry>* files, int* exit) {
    quiet_ = true;
    bool listed = false;
    while (true) {
      lastFailure_ = YfsxCliReply();
      listed = filesUnder(options_.path, root, files, exit) &&
               (root->type != YfsxFileletType_Directory || !endsJob(root->state) ||
                statusOf(options_.path, root, exit));
      if (listed || !lastFailure_.refusedUnrun() || leftMs() <= kPollInterval.count()) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    quiet_ = false;
    // A reply that does not decode was printed as it was met.
    if (!listed && !lastFailure_.ok()) *exit = failed(lastFailure_);
    return listed;
  }

  int badReply() {
    err_ << "yelvofsx-cli: the namespace service's reply does not decode\n";
    return kYfsxCliFailed;
  }

  // Starts the job and waits for its outcome over the files listed before
  // it started. A path that already reads the job's state (WARM) after that
  // listing ends its job at once, as it is (a folder's note says which
  // files that covers). Otherwise the job walks the tree: done once each
  // file reads WARM, carries a failure of this job (a failure recorded
  // before the job started is retried by it, so it is not yet the outcome)
  // or is gone, and the root reads WARM or a file failed (a folder over a
  // file its job gave up does not read WARM). Only a listing taken before
  // 3012 tells the earlier failures (the job's first scan may give a file
  // up at once): without one no job is started.
  // A 3012 whose connection broke after it was sent may have stored the
  // job: it is not sent again (a second one is refused while the first job
  // runs), the states are watched the same way, and its failure is the
  // outcome only when they do not show the job's end in time. Exit 0 only
  // when every file reads WARM with no failure of this job.
  int cache() {
    int exit = kYfsxCliOk;
    Entry root;
    std::map<std::string, Entry> listed;
    if (!listBeforeJob(&root, &listed, &exit)) return exit;
    const bool endsAtOnce = endsJob(root.state);
    const YfsxCacheStatus readBefore = root.state;
    std::map<std::string, std::string> earlierFailures;
    for (const auto& [path, e] : listed) {
      if (e.errCode != 0) earlierFailures[path] = e.errJob;
    }
    YfsxNssFileletCacheRequestProto r;
    r.setRequestHeaderData(header_);
    r.setPath(S(options_.path));
    const YfsxCliReply started = startJob(yelvofsxrpc::nssCacheCacheFileletRequestId, r.encode());
    const bool unanswered = !started.ok() && started.mayBeDone && leftMs() > kPollInterval.count();
    if (!started.ok() && !unanswered) return failed(started);
    if (unanswered) {
      err_ << "yelvofsx-cli: the cache call's answer was lost (" << started.text << " ("
           << started.code << ")); watching the path for its job\n";
    }

    // A failure this job recorded (a file in a To... state is still tried).
    auto failedHere = [&](const Entry& e) {
      if (e.errCode == 0 || isTransient(e.state)) return false;
      auto before = earlierFailures.find(e.path);
      return before == earlierFailures.end() || before->second != e.errJob;
    };
    // True when the file will not change any more in this job.
    auto settled = [&](const Entry& e) { return endsAtOnce || endsJob(e.state) || failedHere(e); };
    std::map<std::string, Entry> files = listed;
    std::map<std::string, std::string> gone;
    bool done = false;
    // From here on a call cut short by --timeout ends the wait unfinished.
    polling_ = true;
    while (true) {
      if (!watch(listed, &root, &files, &gone, &exit)) {
        if (exit != kYfsxCliTimedOut) return exit;
        break;
      }
      const bool anyFailed = std::any_of(files.begin(), files.end(),
                                         [&](const auto& f) { return failedHere(f.second); });
      const bool rootDone =
          root.type != YfsxFileletType_Directory || endsJob(root.state) || anyFailed;
      done = endsAtOnce || (rootDone && std::all_of(files.begin(), files.end(), [&](const auto& f) {
                              return settled(f.second);
                            }));
      if (done || leftMs() <= kPollInterval.count()) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    polling_ = false;
    cutShort_ = false;
    size_t cached = 0;
    bool allReached = gone.empty();
    for (const auto& [path, e] : files) {
      out_ << path << "\t" << EnumNameYfsxCacheStatus(e.state) << failureText(e) << "\n";
      if (isCached(e.state)) ++cached;
      allReached =
          allReached && (endsAtOnce ? isCached(e.state) : endsJob(e.state)) && !failedHere(e);
    }
    for (const auto& [path, answer] : gone) out_ << path << "\tgone\t" << answer << "\n";
    out_ << cached << " of " << files.size() + gone.size() << " files cached\n";
    if (!done && unanswered) return failed(started);
    if (!done) {
      err_ << "yelvofsx-cli: the cache job of " << options_.path << " had not finished after "
           << options_.timeoutSeconds << " s\n";
      return kYfsxCliTimedOut;
    }
    auto endedAtOnce = [&](const char* what) {
      err_ << "yelvofsx-cli: " << options_.path << " read " << EnumNameYfsxCacheStatus(readBefore)
           << " already, so its job ended at once " << what << kLaterFiles << "\n";
    };
    if (allReached) {
      if (endsAtOnce && root.type == YfsxFileletType_Directory)
        endedAtOnce("over the files the namespace holds there. ");
      return kYfsxCliOk;
    }
    for (const auto& [path, e] : files) {
      if (failedHere(e) && !endsAtOnce)
        err_ << "yelvofsx-cli: the job gave up " << path << ": " << e.errCode << " " << e.errMsg
             << "\n";
    }
    if (endsAtOnce) {
      endedAtOnce(
          "and cached none of the files above that are not cached: cache each by its own path. ");
    }
    return kYfsxCliFailed;
  }

  int status() {
    int exit = kYfsxCliOk;
    Entry e;
    if (!statusOf(options_.path, &e, &exit)) return exit;
    out_ << entryLine(e) << "\n";
    return kYfsxCliOk;
  }

  int list() {
    YfsxNssFileletListRequestProto r;
    r.setRequestHeaderData(header_);
    r.setPath(S(options_.path));
    r.setRecursive(false);
    int exit = kYfsxCliOk;
    YdoStringPtr bytes;
    if (!call(yelvofsxrpc::nssCacheListFileletRequestId, r.encode(), &bytes, &exit)) return exit;
    auto reply = YfsxNssFileletListReplyProto::fromData(bytes);
    auto statuses = reply ? reply->getStatuses() : nullptr;
    auto records = statuses ? statuses->getFiles() : nullptr;
    std::map<std::string, Entry> entries;
    for (const auto& f :
         records ? *records : std::vector<std::shared_ptr<YfsxFileletStatusProto>>()) {
      Entry e;
      if (!toEntry(f, "", &e)) return badReply();
      entries[e.path] = e;
    }
    for (const auto& [path, e] : entries) out_ << entryLine(e) << "\n";
    return kYfsxCliOk;
  }

  int uncache() {
    // Of several members, a read first finds the one that serves: a member
    // that took the write and does not answer is waited for, one that does
    // not answer a read is passed over. It takes at most half the time.
    if (client_.members() > 1) {
      YfsxNssFileletStatusRequestProto s;
      s.setRequestHeaderData(header_);
      s.setPath(S(options_.path));
      // Only which member served matters: the uncache reports the rest.
      (void)client_.call(yelvofsxrpc::nssCacheStatusFileletRequestId, s.encode(), leftMs() / 2);
    }
    YfsxNssFileletUncacheRequestProto r;
    r.setRequestHeaderData(header_);
    r.setPath(S(options_.path));
    const YfsxCliReply got = startJob(yelvofsxrpc::nssCacheUncacheFileletRequestId, r.encode());
    if (!got.ok()) return failed(got);
    out_ << "uncache job started for " << options_.path << "\n";
    return kYfsxCliOk;
  }

  const YfsxCliOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  const Clock::time_point deadline_;
  YfsxCliNsClient client_;
  YdoStringPtr header_;
  bool quiet_ = false;
  // The failure of the last call() that failed.
  YfsxCliReply lastFailure_;
  // Set while cache() polls the job; cutShort_ by the last call of ask().
  bool polling_ = false;
  bool cutShort_ = false;
};

}  // namespace

bool yfsxCliParse(const std::vector<std::string>& args, YfsxCliOptions* options,
                  std::string* error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (optionValue(args, &i, "--namespace", &value)) {
      options->address = value;
    } else if (optionValue(args, &i, "--user", &value)) {
      options->user = value;
    } else if (optionValue(args, &i, "--timeout", &value)) {
      char* end = nullptr;
      const long long seconds = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || seconds <= 0) {
        *error = "--timeout takes a whole number of seconds above 0, not \"" + value + "\"";
        return false;
      }
      options->timeoutSeconds = seconds;
    } else if (args[i].rfind("--", 0) == 0) {
      *error = "unknown option " + args[i];
      return false;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) {
    *error = positional.empty() ? "no command" : "a command takes one path";
    return false;
  }
  options->command = positional[0];
  options->path = positional[1];
  const auto& c = options->command;
  if (c != "cache" && c != "status" && c != "ls" && c != "uncache") {
    *error = "unknown command " + c;
    return false;
  }
  if (yrpc::SplitAddressList(options->address).empty()) {
    *error = "--namespace is empty";
    return false;
  }
  if (options->user.empty()) options->user = loginName();
  if (options->user.empty()) {
    *error = "no user name: give --user";
    return false;
  }
  return true;
}

int yfsxCliRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return kYfsxCliOk;
  }
  YfsxCliOptions options;
  std::string error;
  if (!yfsxCliParse(args, &options, &error)) {
    err << "yelvofsx-cli: " << error << "\n" << kUsage;
    return kYfsxCliUsage;
  }
  return Session(options, out, err).run();
}
