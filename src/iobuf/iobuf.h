// A byte queue made of reference-counted blocks.
//
// An IOBuf is a sequence of (block, offset, length) references. Copying an
// IOBuf, or appending one IOBuf to another, shares the blocks instead of
// copying bytes; cutting bytes off the front moves references. Bytes owned by
// the caller can be appended without a copy (append_user_data); their deleter
// runs exactly once, when the last reference to them goes away.
//
// Thread safety: one IOBuf object must not be used by two threads at once
// without external locking. Different IOBufs that share blocks may be used
// from different threads freely (block reference counts are atomic and bytes
// in a block are never changed once they are part of any IOBuf).

#ifndef YELVO_IOBUF_IOBUF_H_
#define YELVO_IOBUF_IOBUF_H_

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

namespace yrpc {

namespace iobuf_internal {
struct Block;
}  // namespace iobuf_internal

class IOBuf {
 public:
  // Usable bytes of a block allocated for small appends.
  static const size_t kDefaultBlockSize;
  // Largest block allocated for one copy append or one reserve().
  static const size_t kMaxBlockSize;

  using UserDataDeleter = std::function<void(void*)>;

  IOBuf() = default;
  IOBuf(const IOBuf& other);  // shares blocks
  IOBuf(IOBuf&& other) noexcept;
  IOBuf& operator=(const IOBuf& other);
  IOBuf& operator=(IOBuf&& other) noexcept;
  ~IOBuf();

  size_t size() const { return size_; }
  size_t length() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Drops every reference (deleters of user data whose last reference this
  // was run here).
  void clear();
  void swap(IOBuf& other) noexcept;

  // Copying appends. They reuse free room at the end of the last block when
  // no other buffer can see that room.
  void append(const void* data, size_t n);
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void append(const char* s);
  void push_back(char c) { append(&c, 1); }

  // Shares other's blocks; no bytes are copied.
  void append(const IOBuf& other);
  // Moves other's references to the end of this buffer; other becomes empty.
  void append(IOBuf&& other);

  // Appends size bytes at data without copying them. deleter(data) runs
  // exactly once, when no IOBuf references the bytes any more (for a buffer
  // handed to a connection: after the bytes were written or the write was
  // abandoned). When deleter is empty the bytes are never freed. Returns 0,
  // or -1 when data is null with a non-zero size (deleter not run).
  int append_user_data(void* data, size_t size, UserDataDeleter deleter);

  // Moves the first n bytes (fewer when the buffer is shorter) into out
  // (appended), into a flat array, or onto a string. Returns the bytes cut.
  size_t cutn(IOBuf* out, size_t n);
  size_t cutn(void* out, size_t n);
  size_t cutn(std::string* out, size_t n);

  // Drop the first / last n bytes (fewer when shorter). Return bytes dropped.
  size_t pop_front(size_t n);
  size_t pop_back(size_t n);

  // Copies up to n bytes starting at offset pos into dst. Returns the number
  // of bytes copied (0 when pos >= size()).
  size_t copy_to(void* dst, size_t n = SIZE_MAX, size_t pos = 0) const;
  // Replaces *dst with up to n bytes from pos. Returns the bytes copied.
  size_t copy_to(std::string* dst, size_t n = SIZE_MAX, size_t pos = 0) const;
  std::string to_string() const;

  // Returns a pointer to the first n bytes: inside the first block when they
  // are contiguous there, otherwise copied into aux (which must hold n
  // bytes). Returns nullptr when the buffer is shorter than n.
  const void* fetch(void* aux, size_t n) const;
  // The first byte; the buffer must not be empty.
  char front() const;

  bool equals(std::string_view s) const;
  bool operator==(const IOBuf& other) const;

  // The referenced pieces, in order. Useful for scatter-gather I/O.
  size_t backing_block_num() const { return refs_.size() - head_; }
  std::string_view backing_block(size_t i) const;

  // Fills at most max_vecs iovecs with the bytes starting at skip; returns the
  // number of iovecs filled. Nothing is copied.
  size_t to_iovecs(struct iovec* vecs, size_t max_vecs, size_t skip = 0) const;

  // Writable room at the end of the buffer for a direct read (e.g. recv into
  // the buffer): returns at least one byte, up to about max(hint,
  // kDefaultBlockSize) and at most kMaxBlockSize. Free room at the end of the
  // last block is used when it holds at least min_room bytes; a small room
  // (hint and min_room at most kDefaultBlockSize) may come from a block this
  // thread's buffers share. The bytes become
  // part of the buffer only through commit(n), n <= the size returned.
  // Nothing else may be done with the buffer between reserve and commit.
  struct Room {
    char* data;
    size_t size;
  };
  Room reserve(size_t hint, size_t min_room = 1);
  void commit(size_t n);

  // Reads up to max_count bytes from fd with one readv; returns what read(2)
  // returns (bytes appended, 0 at end of file, -1 with errno).
  ssize_t append_from_fd(int fd, size_t max_count);
  // Writes the front of the buffer to fd with one writev (at most IOV_MAX
  // pieces) and drops what was written; returns bytes written or -1 (errno).
  ssize_t cut_into_fd(int fd, size_t max_count = SIZE_MAX);

 private:
  struct Ref {
    iobuf_internal::Block* block;
    uint32_t offset;
    uint32_t length;
  };

  void push_ref(const Ref& r);  // takes ownership of one block reference
  // Moves the first n bytes to out, or drops them when out is null.
  size_t cut_front(size_t n, IOBuf* out);
  void compact();
  const Ref* first() const { return refs_.data() + head_; }
  size_t nrefs() const { return refs_.size() - head_; }

  // refs_[head_..] are live; entries before head_ were cut from the front.
  // Most buffers hold one or two pieces: those need no allocation.
  absl::InlinedVector<Ref, 2> refs_;
  size_t head_ = 0;
  size_t size_ = 0;
  // Claimed but not committed room of a reserve(), in the last block.
  size_t reserved_ = 0;
};

inline void swap(IOBuf& a, IOBuf& b) noexcept { a.swap(b); }

}  // namespace yrpc

#endif  // YELVO_IOBUF_IOBUF_H_
