#include "cloudblock/backend_service.h"

#include <string>

#include "common/logging.h"
#include "common/url.h"

class YfsCloudBackendService::Impl {
 public:
  explicit Impl(YfsBackendConf c) : conf(std::move(c)) {}

  YfsNimboBackendPtr backend;
  YfsCloudBlockBackendPtr blockBackend;
  YdoStringPtr bucket;
  YdoStringPtr endpoint;
  YdoStringPtr dataDir;
  YfsRequestOptionsPtr options;
  YfsBackendConf conf;

  // The rest of path after the data directory, at a "/" boundary.
  bool relative(const std::string& path, std::string& rest) const {
    const std::string dir = dataDir ? *dataDir : std::string();
    if (dir.empty()) {
      // With the bucket root as the directory every path is inside, and just one leading slash is
      // cut: "/x/y" gives "x/y".
      rest = !path.empty() && path[0] == '/' ? path.substr(1) : path;
      return true;
    }
    if (path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) {
      rest.clear();
      return true;
    }
    // Keeps out names that merely begin alike. With the directory "data/a", "data/a/x" gives "x",
    // but "data/ab" has "b" at this place and is refused.
    if (path[dir.size()] != '/') return false;
    rest = path.substr(dir.size() + 1);
    return true;
  }
};

YfsCloudBackendService::YfsCloudBackendService(YfsBackendConf conf) : impl_(std::make_shared<Impl>(std::move(conf))) {}

YfsCloudBackendService::~YfsCloudBackendService() = default;

YfsStatusPtr YfsCloudBackendService::init() {
  // Created before the URI is checked, so getNimboBackend() returns an object even when init()
  // fails.
  impl_->backend = std::make_shared<YfsNimboBackend>(impl_->conf);
  if (!impl_->blockBackend) impl_->blockBackend = impl_->backend;
  const auto& uri = impl_->conf.backendUri;
  YcomFastUrl url(uri ? *uri : std::string());
  impl_->options = impl_->conf.requestOptions;
  if (!uri || !url.isValid()) {
    // The text goes both to the log and to the caller, so the URI passes through withoutUserInfo()
    // first.
    const std::string text =
        "Namespace is invalid: backend uri = " + (uri ? YfsNimboUrlParser::withoutUserInfo(uri) : "<null>");
    LOG(WARNING) << text;
    return YfsStatus::Corruption(text);
  }
  impl_->bucket = std::make_shared<std::string>(url.getBucket());
  std::string dir = url.getPath();
  // Keys are compared without a leading slash, so "/data/a" is kept as "data/a", the form
  // relative() matches against.
  if (!dir.empty() && dir[0] == '/') dir.erase(0, 1);
  impl_->dataDir = std::make_shared<std::string>(dir);
  const YdoStringPtr optionEndpoint = impl_->options ? impl_->options->getEndpoint() : nullptr;
  // A non-empty endpoint in the request options wins over the one in the URI.
  if (optionEndpoint && !optionEndpoint->empty()) {
    impl_->endpoint = optionEndpoint;
  } else {
    impl_->endpoint = std::make_shared<std::string>(url.getEndpoint());
  }
  if (impl_->bucket->empty()) {
    const std::string text = "Invalid read path found being not able to parse ";
    LOG(WARNING) << text;
    return YfsStatus::Corruption(text);
  }
  return YfsStatus::OK();
}

YfsNimboBackendPtr YfsCloudBackendService::getNimboBackend() const { return impl_->backend; }
YfsCloudBlockBackendPtr YfsCloudBackendService::getBlockBackend() const { return impl_->blockBackend; }
void YfsCloudBackendService::setBlockBackend(const YfsCloudBlockBackendPtr& backend) { impl_->blockBackend = backend; }
YfsRequestOptionsPtr YfsCloudBackendService::getRequestOptions() const { return impl_->options; }
YdoStringPtr YfsCloudBackendService::getBucket() const { return impl_->bucket; }
YdoStringPtr YfsCloudBackendService::getEndpoint() const { return impl_->endpoint; }
YdoStringPtr YfsCloudBackendService::getDataDir() const { return impl_->dataDir; }

YdoStringPtr YfsCloudBackendService::getNimboFullPath(const char* key, bool withEndpoint) const {
  std::string s = impl_->dataDir ? *impl_->dataDir : std::string();
  if (!s.empty() && s.back() != '/') s += "/";
  s += key ? key : "";
  if (!s.empty() && s[0] == '/') s.erase(0, 1);
  std::string full = "nimbo://" + YdoStrUtil::toStrAllowingEmtpy(impl_->bucket);
  if (withEndpoint && impl_->endpoint && !impl_->endpoint->empty()) full += "." + *impl_->endpoint;
  return std::make_shared<std::string>(full + "/" + s);
}

// The key already contains the data directory. Nothing is trimmed here, so it has to come without
// a leading slash.
YdoStringPtr YfsCloudBackendService::getNimboFullPathWithFullKey(const char* key) const {
  return std::make_shared<std::string>("nimbo://" + YdoStrUtil::toStrAllowingEmtpy(impl_->bucket) + "/" +
                                       (key ? key : ""));
}

YdoStringPtr YfsCloudBackendService::convert2RelativeKey(const char* path) const {
  std::string rest;
  // Null means a null path or one outside the directory. The directory itself gives an empty
  // string, so callers must tell the two apart.
  if (!path || !impl_->relative(path, rest)) return nullptr;
  return std::make_shared<std::string>(rest);
}

bool YfsCloudBackendService::isUnderDataDir(const char* path) const {
  std::string rest;
  return path && impl_->relative(path, rest);
}

void YfsCloudBackendService::cleanUp() {
  // The directory is also null until init() has read a valid URI, so a call before that stops
  // here.
  if (!impl_->dataDir || impl_->dataDir->empty()) {
    // The bucket root: a clean-up would remove every object in the bucket.
    LOG(WARNING) << "cleanup refused: the data directory is the bucket root of "
                 << YdoStrUtil::toPrint(impl_->bucket);
    return;
  }
  auto path = getNimboFullPath("", false);
  LOG(INFO) << "cleanup " << *path;
  auto request = std::make_shared<YfsBeRemoveRequest>(path, true);
  request->options = impl_->options;
  auto st = impl_->blockBackend->remove(request);
  // The backend logs its own failure line.
  if (!st->isOk()) LOG(WARNING) << "cleanup of " << *path << " failed, code " << st->getErrCode();
}
