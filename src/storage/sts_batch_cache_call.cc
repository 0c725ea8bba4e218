/*
 * Decodes the request and picks a branch by its command text. A branch either sets `reply` or
 * finishes with an error and returns, so the shared end always has a reply to encode. Batches live
 * in the task manager, not in this call: the id answered to "add" is what a later "progress"
 * request must name.
 */
#include "storage/sts_batch_cache_call.h"

#include "common/logging.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_task_manager.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

void YfsxStsBatchCacheFileletCall::execute() {
  auto manager = context_ && context_->root ? context_->root->getTaskManager() : nullptr;
  auto request = YfsxStsBatchCacheFileletRequestProto::fromData(getRequest());
  if (!request) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
    return;
  }
  if (!manager) {
    finishWith(YfsxStsErrorCode::kServiceNotReady, "Sts service not ready");
    return;
  }
  const YdoStringPtr cmd = request->getCmd();
  std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> reply;
  if (YdoStrUtil::equals(cmd, "add")) {
    auto list = request->getBatchTaskList();
    // A null list can mean absent or undecodable, and the raw bytes tell which: 40 bytes without a
    // list is a parse failure, no bytes goes on with a null list.
    if (!list && !YdoStrUtil::isEmpty(request->getBatchTaskListData())) {
      finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
      return;
    }
    // The id is dereferenced in the log line below, so the manager must return one even for a null
    // list.
    const YdoStringPtr batchId = manager->addBatchCacheTasks(list);
    auto tasks = list ? list->getBatchTasks() : nullptr;
    LOG(INFO) << "Success add batch cache tasks, batch id " << *batchId << ", size " << (tasks ? tasks->size() : 0);
    reply = std::make_shared<YfsxStsBatchCacheFileletReplyProto>();
    reply->setBatchId(batchId);
    reply->setState(1);
  } else if (YdoStrUtil::equals(cmd, "progress")) {
    const YdoStringPtr batchId = request->getBatchId();
    VLOG(99) << "Received get batch cache progress request for batch id " << YdoStrUtil::toPrint(batchId);
    // The reply is used without a null test, so queryProgress must return one for untracked ids as
    // well.
    reply = manager->queryProgress(batchId);
    LOG(INFO) << "Result of batch cache progress request for batch id " << YdoStrUtil::toPrint(batchId)
              << ", finish count " << reply->getFinishCount() << ", error count " << reply->getErrorCount();
  } else {
    LOG(WARNING) << "Unknown batch cache command " << YdoStrUtil::toPrint(cmd);
    finishWith(YfsxStsErrorCode::kInvalidArgument,
               YdoStrUtil::toPtr("Unknown batch cache command " + std::string(YdoStrUtil::toPrint(cmd))));
    return;
  }
  setResponse(reply->encode());
  finish();
}
