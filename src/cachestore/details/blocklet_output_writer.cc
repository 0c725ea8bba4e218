/*
 * Takes blocklets piece by piece and stores each either in the RAM cache or in a temporary
 * container file that is registered with the store. Every piece's context picks the route: RAM
 * pieces are joined in ram_ until the blocklet is complete, disk pieces go through cycle_, which
 * is registered once full. commit() finishes what either route still holds, and abort() discards
 * it. Errors reach the caller through ctx.
 */
#include "cachestore/cache_store.h"
#include "cachestore/blocklet_io.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_id_check.h"
#include "cachestore/details/ram_blocklet_assembler.h"
#include "cachestore/details/temp_container_cycle.h"
#include "cachestore/ram_cache.h"
#include "common/logging.h"
#include "iobuf/iobuf.h"

class YcsBlockletOutputWriter::Impl {
 public:
  // The store is copied into store_ before it is moved into cycle_, because members are
  // initialised in declaration order; swapping the two fields would leave store_ null.
  explicit Impl(std::shared_ptr<YcsCacheStore> store) : store_(store), cycle_(std::move(store)) {}

  void writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
    if (!ycsCheckBlockletId(ctx, w.blockletId)) return;
    if (w.useRamCache) {
      writeRam(ctx, w);
    } else {
      writeLocal(ctx, w);
    }
  }

  void commit(YcomHandleCtxPtr& ctx) {
    // A blocklet still pending in RAM is put first; if that fails, ctx is no longer ok and the
    // open container is not registered.
    if (ram_.pending()) putRam(ctx);
    if (!ctx->isOk() || !cycle_.hasStream()) return;
    if (cycle_.closeStream(ctx) != 0 || ctx->hasErr()) {
      LOG(WARNING) << "Failed to close temp file stream for " << YdoStrUtil::toStrAllowingEmtpy(cycle_.tempPath());
      return;
    }
    cycle_.recordCurrent();
    if (const int32_t rc = cycle_.registerRecord(partitionId_); rc != 0) {
      LOG(WARNING) << "Failed to register blocklets ";
      ycsSetRegisterFailure(ctx, rc, -1, cycle_.failure());
      return;
    }
    cycle_.drop();
  }

  void abort() {
    ram_.reset();
    if (cycle_.hasStream()) cycle_.abort();
  }

  void close() { cycle_.drop(); }

  int32_t partitionId() const { return partitionId_; }
  bool hasOpenContainer() const { return cycle_.hasStream(); }

 private:
  void writeRam(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
    bool complete = false;
    // A refused piece discards the whole blocklet in assembly instead of keeping it with a gap.
    if (ram_.add(ctx, w, complete) != 0) {
      ram_.reset();
      return;
    }
    if (complete) putRam(ctx);
    if (ctx->isOk()) {
      VLOG(99) << "put ram cache for blocklet " << *w.blockletId << ", offset " << w.offset << ", length "
               << w.length;
    }
  }

  // The blocklet in assembly goes whole into the RAM cache.
  void putRam(YcomHandleCtxPtr& ctx) {
    YdoStringPtr id = ram_.blockletId();
    const bool pinned = ram_.pinned();
    // The buffer leaves the assembler before the cache is looked up, so without a RAM cache the
    // assembled bytes are dropped.
    auto buffer = ram_.take();
    const auto& cache = store_->getRamCache();
    if (!cache) {
      ctx->setErr(ycs::kErrIo, "No ram cache available");
      return;
    }
    cache->put(ctx, id, std::move(buffer), pinned);
    if (ctx->isOk()) partitionId_ = 0;
  }

  void writeLocal(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w) {
    // The container is opened by the first piece that finds no stream; later pieces are added to
    // it, so one container can hold several writes.
    if (!cycle_.hasStream()) {
      bool noDir = false;
      if (const int32_t rc = cycle_.open(w.blockletId, w.localReplicaPolicy, partitionId_, noDir); rc != 0) {
        LOG(WARNING) << "Failed to get temp data dir for " << *w.blockletId;
        ycsSetOpenFailure(ctx, rc, cycle_.failure());
        cycle_.abort();
        return;
      }
    }
    if (cycle_.write(ctx, w) != 0) {
      cycle_.abort();
      return;
    }
    // A container with room left stays open for the next piece, and commit() closes and registers
    // it.
    if (!cycle_.full()) return;
    if (cycle_.closeStream(ctx) != 0 || ctx->hasErr()) return;
    if (const int32_t rc = cycle_.registerRecord(partitionId_); rc != 0) {
      LOG(WARNING) << "Failed to register blocklets ";
      ycsSetRegisterFailure(ctx, rc, ycs::kErrIo, cycle_.failure());
      return;
    }
    cycle_.drop();
  }

  std::shared_ptr<YcsCacheStore> store_;
  YcsTempContainerCycle cycle_;
  YcsRamBlockletAssembler ram_;
  // Stays -1 until a write settles the partition; a successful RAM put sets it to 0.
  int32_t partitionId_ = -1;
};

YcsBlockletOutputWriter::YcsBlockletOutputWriter(std::shared_ptr<YcsCacheStore> store)
    : impl_(std::make_unique<Impl>(std::move(store))) {}
YcsBlockletOutputWriter::~YcsBlockletOutputWriter() = default;

void YcsBlockletOutputWriter::writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContextPtr& w) {
  if (!w) {
    ctx->setErr(ycs::kErrBadRange, "No blocklet piece given");
    return;
  }
  impl_->writeBlocklet(ctx, *w);
}
void YcsBlockletOutputWriter::commit(YcomHandleCtxPtr& ctx) { impl_->commit(ctx); }
void YcsBlockletOutputWriter::abort(YcomHandleCtxPtr& /*ctx*/) { impl_->abort(); }
void YcsBlockletOutputWriter::close() { impl_->close(); }
int32_t YcsBlockletOutputWriter::getParititonId() const { return impl_->partitionId(); }
bool YcsBlockletOutputWriter::hasOpenContainer() const { return impl_->hasOpenContainer(); }
