#include "objectstore/atomic_rename_info.h"

#include <boost/regex.hpp>

YobjTvoOptions::YobjTvoOptions(const YdoStringPtr& endpoint, const YdoStringPtr& tableName,
                               const std::shared_ptr<YdoCredentialInfo>& credential)
    : endpoint_(endpoint), tableName_(tableName), instance_(YdoStrUtil::toPtr()), credential_(credential) {
  if (YdoStrUtil::isEmpty(endpoint)) return;
  static const boost::regex pattern("(https|http)://([^ .]+).([^ ]+)");
  boost::smatch m;
  // The whole endpoint must match; otherwise instance_ keeps its initial value.
  if (boost::regex_match(*endpoint, m, pattern)) instance_ = YdoStrUtil::toPtr(m[2].str());
}
