#include "hdfs/store_system.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <vector>

#include "common/logging.h"
#include "common/url.h"
#include "fscommon/client_name.h"
#include "fscommon/fs_util.h"
#include "hadoop/hadoop_rpc.h"
#include "hdfs/hdfs_error_codes.h"
#include "rpc/endpoint.h"

int32_t YhdfsStoreSystem::registerHook = yrpc::policy::registerHadoopRpc();

namespace {

// Walks the components from the last; ".." skips the next kept one.
YfsStatusPtr CanonicalizePath(const std::string& path, std::string& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> kept;
  int skip = 0;
  {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      const std::string& c = *it;
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        ++skip;
      } else if (skip > 0) {
        --skip;
      } else {
        kept.push_back(c);
      }
    }
  }
  out.clear();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->find(':') != std::string::npos) return YfsStatus::InvalidArgument("Path is not a valid filename");
    out += "/" + *it;
  }
  if (out.empty()) out = "/";
  return YfsStatus::OK();
}

}  // namespace

YhdfsStoreSystem::YhdfsStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri)
    : uri_(uri), config_(std::make_shared<YhdfsSessionConfig>()) {
  setOptions(options);
  try {
    config_->load(options);
  } catch (const std::exception& e) {
    loadError_ = e.what();
    if (loadError_.empty()) loadError_ = "Failed to load the HDFS client settings";
    return;
  }
  if (config_->isReadFromLocal() && !config_->readsShortCircuit()) {
    LOG(WARNING) << "Short-circuit reads of " << YdoStrUtil::toPrint(uri_)
                 << " are on but \"dfs.domain.socket.path\" is not set: its blocks are read from "
                    "the datanodes";
  }
}

bool YhdfsStoreSystem::unregisterOpenedOutputStream() {
  int32_t n = openOutputStreams_.load();
  while (n > 0 && !openOutputStreams_.compare_exchange_weak(n, n - 1)) {
  }
  return openOutputStreams_.load() == 0;
}

void YhdfsStoreSystem::init(const std::shared_ptr<YdoContext>& base, const YdoStringPtr& user) {
  auto ctx = std::dynamic_pointer_cast<YhdfsContext>(base);
  if (!ctx) {
    if (base) {
      base->errorCode = static_cast<uint32_t>(YhdfsErrorCode::kOtherFailure);
      base->errorMessage = std::make_shared<std::string>("YfsFileSystem: init needs an HDFS call context.");
    }
    return;
  }
  if (!loadError_.empty()) {
    ctx->setStatus(YfsStatus::InvalidArgument(loadError_));
    return;
  }
  if (connected_.load()) {
    ctx->setStatus(YfsStatus::IOError("YfsFileSystem: already connected."));
    return;
  }
  YfsAuthMethod method;
  try {
    method = YhdfsRpcAuth::ParseMethod(config_->getRpcAuthMethod());
  } catch (const std::exception& e) {
    ctx->setStatus(YfsStatus::InvalidArgument(e.what()));
    return;
  }
  YhdfsUserInfoPtr info;
  if (user && !user->empty()) {
    info = std::make_shared<YhdfsUserInfo>();
    YfsStatusPtr s = info->parse(user);
    if (!s->isOk()) {
      ctx->setStatus(s);
      return;
    }
  }
  if (method == KERBEROS) {
    ctx->setStatus(YfsStatus::IOError("KERBEROS currently not supported"));
    return;
  }
  if (!info) {
    LOG(WARNING) << "User info is empty, request.user or request.token must be set properly";
    ctx->setStatus(YfsStatus::IOError("request.user or request.token must be set properly"));
    return;
  }
  userInfo_ = info;
  clientName_ = YdoStrUtil::toPtr(YfsMakeClientName());
  VLOG(10) << "FileSystem clientName is " << *clientName_;
  {
    std::lock_guard<std::mutex> l(mu_);
    workingDir_ = YdoStrUtil::toPtr("/user/" + userInfo_->getEffectiveUser());
  }
  YfsStatusPtr s = connect(method);
  if (!s->isOk()) {
    ctx->setStatus(s);
    return;
  }
  peerCache_ = std::make_shared<YhdfsPeerCache>(config_);
  connected_.store(true);
}

YfsStatusPtr YhdfsStoreSystem::connect(YfsAuthMethod method) {
  YcomUri uri(uri_ ? *uri_ : "");
  if (!uri.isValid()) return YfsStatus::InvalidArgument("Invalid uri");
  const std::string authority = uri.getNs();
  YdoStringListPtr pieces = YdoStrUtil::splitString(authority, ":");
  const size_t count = pieces ? pieces->size() : 0;
  auto namenodes = std::make_shared<YhdfsNamenodeInfoList>();
  if (count == 1) {
    const std::string ns = *(*pieces)[0];
    YfsStatusPtr s = YhdfsNamenodeInfo::GetHANamenodeInfo(ns, *config_, namenodes);
    if (!s->isOk()) return s;
    std::string text;
    for (const auto& nn : *namenodes) text += *nn->getRpcAddr() + " ";
    VLOG(99) << "HA namenodes: " << text;
    tokenService_ = YdoStrUtil::toPtr("ha-hdfs:" + ns);
  } else if (count == 2) {
    auto nn = std::make_shared<YhdfsNamenodeInfo>();
    nn->setRpcAddr(YdoStrUtil::toPtr(authority));
    namenodes->push_back(nn);
    VLOG(99) << "Single namenode: " << authority;
    tokenService_ = YdoStrUtil::toPtr(authority);
  } else {
    return YfsStatus::InvalidArgument("Invalid uri");
  }
  auto auth = std::make_shared<YhdfsRpcAuth>(method, *userInfo_);
  namenodeClient_ = std::make_shared<YhdfsNamenodeRpcClient>(namenodes, tokenService_, config_, auth);
  return namenodeClient_->init();
}

YfsStatusPtr YhdfsStoreSystem::getStandardPath(const YdoStringPtr& path, YdoStringPtr& out) {
  if (!path || path->empty()) return YfsStatus::InvalidArgument("Empty path");
  std::string abs;
  if ((*path)[0] == '/') {
    abs = *path;
  } else {
    std::lock_guard<std::mutex> l(mu_);
    abs = (workingDir_ ? *workingDir_ : std::string()) + "/" + *path;
  }
  std::string canonical;
  YfsStatusPtr s = CanonicalizePath(abs, canonical);
  if (!s->isOk()) return s;
  if (!YfsUtil::utf8Check(canonical.data(), canonical.size())) {
    return YfsStatus::InvalidArgument("Path is not in UTF-8 format");
  }
  out = YdoStrUtil::toPtr(canonical);
  return YfsStatus::OK();
}
