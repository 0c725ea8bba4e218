#include "objectstore/client_factory.h"

#include <openssl/evp.h>

#include "common/logging.h"

std::shared_ptr<YobjClientFactory> YobjClientFactory::_objectClientFactory(new YobjClientFactory(),
                                                                           YobjClientFactory::Destroy);

YobjClientFactory::~YobjClientFactory() {
  YcomWriterLock l(lock_);
  clients_.clear();
}

std::string YobjClientFactory::mapKeyOf(const YobjRequestOptions& options, const std::string& cacheKey) {
  std::string material = cacheKey;
  if (const auto& credential = options.getCredential(); credential != nullptr && credential->isToken()) {
    if (const auto& token = credential->getToken(); token != nullptr) {
      for (const YdoStringPtr& part : {token->getAccessKeyId(), token->getAccessKeySecret(), token->getAccessKeyToken()}) {
        material += '\0' + std::to_string(YdoStrUtil::strSize(part));
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(material.data(), material.size(), digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), n);
}

YobjHttpClientPtr YobjClientFactory::getHttpClient(const YobjRequestOptionsPtr& options) {
  const YdoStringPtr key = options->getCacheKey();
  if (YdoStrUtil::isEmpty(key)) return nullptr;
  {
    YcomReaderLock l(lock_);
    auto it = clients_.find(mapKeyOf(*options, *key));
    if (it != clients_.end()) return it->second;
  }
  return initHttpClient(options);
}

YobjHttpClientPtr YobjClientFactory::initHttpClient(const YobjRequestOptionsPtr& options) {
  const YdoStringPtr key = options->getCacheKey();
  if (YdoStrUtil::isEmpty(key)) return nullptr;
  const std::string mapKey = mapKeyOf(*options, *key);
  YcomWriterLock l(lock_);
  auto it = clients_.find(mapKey);
  if (it != clients_.end()) return it->second;
  VLOG(99) << "NotFound ObjectClientCache " << options->getMaskedCacheKey();
  auto client = std::make_shared<YobjHttpClient>(options);
  if (!client->init()->isOk()) return nullptr;
  clients_.emplace(mapKey, client);
  return client;
}

size_t YobjClientFactory::size() {
  YcomReaderLock l(lock_);
  return clients_.size();
}

YobjCallBase::YobjCallBase(const YobjRequestOptionsPtr& options)
    : options_(options != nullptr ? options : std::make_shared<YobjRequestOptions>()),
      client_(YobjClientFactory::getInstance()->getHttpClient(options_)) {}
