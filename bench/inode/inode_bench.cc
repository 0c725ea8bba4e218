// Cost of the work every namespace request does on the inode model: parsing
// and resolving its path, and encoding and decoding inode values.
#include <benchmark/benchmark.h>

#include <string>

#include "inode/directory_info.h"
#include "inode/path.h"
#include "inode/resolved_path.h"

namespace {

// Times path parsing, path resolution, parent lookup, and the encoding and decoding of inode and
// directory values. Inputs are prepared ahead of each timed loop, and results go through
// DoNotOptimize so that the compiler can't discard the work. Cases that parse or decode construct
// a new target object per iteration, so its construction and destruction count in their figures.
// The decode cases read bytes produced by the same class's encoder, so no stored sample has to
// follow a format change.
YdoStringPtr str(const std::string& s) { return std::make_shared<std::string>(s); }

const char* const kUrl = "nimbo://warehouse-bucket.cn-north-1.example.com/db/table/part=2024-03-05/data-00042.parquet";

void BM_ParsePath(benchmark::State& state) {
  const YdoStringPtr url = str(kUrl);
  for (auto _ : state) {
    YfsxPath path(url);
    benchmark::DoNotOptimize(path.isValid());
  }
}
BENCHMARK(BM_ParsePath);

void BM_ResolvePath(benchmark::State& state) {
  const std::string url = kUrl;
  for (auto _ : state) {
    YfsxResolvedPathInfo resolved(url);
    benchmark::DoNotOptimize(resolved.getInternalPath());
  }
}
BENCHMARK(BM_ResolvePath);

void BM_ParentOfResolvedPath(benchmark::State& state) {
  const YfsxResolvedPathInfo resolved(kUrl);
  // The full path is resolved once above, so this covers deriving the parent and fetching its
  // internal path, not resolving kUrl.
  for (auto _ : state) benchmark::DoNotOptimize(resolved.getParent().getInternalPath());
}
BENCHMARK(BM_ParentOfResolvedPath);

// Shared by the encode, decode and RPC cases, so their figures describe the same set of fields;
// setting another field here can shift all three.
YfsxInodeInfo sampleInode() {
  YfsxInodeInfo inode;
  inode.setId(str("7203942883011248131"));
  inode.setParentId(str("7203942883011248130"));
  inode.setName(str("data-00042.parquet"));
  inode.setSize(134217728);
  inode.setOwner(str("etl"));
  inode.setOwnerGroup(str("analytics"));
  inode.setMtime(1709600000000);
  inode.setAtime(1709600000000);
  inode.setState(YfsxFileState_FINALIZED);
  inode.setEtag(str("0123456789abcdef0123456789abcdef"));
  return inode;
}

void BM_InodeEncodeForBackend(benchmark::State& state) {
  const YfsxInodeInfo inode = sampleInode();
  for (auto _ : state) benchmark::DoNotOptimize(inode.encodeForBackend());
}
BENCHMARK(BM_InodeEncodeForBackend);

void BM_InodeDecodeForBackend(benchmark::State& state) {
  const YdoStringPtr bytes = sampleInode().encodeForBackend();
  for (auto _ : state) {
    // A new object each time, so no decode starts from fields left by the one before.
    YfsxInodeInfo inode;
    benchmark::DoNotOptimize(inode.decodeForBackend(bytes));
  }
}
BENCHMARK(BM_InodeDecodeForBackend);

void BM_InodeRpcRoundTrip(benchmark::State& state) {
  const YfsxInodeInfo inode = sampleInode();
  for (auto _ : state) {
    YfsxInodeInfo out;
    // The encode runs first as the argument, so one iteration is the sum of both directions.
    benchmark::DoNotOptimize(out.decodeForRpc(inode.encodeForRpc()));
  }
}
BENCHMARK(BM_InodeRpcRoundTrip);

void BM_DirectoryDecodeForBackend(benchmark::State& state) {
  YfsxInodeDirectoryInfo dir;
  dir.setType(YfsxFileletType_Directory);
  dir.setId(str("7203942883011248130"));
  dir.setName(str("part=2024-03-05"));
  // Has to precede the encode below, which runs once and fixes the bytes that the loop decodes.
  dir.getStatistics()->incrFileNum(1000);
  const YdoStringPtr bytes = dir.encodeForBackend();
  for (auto _ : state) {
    YfsxInodeDirectoryInfo out;
    benchmark::DoNotOptimize(out.decodeForBackend(bytes));
  }
}
BENCHMARK(BM_DirectoryDecodeForBackend);

}  // namespace

BENCHMARK_MAIN();
