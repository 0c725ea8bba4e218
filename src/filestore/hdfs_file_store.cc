#include "filestore/hdfs_file_store.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "filestore/details/hdfs_client.h"
#include "filestore/details/remote_file_store_impl.h"
#include "filestore/file_store_conf.h"
#include "inode/path.h"

template class YfsxRemoteFileStore<YfsxHdfsClient, YhdfsStoreSystem>;

YfsxHdfsFileStore::YfsxHdfsFileStore(const YdoStringPtr& uri, const YdoStringPtr& user)
    : YfsxRemoteFileStore(uri, user) {}

YfsxHdfsFileStore::~YfsxHdfsFileStore() = default;

void YfsxHdfsFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  const auto root = initRoot(ctx, conf, "Init YfsxHdfsFileStore failed due to invalid path.");
  if (root == nullptr) {
    return;
  }
  std::shared_ptr<YdoOptions> options =
      getYdoOptionsFromFileStoreConf(conf, YdoStrUtil::toPtr("hdfs"));
  // The client reads its settings by their own names: "yelvofsx.hdfs.<key>"
  // arrives as "fs.hdfs.<key>" and is given on as <key> too (the prefixed
  // forms stay for the name service's namenode list).
  static constexpr std::string_view kPrefix = "fs.hdfs.";
  for (const auto& [key, value] : options->getAll()) {
    if (key.size() > kPrefix.size() && key.compare(0, kPrefix.size(), kPrefix) == 0) {
      options->setString(key.substr(kPrefix.size()), value);
    }
  }
  const std::string nameService = root->getHost();
  YdoStringPtr nameNodes;
  std::vector<std::pair<std::string, std::string>> addresses;
  if (conf->getHdfsHAConf(nameService, nameNodes, addresses)) {
    options->setString("dfs.nameservices", nameService);
    VLOG(99) << "HDFS HA configuration: dfs.nameservices -> " << nameService;
    const std::string listKey = "dfs.ha.namenodes." + nameService;
    options->setString(listKey, *nameNodes);
    VLOG(99) << "HDFS HA configuration: " << listKey << " -> " << *nameNodes;
    for (const auto& [nameNode, address] : addresses) {
      const std::string key = "dfs.namenode.rpc-address." + nameService + "." + nameNode;
      options->setString(key, address);
      VLOG(99) << "HDFS HA configuration: " << key << " -> " << address;
    }
  }
  storeSystem_ = std::make_shared<YhdfsStoreSystem>(options, uri_);
  auto client = std::make_shared<YhdfsContext>();
  storeSystem_->init(client, user_);
  YfsxHdfsClient::outcome(ctx, true, *client);
}
