#include "iobuf/iobuf.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace yrpc {
namespace iobuf_internal {

// A block is either owned memory allocated together with its header, or a
// caller's buffer with a deleter. `size` counts the bytes claimed so far in an
// owned block; a buffer may append into the block only when its last
// reference ends exactly at `size` and it wins the compare-and-swap that moves
// `size`, so two buffers sharing a block never write the same bytes.
struct Block {
  std::atomic<int32_t> refs{1};
  std::atomic<uint32_t> size{0};
  uint32_t cap = 0;
  bool user = false;
  char* data = nullptr;
};

struct UserBlock : Block {
  IOBuf::UserDataDeleter deleter;
};

namespace {

constexpr size_t kLargeBlock = 1 << 20;
constexpr size_t kMaxCachedLargeBlocks = 32;

// Freed largest blocks are kept for reuse: fresh megabyte allocations are
// mapped pages that fault in on first touch, which costs more than the copy
// into them.
struct LargeBlockCache {
  std::mutex mu;
  std::vector<void*> free;
};

LargeBlockCache& GetLargeBlockCache() {
  static LargeBlockCache* c = new LargeBlockCache();
  return *c;
}

// Mid-sized blocks freed on a thread are kept there for its next block of the
// same size. A connection reads into a fresh 64 KiB block once the last one is
// used up, and frees it when the requests cut from it are done; given back to
// malloc each time, the heap top shrinks (its pages are returned) and grows
// again, and every read faults its pages in anew.
constexpr size_t kMinThreadCachedBlock = 32 << 10;
constexpr size_t kMaxThreadCachedBlock = 128 << 10;
constexpr int kThreadCachedBlocks = 2;

// Trivially destructible, so that it can still be used (as off) after the
// thread's releaser ran.
struct ThreadBlocks {
  void* mem[kThreadCachedBlocks];
  size_t cap[kThreadCachedBlocks];
  int n;
  bool off;
};
thread_local ThreadBlocks tls_blocks;

struct ThreadBlocksReleaser {
  ~ThreadBlocksReleaser() {
    for (int i = 0; i < tls_blocks.n; ++i) std::free(tls_blocks.mem[i]);
    tls_blocks.n = 0;
    tls_blocks.off = true;
  }
};
thread_local ThreadBlocksReleaser tls_blocks_releaser;

bool ThreadCached(size_t cap) {
  return cap >= kMinThreadCachedBlock && cap <= kMaxThreadCachedBlock;
}

void* AllocBlockMemory(size_t cap) {
  if (ThreadCached(cap)) {
    ThreadBlocks& t = tls_blocks;
    for (int i = 0; i < t.n; ++i) {
      if (t.cap[i] != cap) continue;
      void* m = t.mem[i];
      --t.n;
      t.mem[i] = t.mem[t.n];
      t.cap[i] = t.cap[t.n];
      return m;
    }
  }
  if (cap == kLargeBlock) {
    LargeBlockCache& c = GetLargeBlockCache();
    std::lock_guard<std::mutex> l(c.mu);
    if (!c.free.empty()) {
      void* m = c.free.back();
      c.free.pop_back();
      return m;
    }
  }
  return std::malloc(sizeof(Block) + cap);
}

void FreeBlockMemory(void* mem, size_t cap) {
  if (ThreadCached(cap)) {
    ThreadBlocks& t = tls_blocks;
    if (!t.off && t.n < kThreadCachedBlocks) {
      (void)&tls_blocks_releaser;  // registers the release at thread exit
      t.mem[t.n] = mem;
      t.cap[t.n] = cap;
      ++t.n;
      return;
    }
  }
  if (cap == kLargeBlock) {
    LargeBlockCache& c = GetLargeBlockCache();
    std::lock_guard<std::mutex> l(c.mu);
    if (c.free.size() < kMaxCachedLargeBlocks) {
      c.free.push_back(mem);
      return;
    }
  }
  std::free(mem);
}

Block* NewBlock(size_t cap) {
  void* mem = AllocBlockMemory(cap);
  if (mem == nullptr) throw std::bad_alloc();
  Block* b = new (mem) Block();
  b->cap = static_cast<uint32_t>(cap);
  b->data = static_cast<char*>(mem) + sizeof(Block);
  return b;
}

inline void Ref(Block* b) { b->refs.fetch_add(1, std::memory_order_relaxed); }

inline void Unref(Block* b) {
  if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (b->user) {
    UserBlock* ub = static_cast<UserBlock*>(b);
    if (ub->deleter) ub->deleter(ub->data);
    delete ub;
  } else {
    const size_t cap = b->cap;
    b->~Block();
    FreeBlockMemory(b, cap);
  }
}

// Claims up to want bytes at the end of b when the claimer's reference ends
// at `end`. Returns the number of bytes claimed (0 when the room is taken or
// there is none).
size_t Claim(Block* b, uint32_t end, size_t want) {
  if (b->user || end >= b->cap) return 0;
  uint32_t expected = end;
  const uint32_t take = static_cast<uint32_t>(std::min<size_t>(want, b->cap - end));
  if (b->size.compare_exchange_strong(expected, end + take, std::memory_order_acq_rel)) {
    return take;
  }
  return 0;
}

// Small appends and reserves of buffers whose last block is full take their
// bytes from one block per thread, shared by all the buffers of the thread
// (each holds its own reference; Claim keeps their bytes apart). A reply of a
// hundred bytes then costs no block of its own: allocating and freeing two
// per reply made the heap shrink and grow again, and its pages fault in
// anew, on a loop sending many replies at once.
struct ThreadShared {
  Block* block;
  bool off;
};
thread_local ThreadShared tls_shared;

struct ThreadSharedReleaser {
  ~ThreadSharedReleaser() {
    if (tls_shared.block != nullptr) Unref(tls_shared.block);
    tls_shared.block = nullptr;
    tls_shared.off = true;
  }
};
thread_local ThreadSharedReleaser tls_shared_releaser;

// Claims at least min and up to want bytes of the thread's shared block (a new
// one when it has less than min left; min <= kDefaultBlockSize). Returns the
// block with a reference for the caller, and where the claim starts, or null
// once the thread is exiting.
Block* ClaimShared(size_t min, size_t want, uint32_t* offset, size_t* got) {
  ThreadShared& t = tls_shared;
  if (t.off) return nullptr;
  for (;;) {
    Block* b = t.block;
    if (b != nullptr) {
      const uint32_t end = b->size.load(std::memory_order_acquire);
      if (end < b->cap && b->cap - end >= min) {
        const size_t take = Claim(b, end, want);
        if (take > 0) {
          Ref(b);
          *offset = end;
          *got = take;
          return b;
        }
        continue;  // another buffer moved size meanwhile
      }
      Unref(b);
    }
    (void)&tls_shared_releaser;  // registers the release at thread exit
    t.block = NewBlock(IOBuf::kDefaultBlockSize);
  }
}

}  // namespace
}  // namespace iobuf_internal

using iobuf_internal::Block;
using iobuf_internal::Claim;
using iobuf_internal::NewBlock;
using iobuf_internal::UserBlock;

const size_t IOBuf::kDefaultBlockSize = 8192 - sizeof(iobuf_internal::Block);
const size_t IOBuf::kMaxBlockSize = iobuf_internal::kLargeBlock;

IOBuf::IOBuf(const IOBuf& other) {
  refs_.reserve(other.nrefs());
  for (size_t i = other.head_; i < other.refs_.size(); ++i) {
    iobuf_internal::Ref(other.refs_[i].block);
    refs_.push_back(other.refs_[i]);
  }
  size_ = other.size_;
}

IOBuf::IOBuf(IOBuf&& other) noexcept
    : refs_(std::move(other.refs_)), head_(other.head_), size_(other.size_), reserved_(other.reserved_) {
  other.refs_.clear();
  other.head_ = 0;
  other.size_ = 0;
  other.reserved_ = 0;
}

IOBuf& IOBuf::operator=(const IOBuf& other) {
  if (this != &other) {
    IOBuf copy(other);
    swap(copy);
  }
  return *this;
}

IOBuf& IOBuf::operator=(IOBuf&& other) noexcept {
  if (this != &other) {
    clear();
    swap(other);
  }
  return *this;
}

IOBuf::~IOBuf() { clear(); }

void IOBuf::clear() {
  for (size_t i = head_; i < refs_.size(); ++i) iobuf_internal::Unref(refs_[i].block);
  refs_.clear();
  head_ = 0;
  size_ = 0;
  reserved_ = 0;
}

void IOBuf::swap(IOBuf& other) noexcept {
  refs_.swap(other.refs_);
  std::swap(head_, other.head_);
  std::swap(size_, other.size_);
  std::swap(reserved_, other.reserved_);
}

void IOBuf::push_ref(const Ref& r) {
  // Merge with the previous reference when it continues the same block.
  if (nrefs() > 0) {
    Ref& last = refs_.back();
    if (last.block == r.block && last.offset + last.length == r.offset &&
        static_cast<uint64_t>(last.length) + r.length <= UINT32_MAX) {
      last.length += r.length;
      size_ += r.length;
      iobuf_internal::Unref(r.block);
      return;
    }
  }
  refs_.push_back(r);
  size_ += r.length;
}

void IOBuf::compact() {
  if (head_ > 16 && head_ * 2 > refs_.size()) {
    refs_.erase(refs_.begin(), refs_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
}

void IOBuf::append(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  if (n > 0 && nrefs() > 0) {
    Ref& last = refs_.back();
    const uint32_t end = last.offset + last.length;
    const size_t got = Claim(last.block, end, n);
    if (got > 0) {
      std::memcpy(last.block->data + end, p, got);
      last.length += static_cast<uint32_t>(got);
      size_ += got;
      p += got;
      n -= got;
    }
  }
  if (n > 0 && n < kDefaultBlockSize) {
    uint32_t offset = 0;
    size_t got = 0;
    if (Block* b = iobuf_internal::ClaimShared(n, n, &offset, &got)) {
      std::memcpy(b->data + offset, p, got);
      push_ref(Ref{b, offset, static_cast<uint32_t>(got)});
      return;
    }
  }
  while (n > 0) {
    const size_t cap = std::clamp(n, kDefaultBlockSize, kMaxBlockSize);
    Block* b = NewBlock(cap);
    const size_t take = std::min(n, cap);
    std::memcpy(b->data, p, take);
    b->size.store(static_cast<uint32_t>(take), std::memory_order_relaxed);
    refs_.push_back(Ref{b, 0, static_cast<uint32_t>(take)});
    size_ += take;
    p += take;
    n -= take;
  }
}

void IOBuf::append(const char* s) {
  if (s != nullptr) append(s, std::strlen(s));
}

void IOBuf::append(const IOBuf& other) {
  if (&other == this) {
    IOBuf copy(other);
    append(std::move(copy));
    return;
  }
  for (size_t i = other.head_; i < other.refs_.size(); ++i) {
    iobuf_internal::Ref(other.refs_[i].block);
    push_ref(other.refs_[i]);
  }
}

void IOBuf::append(IOBuf&& other) {
  if (&other == this) {
    IOBuf copy(other);
    append(std::move(copy));
    return;
  }
  if (empty()) {
    clear();
    swap(other);
    return;
  }
  for (size_t i = other.head_; i < other.refs_.size(); ++i) push_ref(other.refs_[i]);
  other.refs_.clear();
  other.head_ = 0;
  other.size_ = 0;
  other.reserved_ = 0;
}

int IOBuf::append_user_data(void* data, size_t size, UserDataDeleter deleter) {
  if (data == nullptr && size > 0) return -1;
  if (size == 0) {
    if (deleter) deleter(data);
    return 0;
  }
  auto* b = new UserBlock();
  b->user = true;
  b->data = static_cast<char*>(data);
  b->deleter = std::move(deleter);
  // The block's bytes are never extended: cap and size stay at zero, and
  // references may cover any part of data.
  size_t off = 0;
  while (off < size) {
    const size_t piece = std::min<size_t>(size - off, size_t{1} << 31);
    if (off > 0) iobuf_internal::Ref(b);
    // Offsets are relative to data; pieces past 4 GiB need their own base.
    if (off > UINT32_MAX - piece) {
      // Very large user buffers: give each further piece its own block that
      // keeps the first one alive.
      auto* sub = new UserBlock();
      sub->user = true;
      sub->data = static_cast<char*>(data) + off;
      sub->deleter = [b](void*) { iobuf_internal::Unref(b); };
      refs_.push_back(Ref{sub, 0, static_cast<uint32_t>(piece)});
    } else {
      refs_.push_back(Ref{b, static_cast<uint32_t>(off), static_cast<uint32_t>(piece)});
    }
    size_ += piece;
    off += piece;
  }
  return 0;
}

size_t IOBuf::cut_front(size_t n, IOBuf* out) {
  n = std::min(n, size_);
  size_t left = n;
  while (left > 0) {
    Ref& r = refs_[head_];
    if (r.length <= left) {
      left -= r.length;
      size_ -= r.length;
      if (out != nullptr) {
        out->push_ref(r);  // the reference moves
      } else {
        iobuf_internal::Unref(r.block);
      }
      ++head_;
    } else {
      if (out != nullptr) {
        iobuf_internal::Ref(r.block);
        out->push_ref(Ref{r.block, r.offset, static_cast<uint32_t>(left)});
      }
      r.offset += static_cast<uint32_t>(left);
      r.length -= static_cast<uint32_t>(left);
      size_ -= left;
      left = 0;
    }
  }
  if (head_ == refs_.size()) {
    refs_.clear();
    head_ = 0;
  }
  compact();
  return n;
}

size_t IOBuf::cutn(IOBuf* out, size_t n) { return cut_front(n, out); }

size_t IOBuf::cutn(void* out, size_t n) {
  const size_t got = copy_to(out, n, 0);
  pop_front(got);
  return got;
}

size_t IOBuf::cutn(std::string* out, size_t n) {
  n = std::min(n, size_);
  const size_t old = out->size();
  out->resize(old + n);
  copy_to(out->data() + old, n, 0);
  pop_front(n);
  return n;
}

size_t IOBuf::pop_front(size_t n) { return cut_front(n, nullptr); }

size_t IOBuf::pop_back(size_t n) {
  n = std::min(n, size_);
  size_t left = n;
  while (left > 0) {
    Ref& r = refs_.back();
    if (r.length <= left) {
      left -= r.length;
      size_ -= r.length;
      iobuf_internal::Unref(r.block);
      refs_.pop_back();
    } else {
      r.length -= static_cast<uint32_t>(left);
      size_ -= left;
      left = 0;
    }
  }
  if (head_ == refs_.size()) {
    refs_.clear();
    head_ = 0;
  }
  return n;
}

size_t IOBuf::copy_to(void* dst, size_t n, size_t pos) const {
  if (pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  char* out = static_cast<char*>(dst);
  size_t left = n;
  for (size_t i = head_; i < refs_.size() && left > 0; ++i) {
    const Ref& r = refs_[i];
    if (pos >= r.length) {
      pos -= r.length;
      continue;
    }
    const size_t take = std::min<size_t>(r.length - pos, left);
    std::memcpy(out, r.block->data + r.offset + pos, take);
    out += take;
    left -= take;
    pos = 0;
  }
  return n;
}

size_t IOBuf::copy_to(std::string* dst, size_t n, size_t pos) const {
  if (pos >= size_) {
    dst->clear();
    return 0;
  }
  n = std::min(n, size_ - pos);
  dst->resize(n);
  return copy_to(dst->data(), n, pos);
}

std::string IOBuf::to_string() const {
  std::string s;
  copy_to(&s);
  return s;
}

const void* IOBuf::fetch(void* aux, size_t n) const {
  if (n > size_) return nullptr;
  if (n == 0) return aux;
  const Ref& r = refs_[head_];
  if (r.length >= n) return r.block->data + r.offset;
  copy_to(aux, n, 0);
  return aux;
}

char IOBuf::front() const {
  const Ref& r = refs_[head_];
  return r.block->data[r.offset];
}

bool IOBuf::equals(std::string_view s) const {
  if (s.size() != size_) return false;
  size_t pos = 0;
  for (size_t i = head_; i < refs_.size(); ++i) {
    const Ref& r = refs_[i];
    if (std::memcmp(r.block->data + r.offset, s.data() + pos, r.length) != 0) return false;
    pos += r.length;
  }
  return true;
}

bool IOBuf::operator==(const IOBuf& other) const {
  if (size_ != other.size_) return false;
  size_t i = head_, j = other.head_;
  size_t oi = 0, oj = 0;  // offsets inside the current refs
  while (i < refs_.size() && j < other.refs_.size()) {
    const Ref& a = refs_[i];
    const Ref& b = other.refs_[j];
    const size_t take = std::min<size_t>(a.length - oi, b.length - oj);
    if (std::memcmp(a.block->data + a.offset + oi, b.block->data + b.offset + oj, take) != 0) {
      return false;
    }
    oi += take;
    oj += take;
    if (oi == a.length) {
      ++i;
      oi = 0;
    }
    if (oj == b.length) {
      ++j;
      oj = 0;
    }
  }
  return true;
}

std::string_view IOBuf::backing_block(size_t i) const {
  if (i >= nrefs()) return {};
  const Ref& r = refs_[head_ + i];
  return std::string_view(r.block->data + r.offset, r.length);
}

size_t IOBuf::to_iovecs(struct iovec* vecs, size_t max_vecs, size_t skip) const {
  size_t n = 0;
  for (size_t i = head_; i < refs_.size() && n < max_vecs; ++i) {
    const Ref& r = refs_[i];
    if (skip >= r.length) {
      skip -= r.length;
      continue;
    }
    vecs[n].iov_base = r.block->data + r.offset + skip;
    vecs[n].iov_len = r.length - skip;
    skip = 0;
    ++n;
  }
  return n;
}

IOBuf::Room IOBuf::reserve(size_t hint, size_t min_room) {
  if (nrefs() > 0) {
    Ref& last = refs_.back();
    const uint32_t end = last.offset + last.length;
    const bool enough = !last.block->user && last.block->cap >= end &&
                        last.block->cap - end >= std::max<size_t>(min_room, 1);
    const size_t got = enough ? Claim(last.block, end, SIZE_MAX) : 0;
    if (got > 0) {
      reserved_ = got;
      return Room{last.block->data + end, got};
    }
  }
  if (hint <= kDefaultBlockSize && min_room <= kDefaultBlockSize) {
    uint32_t offset = 0;
    size_t got = 0;
    if (Block* b =
            iobuf_internal::ClaimShared(std::max<size_t>(min_room, 1), SIZE_MAX, &offset, &got)) {
      refs_.push_back(Ref{b, offset, 0});
      reserved_ = got;
      return Room{b->data + offset, got};
    }
  }
  const size_t cap = std::clamp(hint, kDefaultBlockSize, kMaxBlockSize);
  Block* b = NewBlock(cap);
  b->size.store(b->cap, std::memory_order_relaxed);
  refs_.push_back(Ref{b, 0, 0});
  reserved_ = cap;
  return Room{b->data, cap};
}

void IOBuf::commit(size_t n) {
  if (reserved_ == 0 || nrefs() == 0) return;
  n = std::min(n, reserved_);
  Ref& last = refs_.back();
  const uint32_t end = last.offset + last.length;
  // Give back the unused part of the claim. Nobody else can move size while
  // it sits at the end of our claim.
  last.block->size.store(end + static_cast<uint32_t>(n), std::memory_order_release);
  last.length += static_cast<uint32_t>(n);
  size_ += n;
  reserved_ = 0;
  if (last.length == 0) {
    iobuf_internal::Unref(last.block);
    refs_.pop_back();
    if (head_ == refs_.size()) {
      refs_.clear();
      head_ = 0;
    }
  }
}

ssize_t IOBuf::append_from_fd(int fd, size_t max_count) {
  if (max_count == 0) return 0;
  Room room = reserve(max_count);
  ssize_t got = ::read(fd, room.data, std::min(room.size, max_count));
  commit(got > 0 ? static_cast<size_t>(got) : 0);
  return got;
}

ssize_t IOBuf::cut_into_fd(int fd, size_t max_count) {
  if (empty() || max_count == 0) return 0;
  struct iovec vecs[IOV_MAX];
  size_t n = to_iovecs(vecs, IOV_MAX);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (total + vecs[i].iov_len >= max_count) {
      vecs[i].iov_len = max_count - total;
      n = i + 1;
      total = max_count;
      break;
    }
    total += vecs[i].iov_len;
  }
  const ssize_t wrote = ::writev(fd, vecs, static_cast<int>(n));
  if (wrote > 0) pop_front(static_cast<size_t>(wrote));
  return wrote;
}

}  // namespace yrpc
