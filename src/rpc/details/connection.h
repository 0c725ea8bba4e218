// One TCP connection on an I/O loop: reads into an IOBuf and hands the bytes
// to a parser; writes whole packets from any thread.
//
// Writes: Write() appends a packet to the connection's output under a short
// lock. When no other thread is writing, the caller becomes the writer: it
// takes everything queued and sends it with non-blocking sendmsg calls of the
// pieces (nothing is copied or flattened) outside the lock, so packets that
// other threads queue meanwhile go out together in its next round. What the
// socket does not take is written by the loop when the socket becomes
// writable. Written bytes are released at once, so zero-copy user data is
// freed right after it was sent (or when the connection closes).
//
// Replies written by the loop thread while it handles the connection's input
// (methods run in place) are only queued, and go out together with one
// sendmsg once the input read was handled.
//
// Reads: the loop reads and hands the bytes to OnInput. A connection made
// with shared reading also lets a thread that waits for input of its own
// (a synchronous client call) read and handle it in place: one thread
// hand-off less than the loop reading and then waking that thread. One
// reader at a time: the loop or one such thread; the loop watches the socket
// whenever no thread reads in place.

#ifndef YELVO_RPC_DETAILS_CONNECTION_H_
#define YELVO_RPC_DETAILS_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <absl/functional/function_ref.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/mutex.h"
#include "iobuf/iobuf.h"
#include "rpc/endpoint.h"

namespace yrpc {

int64_t MonotonicMs();

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // shared_read: other threads may read in place (ReadInPlace).
  explicit Connection(boost::asio::io_context& loop, bool shared_read = false);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::asio::io_context& loop() { return loop_; }

  // On the loop, once the socket is connected: starts reading and writes what
  // was queued before.
  void Start();

  // Thread-safe. Queues the packet (pkt is left empty) and writes what the
  // socket takes now. Returns 0, EOVERCROWDED when the connection already
  // holds unwritten bytes and the packet would take them over the limit
  // (the packet is dropped; never with ignore_overcrowded), or EFAILEDSOCKET
  // when the connection is closed.
  int Write(IOBuf* pkt, bool ignore_overcrowded = false);
  // The unwritten-bytes limit of this connection; <= 0 (the default):
  // FLAGS_socket_max_unwritten_bytes. Set before the first Write.
  void set_max_unwritten_bytes(int64_t bytes) { max_unwritten_bytes_ = bytes; }
  // Thread-safe: the connection holds more unwritten bytes than its limit.
  bool overcrowded();

  // Thread-safe; the close happens on the loop. OnClosed(error) runs once.
  // Unwritten output is dropped.
  void Close(int error);
  // Thread-safe: closes once everything queued so far was written.
  void CloseWhenFlushed();
  bool closed() const { return close_requested_.load(std::memory_order_acquire); }

  enum class InPlace {
    kStopped,      // stop() became true
    kTimedOut,     // `until` passed first
    kUnavailable,  // another thread reads, not connected yet, or it failed
  };
  // Thread-safe; never on this connection's loop. With shared reading, when
  // the connection is connected and nobody else reads it, the calling thread
  // reads and handles its input (OnInput) itself until stop() is true
  // (checked before each wait and after each input handled) or `until`
  // passes; it waits for input in poll. kUnavailable at once otherwise, or
  // when the connection failed (it is then closed).
  InPlace ReadInPlace(absl::FunctionRef<bool()> stop, std::chrono::steady_clock::time_point until);

  const EndPoint& remote_side() const { return remote_; }
  const EndPoint& local_side() const { return local_; }
  int64_t last_active_ms() const { return last_active_ms_.load(std::memory_order_relaxed); }
  size_t unwritten_bytes();

 protected:
  // On the loop, after bytes arrived: consume what is complete from input.
  // Returning false closes the connection with the error given by
  // parse_error() (EREQUEST unless set).
  virtual bool OnInput(IOBuf* input) = 0;
  // Bytes the parser needs before it can make progress (0: unknown).
  virtual size_t ReadHint() const { return 0; }
  // On the loop, once, after the socket is closed.
  virtual void OnClosed(int error) { (void)error; }

  // Loop only: stop issuing reads / resume them (re-running OnInput on what
  // is buffered).
  void PauseReading() { paused_ = true; }
  void ResumeReading();
  void set_close_error(int e) { close_error_ = e; }
  // Loop only, after a batch of input was handled (or part of one): writes
  // what was queued meanwhile when no writer exists.
  void FlushQueued();

 private:
  void DoRead();
  void OnRead(const boost::system::error_code& ec, size_t n);
  // Shared reading: the loop's turn once the socket is readable.
  void OnReadable(const boost::system::error_code& ec);
  // Reserves the rooms of the next read (read_bufs_); returns their size.
  size_t PrepareRead();
  // Keeps n bytes of the prepared rooms in input_.
  void CommitRead(size_t n);
  // The reader's: reads what the socket holds and handles it until the
  // socket is drained; 0, or the error the connection closes with.
  int ReadAndHandle();
  // OnInput with this connection's own writes queued, then flushed.
  bool HandleInput();
  void ProcessInput();
  // A thread (not the loop) is in sendmsg or reads in place: the socket
  // must stay open.
  bool SocketInUseLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(write_mu_) {
    return (writing_ && !loop_writes_) || in_place_reader_;
  }
  // Run by the one writer (writing_ set): sends sending_ and what gets queued
  // until all is sent, the socket is full (the loop takes over) or closed.
  void KeepWrite();
  // sendmsg of sending_ until empty; 0, EAGAIN or an errno. No lock held.
  int SendSome();
  void WaitWritable();
  void OnWritable(const boost::system::error_code& ec);
  void DoClose(int error);
  int64_t UnwrittenLimit() const;

  boost::asio::io_context& loop_;
  boost::asio::ip::tcp::socket socket_;
  EndPoint remote_;
  EndPoint local_;
  IOBuf input_;
  // A large read goes into input_'s room and up to kExtraRooms more blocks.
  static constexpr int kExtraRooms = 3;
  IOBuf extra_[kExtraRooms];
  size_t room_size_[kExtraRooms + 1] = {};
  // The pending read's buffers (the read refers to them until it completes).
  boost::asio::mutable_buffer read_bufs_[kExtraRooms + 1];
  int rooms_ = 0;
  // Read size for the next read: doubles while reads fill what they offered.
  size_t read_size_ = 0;
  bool reading_ = false;  // the loop has a read or wait pending
  bool paused_ = false;
  const bool shared_read_;
  int close_error_ = 0;
  std::atomic<int64_t> last_active_ms_{0};
  int64_t max_unwritten_bytes_ = 0;
  std::atomic<bool> close_requested_{false};

  YcomMutex write_mu_;
  IOBuf output_ ABSL_GUARDED_BY(write_mu_);  // queued, not yet taken by the writer
  bool connected_ ABSL_GUARDED_BY(write_mu_) = false;
  // A writer exists (a thread or the loop).
  bool writing_ ABSL_GUARDED_BY(write_mu_) = false;
  // The writer is the loop, waiting for room.
  bool loop_writes_ ABSL_GUARDED_BY(write_mu_) = false;
  bool closed_ ABSL_GUARDED_BY(write_mu_) = false;  // no more writes
  // A thread uses the socket (SocketInUseLocked): the last one leaving
  // has the loop close it.
  bool defer_close_ ABSL_GUARDED_BY(write_mu_) = false;
  // Shared reading: who reads now. The input state above (input_, extra_,
  // rooms, read_size_) belongs to the one reader.
  bool loop_reading_ ABSL_GUARDED_BY(write_mu_) = false;
  bool in_place_reader_ ABSL_GUARDED_BY(write_mu_) = false;
  // The loop found the socket readable while a thread read in place, and
  // stopped watching: that thread has it watch again when it leaves.
  bool loop_missed_read_ ABSL_GUARDED_BY(write_mu_) = false;
  bool close_when_flushed_ ABSL_GUARDED_BY(write_mu_) = false;
  int fd_ = -1;  // set under write_mu_ before the first writer exists
  IOBuf sending_;            // the writer's bytes; only the writer touches it
  std::atomic<size_t> sending_bytes_{0};
};

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_CONNECTION_H_
