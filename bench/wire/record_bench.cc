// Cost of building, verifying and reading the records on the hot paths:
// listing replies and heartbeat requests, and the framing of large replies.
#include <benchmark/benchmark.h>

#include "wire/reply_framing.h"
#include "wire/yfsx_records.h"

namespace {

YdoStringPtr str(const std::string& s) { return std::make_shared<std::string>(s); }

YdoStringPtr statusList(int entries) {
  auto files = std::make_shared<std::vector<std::shared_ptr<YfsxFileletStatusProto>>>();
  for (int i = 0; i < entries; ++i) {
    YfsxInodeStatusProto inode;
    inode.setFileId(str(std::to_string(1000000 + i)));
    inode.setFileName(str("oss://bucket/some/dir/file-" + std::to_string(i)));
    inode.setFileSize(i * 4096);
    inode.setMtime(1700000000000 + i);
    inode.setOwner(str("owner"));
    inode.setEtag(str("0123456789abcdef0123456789abcdef"));
    auto status = std::make_shared<YfsxFileletStatusProto>();
    status->setInodeData(inode.encode());
    status->setFilePath(inode.getFileName());
    status->setLocationsData(str(""));
    files->push_back(status);
  }
  YfsxFileletStatusListProto list;
  list.setFiles(files);
  return list.encode();
}

void BM_EncodeStatusList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(statusList(static_cast<int>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeStatusList)->Arg(1000);

void BM_DecodeAndReadStatusList(benchmark::State& state) {
  auto bytes = statusList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = YfsxFileletStatusListProto::fromData(bytes);
    int64_t total = 0;
    for (auto& file : *list->getFiles()) total += file->getInode()->getFileSize();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes->size()));
}
BENCHMARK(BM_DecodeAndReadStatusList)->Arg(1000);

void BM_HeartbeatRequestRoundTrip(benchmark::State& state) {
  YfsxNodeletInfoProto node;
  node.setStorageId(str("storage-0001"));
  node.setTransferAddress(str("10.0.0.1:6101"));
  node.setTotalCapacity(int64_t{1} << 40);
  auto node_bytes = node.encode();
  YfsxRequestHeaderProto header;
  header.setUsername(str("yelvo"));
  auto header_bytes = header.encode();
  for (auto _ : state) {
    YfsxNssHeartbeatRequestProto request;
    request.setRequestHeaderData(header_bytes);
    request.setNodeData(node_bytes);
    request.setReportMetrics(str("{}"));
    auto decoded = YfsxNssHeartbeatRequestProto::fromData(request.encode());
    benchmark::DoNotOptimize(decoded->getNode()->getTotalCapacity());
  }
}
BENCHMARK(BM_HeartbeatRequestRoundTrip);

void BM_InPlaceScalarUpdate(benchmark::State& state) {
  YfsxTaskInfoProto task;
  task.setId(str("1001"));
  task.setState(YfsxTaskState_PROGRESSING);
  const std::string stored = *task.encode();
  for (auto _ : state) {
    auto record = YfsxTaskInfoProto::fromData(std::make_shared<std::string>(stored));
    record->setState(YfsxTaskState_FINISHED);
    benchmark::DoNotOptimize(record->encode());
  }
}
BENCHMARK(BM_InPlaceScalarUpdate);

void BM_FrameAndUnframeReply(benchmark::State& state) {
  auto reply = statusList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto framed = yfsxFrameReply(reply);
    YdoStringPtr back;
    yfsxUnframeReply(framed, kYfsxDefaultMaxBodySize, &back);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply->size()));
}
BENCHMARK(BM_FrameAndUnframeReply)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
