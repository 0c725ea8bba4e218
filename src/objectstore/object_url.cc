#include "objectstore/object_url.h"

#include "common/logging.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/s3_utils.h"
#include "objectstore/tmp_file_prefix.h"

namespace {

// The user-info pieces, as the location's parser and its users split them.
YdoStringListPtr userInfoPieces(const std::string& userInfo) {
  auto pieces = std::make_shared<YdoStringList>();
  if (!userInfo.empty()) YdoStrUtil::splitString(userInfo, ":", pieces);
  return pieces;
}

}  // namespace

YobjUrl::YobjUrl(const std::string& text) : YcomFastUrl(text) {
  if (valid && host.empty()) valid = false;
  if (!valid) LOG(WARNING) << "Path " << forLog(text) << " valid " << 0;
}

void YobjUrl::getNimboAuth(std::string& accessKeyId, std::string& accessKeySecret, std::string& securityToken) {
  const YdoStringListPtr pieces = userInfoPieces(userInfo);
  switch (pieces->size()) {
    case 0:
      accessKeyId.clear();
      accessKeySecret.clear();
      securityToken.clear();
      return;
    case 2:
      accessKeyId = *pieces->at(0);
      accessKeySecret = *pieces->at(1);
      return;
    case 3:
      accessKeyId = *pieces->at(0);
      accessKeySecret = *pieces->at(1);
      securityToken = *pieces->at(2);
      return;
    default:
      valid = false;
  }
}

std::string YobjUrl::tmpFileStem(const std::string& text) {
  const YdoStringPtr digest = YobjS3Utils::SHA256_HEX(YdoStrUtil::toPtr(forLog(text)), false);
  return *OBJECT_WRITER_TMP_FILE_PREFIX + digest->substr(0, 16);
}

std::string YobjUrl::forLog(const std::string& text) {
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = text.find_first_of("/?#", start);
  const size_t at = text.find('@', start);
  if (at == std::string::npos || (end != std::string::npos && at > end)) return text;
  return text.substr(0, start) + text.substr(at + 1);
}

YobjUrlParser::YobjUrlParser(const std::string& text)
    : url(text), objectKey(YdoStrUtil::toPtr()), status(YobjStatus::newDefaultStatus()) {
  const std::string shown = YobjUrl::forLog(text);
  auto fail = [this](int32_t code, const std::string& msg) {
    status->setErrCode(code);
    status->setErrMsg(YdoStrUtil::toPtr(msg));
  };
  if (!url.isValid()) {
    LOG(WARNING) << "Invalid Object path: " << shown;
    fail(YobjErrorCode::kInvalidPath, "Invalid url for the path " + shown);
    return;
  }
  rawPath = YdoStrUtil::toPtr(url.getRawPath());
  bucket = YdoStrUtil::toPtr(url.getBucket());
  endpoint = YdoStrUtil::toPtr(url.getEndpoint());
  if (bucket->empty()) {
    LOG(WARNING) << "Failed parse NIMBO path due to bucket is empty: " << shown;
    fail(YobjErrorCode::kInvalidArgument, "Empty bucket");
  }
  const YdoStringListPtr pieces = userInfoPieces(url.getUserInfo());
  if (pieces->empty()) {
    accessKeyId = YdoStrUtil::toPtr();
    accessKeySecret = YdoStrUtil::toPtr();
    securityToken = YdoStrUtil::toPtr();
  } else if (pieces->size() == 2 || pieces->size() == 3) {
    accessKeyId = pieces->at(0);
    accessKeySecret = pieces->at(1);
    if (pieces->size() == 3) securityToken = pieces->at(2);
  } else {
    LOG(WARNING) << "Invalid user info";
    fail(YobjErrorCode::kInvalidPath, "Invalid user info");
  }
  objectKey = YobjUtil::pathToObjectPath(rawPath);
  const std::string path = url.getPath();
  if (path.find('*') != std::string::npos) {
    const YdoStringListPtr parts = YobjUtil::getComponents(YdoStrUtil::toPtr(path));
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
      if (parts->at(i)->find('*') != std::string::npos) {
        LOG(WARNING) << "Invalid nimbo path " << shown;
        fail(YobjErrorCode::kInvalidPath, "Invalid url for the path " + shown);
        break;
      }
    }
  }
}
