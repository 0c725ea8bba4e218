/*
 * Turns the counters of a subtree summary into a wire record, its encoded string or one line of
 * text. Each counter is loaded on its own, so the three figures are sure to belong together only
 * once the adding tasks are done.
 */
#include "inode/inode_summary.h"

#include "wire/yfsx_filelet_status_proto.h"

std::shared_ptr<YfsxFileletSummaryProto> YfsxInodeInfoSummary::toFileletSummaryProto() const {
  auto proto = std::make_shared<YfsxFileletSummaryProto>();
  proto->setPath(std::make_shared<std::string>(pathName_));
  proto->setFileLength(getFileSize());
  proto->setFileCount(getFileCount());
  proto->setDirectoryCount(getDirectoryCount());
  return proto;
}

YdoStringPtr YfsxInodeInfoSummary::encode() const { return toFileletSummaryProto()->encode(); }

std::ostream& operator<<(std::ostream& os, const YfsxInodeInfoSummary& summary) {
  os << "YfsxInodeInfoSummary [ fileSize: " << summary.getFileSize()
     << ", fileCount : " << summary.getFileCount() << ", DirCount "
     << summary.getDirectoryCount() << ", Path " << summary.getPathName() << " ]";
  return os;
}
