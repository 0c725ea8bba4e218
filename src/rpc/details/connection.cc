/*
 * Moves bytes between one non-blocking TCP socket and IOBufs. Output passes from output_ to
 * sending_ and then to sendmsg; whoever sets writing_ under write_mu_ is the single writer and
 * runs KeepWrite, handing the role to the loop when the socket is full. Input goes through
 * PrepareRead, a read, CommitRead and HandleInput, run by the loop or, with shared reading, by one
 * waiting thread at a time. A close ends in DoClose on the loop, which leaves the descriptor open
 * while another thread still uses it. Nothing is read or sent before Start.
 */
#include "rpc/details/connection.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <span>

#include <boost/asio/post.hpp>

#include "common/logging.h"
#include "rpc/details/asio_address.h"
#include "rpc/errno.h"
#include "rpc/flags.h"

namespace yrpc {

namespace {
constexpr size_t kMinReadRoom = 16 * 1024;
constexpr size_t kReadBlock = 64 * 1024;
// The connection whose input this loop thread is handling: its own writes
// are queued and flushed together afterwards.
thread_local const Connection* tls_handling_input = nullptr;
}  // namespace

// Steady clock: a change of the wall clock does not disturb differences between two stamps.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Connection::Connection(boost::asio::io_context& loop, bool shared_read)
    : loop_(loop), socket_(loop), shared_read_(shared_read) {
  last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
}

Connection::~Connection() = default;

void Connection::Start() {
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  auto rep = socket_.remote_endpoint(ec);
  if (!ec) remote_ = FromAsio(rep);
  auto lep = socket_.local_endpoint(ec);
  if (!ec) local_ = FromAsio(lep);
  bool write = false;
  {
    YcomMutexLock l(write_mu_);
    if (closed_) return;
    fd_ = socket_.native_handle();
    connected_ = true;
    // connected_ is set under the same lock, so a concurrent Write either queued its packet before
    // this check, which then sends it, or sees the connection connected and becomes the writer
    // itself.
    if (!output_.empty() && !writing_) write = writing_ = true;
  }
  if (write) KeepWrite();
  DoRead();
}

size_t Connection::unwritten_bytes() {
  YcomMutexLock l(write_mu_);
  // sending_ belongs to the writer, so other threads read its size from sending_bytes_. That is
  // refreshed between rounds and may still count bytes the current SendSome has already sent.
  return output_.size() + sending_bytes_.load(std::memory_order_relaxed);
}

int64_t Connection::UnwrittenLimit() const {
  return max_unwritten_bytes_ > 0 ? max_unwritten_bytes_ : FLAGS_socket_max_unwritten_bytes;
}

bool Connection::overcrowded() {
  return static_cast<int64_t>(unwritten_bytes()) > UnwrittenLimit();
}

int Connection::Write(IOBuf* pkt, bool ignore_overcrowded) {
  int rc = 0;
  bool write = false;
  {
    YcomMutexLock l(write_mu_);
    const size_t queued = output_.size() + sending_bytes_.load(std::memory_order_relaxed);
    // With nothing unwritten a packet of any size is accepted, or one larger than the limit could
    // never be sent. With a limit of 100 and 60 bytes unwritten, a packet of 40 passes (100 is not
    // over) and one of 50 is refused.
    if (closed_) {
      rc = EFAILEDSOCKET;
    } else if (!ignore_overcrowded && queued > 0 &&
               static_cast<int64_t>(queued + pkt->size()) > UnwrittenLimit()) {
      rc = EOVERCROWDED;
    } else {
      output_.append(std::move(*pkt));
      if (connected_ && !writing_ && tls_handling_input != this) write = writing_ = true;
    }
  }
  pkt->clear();  // a refused packet is released outside the lock
  // A reply written while this connection's input is handled: the read has
  // just stamped it, and the flush after the input does again.
  if (tls_handling_input != this) last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  if (write) KeepWrite();
  return rc;
}

int Connection::SendSome() {
  struct iovec vecs[256];
  while (!sending_.empty()) {
    const size_t n = sending_.to_iovecs(vecs, 256);
    struct msghdr msg = {};
    msg.msg_iov = vecs;
    msg.msg_iovlen = n;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    const ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return EAGAIN;
      return errno;
    }
    // After a partial send the unsent tail stays at the front, and the next round builds its
    // pieces from there.
    sending_.pop_front(static_cast<size_t>(w));
  }
  return 0;
}

void Connection::KeepWrite() {
  // sending_ belongs to the writer until writing_ is cleared under the lock;
  // whatever must be dropped is moved out first.
  IOBuf dropped;
  bool close_after = false;
  for (;;) {
    {
      YcomMutexLock l(write_mu_);
      if (closed_) {
        dropped.swap(sending_);
        sending_bytes_.store(0, std::memory_order_relaxed);
        // Cleared before SocketInUseLocked is asked, which would otherwise still count this writer
        // as a user of the socket.
        writing_ = false;
        if (defer_close_ && !SocketInUseLocked()) {
          defer_close_ = false;
          boost::asio::post(loop_, [self = shared_from_this()] {
            boost::system::error_code ec;
            self->socket_.close(ec);
          });
        }
        break;
      }
      // A remainder left by an earlier EAGAIN goes out before newer output is taken, which keeps
      // the bytes in order.
      if (sending_.empty()) {
        if (output_.empty()) {
          sending_bytes_.store(0, std::memory_order_relaxed);
          // output_ is found empty and the role given up under one lock, so a packet queued later
          // finds no writer and starts one.
          writing_ = false;
          close_after = close_when_flushed_;
          break;
        }
        sending_.swap(output_);
      }
      sending_bytes_.store(sending_.size(), std::memory_order_relaxed);
    }
    const int rc = SendSome();
    last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
    if (rc == EAGAIN) {
      YcomMutexLock l(write_mu_);
      sending_bytes_.store(sending_.size(), std::memory_order_relaxed);
      if (!closed_) {
        // writing_ stays set, so no second writer starts while the loop waits. With loop_writes_
        // set the socket no longer counts as in use, and DoClose may drop sending_ itself.
        loop_writes_ = true;
        boost::asio::post(loop_, [self = shared_from_this()] { self->WaitWritable(); });
        return;
      }
      continue;  // closed meanwhile: the next round finishes up
    }
    if (rc != 0) {
      {
        YcomMutexLock l(write_mu_);
        dropped.swap(sending_);
        sending_bytes_.store(0, std::memory_order_relaxed);
        writing_ = false;
      }
      Close(EFAILEDSOCKET);
      return;
    }
  }
  if (close_after) Close(ECLOSE);
}

void Connection::WaitWritable() {
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->OnWritable(ec);
                     });
}

void Connection::OnWritable(const boost::system::error_code& ec) {
  IOBuf dropped;
  {
    YcomMutexLock l(write_mu_);
    // DoClose may have ended the loop's writer role while this wait was pending; sending_ is then
    // no longer this handler's to send.
    if (closed_ || !loop_writes_) return;
    loop_writes_ = false;
    if (ec) {
      dropped.swap(sending_);
      writing_ = false;
    }
  }
  if (ec) {
    DoClose(EFAILEDSOCKET);
    return;
  }
  KeepWrite();
}

size_t Connection::PrepareRead() {
  // The parser's need (the rest of a large packet) or, without one, what the
  // last reads showed the peer sends: big transfers take few large reads.
  size_t want = std::max({ReadHint() > input_.size() ? ReadHint() - input_.size() : 0,
                          read_size_, kReadBlock});
  // Allows kMaxBlockSize for each possible room: input_'s own and the extra ones.
  want = std::min(want, (kExtraRooms + 1) * IOBuf::kMaxBlockSize);
  IOBuf::Room room = input_.reserve(want, kMinReadRoom);
  read_bufs_[0] = boost::asio::buffer(room.data, room.size);
  room_size_[0] = room.size;
  rooms_ = 1;
  size_t offered = room.size;
  // Another room is added only if at least kMinReadRoom is still wanted. With 64 KiB wanted, a
  // first room of 40 KiB leads to a request for 24 KiB more, while one of 50 KiB ends the loop (66
  // > 64).
  while (rooms_ <= kExtraRooms && offered + kMinReadRoom <= want) {
    IOBuf::Room r = extra_[rooms_ - 1].reserve(want - offered);
    read_bufs_[rooms_] = boost::asio::buffer(r.data, r.size);
    room_size_[rooms_] = r.size;
    offered += r.size;
    ++rooms_;
  }
  return offered;
}

// Spreads n over the rooms in the order the read filled them. With two rooms of 64 KiB and 70 KiB
// read, input_ keeps 64 and the first extra block adds 6. Rooms that got nothing are committed
// with 0, so extra_ is empty for the next read.
void Connection::CommitRead(size_t n) {
  size_t left = n;
  size_t offered = 0;
  for (int i = 0; i < rooms_; ++i) {
    const size_t take = std::min(left, room_size_[i]);
    offered += room_size_[i];
    left -= take;
    if (i == 0) {
      input_.commit(take);
    } else {
      extra_[i - 1].commit(take);
      input_.append(std::move(extra_[i - 1]));
      extra_[i - 1].clear();
    }
  }
  rooms_ = 0;
  if (n > 0) {
    // A read that filled 64 KiB makes the next one ask for 128 KiB, up to the cap; a short read
    // resets this to 0, and PrepareRead falls back to the parser's hint or kReadBlock.
    read_size_ = n >= offered ? std::min(offered * 2, (kExtraRooms + 1) * IOBuf::kMaxBlockSize) : 0;
    last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  }
}

void Connection::DoRead() {
  if (reading_ || paused_ || closed()) return;
  reading_ = true;
  if (shared_read_) {
    // Readiness only: whoever reads takes the bytes (OnReadable).
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         self->OnReadable(ec);
                       });
    return;
  }
  PrepareRead();
  // The captured reference keeps the connection, and with it read_bufs_ and the reserved rooms,
  // alive until the read completes.
  auto on_read = [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
    self->OnRead(ec, n);
  };
  if (rooms_ == 1) {
    socket_.async_read_some(read_bufs_[0], std::move(on_read));
  } else {
    socket_.async_read_some(std::span<boost::asio::mutable_buffer>(read_bufs_, rooms_),
                            std::move(on_read));
  }
}

void Connection::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  CommitRead(ec ? 0 : n);
  if (ec || n == 0) {
    DoClose(ec == boost::asio::error::eof ? ECLOSE : EFAILEDSOCKET);
    return;
  }
  ProcessInput();
}

void Connection::OnReadable(const boost::system::error_code& ec) {
  reading_ = false;
  if (closed()) return;
  if (ec) {
    DoClose(EFAILEDSOCKET);
    return;
  }
  {
    YcomMutexLock l(write_mu_);
    if (in_place_reader_) {
      // No new wait is started here, as it could fire again at once while the other thread has not
      // yet taken the bytes.
      loop_missed_read_ = true;
      return;
    }
    loop_reading_ = true;
  }
  const int rc = ReadAndHandle();
  {
    YcomMutexLock l(write_mu_);
    loop_reading_ = false;
  }
  if (rc != 0) {
    DoClose(rc);
    return;
  }
  DoRead();
}

int Connection::ReadAndHandle() {
  for (;;) {
    const size_t offered = PrepareRead();
    struct iovec vecs[kExtraRooms + 1];
    for (int i = 0; i < rooms_; ++i) {
      vecs[i].iov_base = read_bufs_[i].data();
      vecs[i].iov_len = read_bufs_[i].size();
    }
    const ssize_t n = ::readv(fd_, vecs, rooms_);
    if (n < 0) {
      // Saved first, because CommitRead may change errno.
      const int e = errno;
      CommitRead(0);
      if (e == EINTR) continue;
      // The descriptor is non-blocking since Start, so this means the socket is drained, which is
      // success.
      if (e == EAGAIN || e == EWOULDBLOCK) return 0;
      return EFAILEDSOCKET;
    }
    CommitRead(static_cast<size_t>(n));
    if (n == 0) return ECLOSE;
    if (!HandleInput()) return close_error_ != 0 ? close_error_ : EREQUEST;
    // A short read emptied the socket.
    if (static_cast<size_t>(n) < offered) return 0;
  }
}

Connection::InPlace Connection::ReadInPlace(absl::FunctionRef<bool()> stop,
                                            std::chrono::steady_clock::time_point until) {
  using Clock = std::chrono::steady_clock;
  {
    YcomMutexLock l(write_mu_);
    if (!shared_read_ || !connected_ || closed_ || loop_reading_ || in_place_reader_) {
      return InPlace::kUnavailable;
    }
    in_place_reader_ = true;
  }
  InPlace result = InPlace::kStopped;
  int error = 0;
  while (!stop()) {
    error = ReadAndHandle();
    if (error != 0) {
      result = InPlace::kUnavailable;
      break;
    }
    // The input just handled may be what the caller waited for; asking again avoids a needless
    // wait.
    if (stop()) break;
    const Clock::time_point now = Clock::now();
    if (now >= until) {
      result = InPlace::kTimedOut;
      break;
    }
    // At most a second per wait: the state is looked at again.
    const Clock::duration wait = std::min<Clock::duration>(until - now, std::chrono::seconds(1));
    struct pollfd pfd = {fd_, POLLIN, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    // Split into seconds and nanoseconds: 250 ms left gives {0, 250000000}, and 2.5 s left is
    // first cut to {1, 0}.
    struct timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int ready = ::ppoll(&pfd, 1, &ts, nullptr);
    if (ready < 0 && errno != EINTR) {
      error = EFAILEDSOCKET;
      result = InPlace::kUnavailable;
      break;
    }
    // Hang-ups and errors show in the next read.
  }
  bool watch = false;
  bool close_socket = false;
  {
    YcomMutexLock l(write_mu_);
    in_place_reader_ = false;
    // Read under the lock that gives up the reader role: the loop either left its mark before
    // this, or finds no reader and reads itself.
    watch = loop_missed_read_;
    loop_missed_read_ = false;
    if (closed_ && defer_close_ && !SocketInUseLocked()) {
      defer_close_ = false;
      close_socket = true;
    }
  }
  if (error != 0) Close(error);
  if (close_socket) {
    boost::asio::post(loop_, [self = shared_from_this()] {
      boost::system::error_code ec;
      self->socket_.close(ec);
    });
  } else if (watch) {
    // After an error this is harmless: Close has already made closed() true, and DoRead returns at
    // once.
    boost::asio::post(loop_, [self = shared_from_this()] { self->DoRead(); });
  }
  return result;
}

bool Connection::HandleInput() {
  const Connection* outer = tls_handling_input;
  tls_handling_input = this;
  const bool ok = OnInput(&input_);
  tls_handling_input = outer;
  // Runs even when OnInput failed, so replies to earlier packets of the same input get one attempt
  // before the close.
  FlushQueued();
  return ok;
}

void Connection::ProcessInput() {
  if (closed()) return;
  if (!HandleInput()) {
    DoClose(close_error_ != 0 ? close_error_ : EREQUEST);
    return;
  }
  DoRead();
}

void Connection::FlushQueued() {
  {
    YcomMutexLock l(write_mu_);
    // An existing writer needs no help: KeepWrite looks at output_ again before it gives up the
    // role.
    if (closed_ || !connected_ || writing_ || output_.empty()) return;
    writing_ = true;
  }
  KeepWrite();
}

void Connection::ResumeReading() {
  if (!paused_) return;
  paused_ = false;
  // Buffered bytes are parsed before reading more, since the peer may be waiting for the answer to
  // them and send nothing else.
  if (!input_.empty()) {
    ProcessInput();
  } else {
    DoRead();
  }
}

void Connection::CloseWhenFlushed() {
  {
    YcomMutexLock l(write_mu_);
    if (closed_) return;
    if (!connected_ || writing_ || !output_.empty()) {
      close_when_flushed_ = true;
      return;
    }
  }
  Close(ECLOSE);
}

void Connection::Close(int error) {
  close_requested_.store(true, std::memory_order_release);
  // Posted even from the loop itself, so OnClosed never runs inside the caller's frames.
  boost::asio::post(loop_, [self = shared_from_this(), error] { self->DoClose(error); });
}

void Connection::DoClose(int error) {
  IOBuf dropped;
  bool close_now;
  {
    YcomMutexLock l(write_mu_);
    // The first close wins; later ones, whatever their error, end here.
    if (closed_) return;
    closed_ = true;
    dropped.swap(output_);
    // A thread inside KeepWrite still owns sending_ and drops it when it sees closed_. Without
    // such a thread the role ends here, and the loop's unsent bytes are dropped too.
    if (!writing_ || loop_writes_) {
      if (loop_writes_) dropped.append(std::move(sending_));
      writing_ = false;
      loop_writes_ = false;
    }
    // A thread inside sendmsg or reading in place still uses the
    // descriptor: the last one to leave has it closed; shutdown makes that
    // quick.
    close_now = !SocketInUseLocked();
    if (!close_now) defer_close_ = true;
  }
  close_requested_.store(true, std::memory_order_release);
  // Forgotten by its owner before the peer can see the close: a peer that
  // connects again at once must not find this connection still counted.
  OnClosed(error);
  boost::system::error_code ec;
  if (close_now) {
    socket_.close(ec);
  } else {
    // Closing now would free the descriptor number, and another thread's sendmsg or readv could
    // then reach an unrelated socket that was given the same number.
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }
  dropped.clear();
}

}  // namespace yrpc
