#include "hdfs/store_calls.h"

#include "ClientNamenodeProtocol.pb.h"
#include "common/logging.h"
#include "common/progress_note.h"
#include "hdfs/reader.h"
#include "hdfs/rpc_helper.h"
#include "hdfs/writer.h"

namespace hh = hadoop::hdfs;

void YhdfsDeleteFileCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  hh::DeleteRequestProto req;
  hh::DeleteResponseProto resp;
  req.set_src(*path);
  req.set_recursive(recursive_);
  invoke(ctx, "remove", req, &resp, false);
  if (!ctx->isOk()) return;
  VLOG(1) << "successfully invoked nn delete " << *path << " recursive " << (recursive_ ? 1 : 0);
  result_ = resp.result();
}

void YhdfsFileExistCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  YhdfsGetFileInfoCall info;
  info.setPath(path);
  info.execute(ctx);
  if (ctx->isOk()) {
    result_ = true;
  } else if (ctx->getStatus()->isFileNotFound()) {
    ctx->reset();
    result_ = false;
  }
}

void YhdfsGetContentSummaryCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  hh::GetContentSummaryRequestProto req;
  hh::GetContentSummaryResponseProto resp;
  req.set_path(*path);
  invoke(ctx, "getContentSummary", req, &resp, true);
  if (!ctx->isOk()) return;
  if (!resp.has_summary()) {
    ctx->setStatus(YfsStatus::FileNotFound("Path does not exist."));
    return;
  }
  VLOG(1) << "successfully invoked nn getContentSummary " << *path;
  summary_ = YhdfsPBHelper::convertContentSummary(resp.summary());
}

void YhdfsGetFileInfoCall::execute(const YhdfsContextPtr& ctx) {
  initCtx(ctx);
  hh::GetFileInfoRequestProto req;
  hh::GetFileInfoResponseProto resp;
  req.set_src(path_ ? *path_ : "");
  invoke(ctx, "getFileInfo", req, &resp, true);
  if (!ctx->isOk()) return;
  if (!resp.has_fs()) {
    ctx->setStatus(YfsStatus::FileNotFound("Path does not exist."));
    return;
  }
  auto status = YhdfsPBHelper::convertFileStatus(req.src(), resp.fs());
  status->path = path_;
  VLOG(1) << "successfully invoked nn getFileInfo " << YdoStrUtil::toPrint(path_);
  status_ = status;
}

void YhdfsGetListingCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  if (!list_) {
    ctx->setStatus(YfsStatus::InvalidArgument("Input file list is null"));
    return;
  }
  const std::string start = start_ ? *start_ : "";
  const size_t slash = start.rfind('/');
  const std::string startAfter =
      (slash == std::string::npos || slash + 1 == start.size()) ? start : start.substr(slash + 1);
  hh::GetListingRequestProto req;
  hh::GetListingResponseProto resp;
  req.set_src(*path);
  req.set_startafter(startAfter);
  req.set_needlocation(needLocation_);
  invoke(ctx, "getListing", req, &resp, true);
  if (!ctx->isOk()) return;
  if (!resp.has_dirlist()) {
    ctx->setStatus(YfsStatus::FileNotFound("File " + *path + " does not exist"));
    return;
  }
  if (appendParent_) {
    YhdfsPBHelper::convertFileListing(*path, resp.dirlist(), *list_);
  } else {
    YhdfsPBHelper::convertFileListing(resp.dirlist(), *list_);
  }
  hasMore_ = resp.dirlist().remainingentries() != 0;
}

void YhdfsListDirectoryCall::listAll(const YhdfsContextPtr& ctx, const YdoStringPtr& path,
                                     const YdoFileStatusListPtr& out) {
  YdoStringPtr start = YdoStrUtil::toPtr("");
  while (ctx->isOk()) {
    const size_t before = out->size();
    YhdfsGetListingCall page;
    page.setPath(path);
    page.setStart(start);
    page.setNeedLocation(false);
    page.setAppendParent(true);
    page.setFileListing(out);
    page.execute(ctx);
    // A page is progress for whoever watches this call.
    if (ctx->isOk()) YcomProgress::note();
    if (!ctx->isOk() || !page.hasMore()) return;
    if (out->size() == before) {
      // No continuation name exists: asking again would loop for ever.
      ctx->setStatus(YfsStatus::IOError("Listing made no progress"));
      return;
    }
    start = out->back()->path;
  }
}

void YhdfsListDirectoryCall::listRecursive(const YhdfsContextPtr& ctx, const YdoStringPtr& path,
                                           const YdoFileStatusListPtr& out) {
  auto level = std::make_shared<YdoFileStatusList>();
  listAll(ctx, path, level);
  for (const auto& entry : *level) {
    out->push_back(entry);
    if (ctx->isOk() && entry->isDir()) listRecursive(ctx, entry->path, out);
  }
}

void YhdfsListDirectoryCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  result_ = std::make_shared<YdoFileStatusList>();
  if (recursive_) {
    listRecursive(ctx, path, result_);
  } else {
    listAll(ctx, path, result_);
  }
}

void YhdfsMkdirsCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  hh::MkdirsRequestProto req;
  hh::MkdirsResponseProto resp;
  req.set_src(*path);
  req.mutable_masked()->set_perm(static_cast<uint32_t>(static_cast<uint16_t>(permission_)));
  req.set_createparent(createParent_);
  invoke(ctx, "mkdirs", req, &resp, false);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to invoke nn mkdirs " << *path << ", error " << ctx->getStatus()->toString();
    return;
  }
  VLOG(1) << "successfully invoked nn mkdirs " << *path;
  result_ = resp.result();
}

void YhdfsRenameCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr src = validatePath(ctx, src_);
  if (!src) return;
  YdoStringPtr dst = validatePath(ctx, dst_);
  if (!dst) return;
  hh::RenameRequestProto req;
  hh::RenameResponseProto resp;
  req.set_src(*src);
  req.set_dst(*dst);
  invoke(ctx, "rename", req, &resp, false);
  if (!ctx->isOk()) return;
  VLOG(99) << "successfully invoke nn rename from " << *src << " to " << *dst;
  result_ = resp.result();
}

void YhdfsTruncateFileCall::execute(const YhdfsContextPtr& ctx) {
  if (!prepare(ctx)) return;
  YdoStringPtr path = validatePath(ctx, path_);
  if (!path) return;
  hh::TruncateRequestProto req;
  hh::TruncateResponseProto resp;
  req.set_src(*path);
  req.set_newlength(static_cast<uint64_t>(size_));
  req.set_clientname(system_->getClientName() ? *system_->getClientName() : "");
  invoke(ctx, "truncate", req, &resp, false);
  if (!ctx->isOk()) return;
  result_ = resp.result();
}

void YhdfsCreateReaderCall::execute(const YhdfsContextPtr& ctx) {
  initCtx(ctx);
  if (ctx->handle == nullptr) {
    ctx->setStatus(YfsStatus::InvalidArgument("File handle is null for create reader call"));
    return;
  }
  auto stream = std::make_shared<YhdfsInputStreamImpl>();
  YfsStatusPtr st = stream->open(system_, path_, true);
  if (!st->isOk()) {
    ctx->setStatus(st);
    return;
  }
  ctx->handle->path = path_;
  ctx->handle->reader = std::make_shared<YhdfsReader>(stream);
}

void YhdfsCreateWriterCall::execute(const YhdfsContextPtr& ctx) {
  initCtx(ctx);
  if (ctx->handle == nullptr) {
    ctx->setStatus(YfsStatus::InvalidArgument("File handle is null for create writer call"));
    return;
  }
  auto stream = std::make_shared<YhdfsOutputStreamImpl>();
  stream->open(ctx, system_, path_, flag_, permission_, createParent_, replication_, blockSize_);
  if (!ctx->isOk()) return;
  ctx->handle->path = path_;
  ctx->handle->writer = std::make_shared<YhdfsWriter>(stream);
}
