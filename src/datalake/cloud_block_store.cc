/*
 * Finds out how a block is laid out in objects and reads byte ranges of such objects. getBlock
 * turns a cloud block's records into plain names and sizes, and a caller can pass such a name to
 * readFully. Both clear their result first and report failure through the returned status.
 */
#include "datalake/cloud_block_store.h"

#include <algorithm>
#include <limits>

#include "cloudblock/cloud_block.h"

namespace {

// Null in, null out, so a null checksum file becomes a null crc in the result.
std::shared_ptr<YlkvBlockStore::Object> objectOf(const YfsNimboFileStatusPtr& status) {
  if (status == nullptr) return nullptr;
  auto o = std::make_shared<YlkvBlockStore::Object>();
  o->name = YdoStrUtil::toStrAllowingEmtpy(status->getName());
  o->size = status->getSize();
  return o;
}

}  // namespace

YfsStatusPtr YlkvCloudBlockStore::getBlock(const YfsExtendedBlockPtr& block, const YfsRequestOptionsPtr& options,
                                           Block& out) {
  out = Block();
  if (block == nullptr) return YfsStatus::InvalidArgument("No block to look up");
  YfsCloudBlock cloud(service_, block, options);
  YfsStatusPtr s = cloud.init();
  if (!s->isOk()) return s;
  // Any type other than NORMAL is treated as composed, and a null slice list then gives a composed
  // block with no slices.
  if (cloud.getType() == YfsCloudBlock::NORMAL) {
    out.crc = objectOf(cloud.getCrcFile());
    return YfsStatus::OK();
  }
  out.composed = true;
  if (const auto& slices = cloud.getBlockSlices(); slices != nullptr) {
    for (const auto& slice : *slices) {
      Slice s2;
      s2.present = true;
      s2.size = slice->size;
      s2.crc = objectOf(slice->crcFile);
      out.slices.push_back(std::move(s2));
    }
  }
  return YfsStatus::OK();
}

YfsStatusPtr YlkvCloudBlockStore::readFully(const std::string& name, int64_t offset, int64_t length,
                                            const YfsRequestOptionsPtr& options, std::string& out) {
  out.clear();
  if (offset < 0 || length < 0) return YfsStatus::InvalidArgument("Invalid range to read " + name);
  YfsBackendFileInputStreamPtr stream;
  YfsStatusPtr s = service_->getBlockBackend()->open(YdoStrUtil::toPtr(name), options, stream);
  if (!s->isOk()) return s;
  out.resize(static_cast<size_t>(length));
  // Stream reads take at most an int32 length each.
  constexpr int64_t kPiece = std::numeric_limits<int32_t>::max();
  // A read of 3221225472 bytes takes two passes: 2147483647 bytes at offset, then the other
  // 1073741825.
  for (int64_t done = 0; done < length;) {
    const int64_t piece = std::min(length - done, kPiece);
    s = stream->readFully(offset + done, out.data() + done, static_cast<int32_t>(piece));
    if (!s->isOk()) {
      // Drops the pieces already read, so a failed call leaves no partly filled result.
      out.clear();
      return s;
    }
    done += piece;
  }
  return YfsStatus::OK();
}
