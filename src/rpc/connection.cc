/*
 * Drives one non-blocking TCP connection on an Asio loop. Write queues bytes in output_ under
 * write_mu_ and tries to send them on the caller's thread; what the socket won't take is left to
 * WaitWritable and OnWritable on the loop. Reading is a cycle on the loop: DoRead, OnRead, then
 * ProcessInput, which hands input_ to OnInput and reads again until the connection pauses or
 * closes. Each way of closing ends in DoClose, whose closed_ check lets OnClosed run once. Packets
 * written before Start wait in output_.
 */
#include "rpc/connection.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>

#include <boost/asio/post.hpp>

#include "common/logging.h"
#include "rpc/errno.h"
#include "rpc/flags.h"

namespace yrpc {

namespace {
constexpr size_t kMinReadRoom = 16 * 1024;
constexpr size_t kReadBlock = 64 * 1024;
}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Connection::Connection(boost::asio::io_context& loop) : loop_(loop), socket_(loop) {
  last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
}

Connection::~Connection() = default;

void Connection::Start() {
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  auto rep = socket_.remote_endpoint(ec);
  if (!ec) remote_ = EndPoint{rep.address(), rep.port()};
  auto lep = socket_.local_endpoint(ec);
  if (!ec) local_ = EndPoint{lep.address(), lep.port()};
  started_ = true;
  {
    // Setting connected_ and flushing under one lock leaves no gap: a concurrent Write either
    // queues before this flush or sends by itself after it.
    std::lock_guard<std::mutex> l(write_mu_);
    if (closed_) return;
    fd_ = socket_.native_handle();
    connected_ = true;
    if (!output_.empty()) {
      int rc = FlushLocked();
      if (rc == EAGAIN) {
        writing_ = true;
        WaitWritable();  // on the loop already
      } else if (rc != 0) {
        close_requested_.store(true);
        // Posted, not called: DoClose takes write_mu_, which is held here.
        boost::asio::post(loop_, [self = shared_from_this()] { self->DoClose(EFAILEDSOCKET); });
      }
    }
  }
  DoRead();
}

size_t Connection::unwritten_bytes() {
  std::lock_guard<std::mutex> l(write_mu_);
  return output_.size();
}

// A return of 0 means the packet was queued or handed to the kernel, not that the peer got it. pkt
// is empty afterwards whatever the result.
int Connection::Write(IOBuf* pkt) {
  int rc = 0;
  bool wait = false;
  {
    std::lock_guard<std::mutex> l(write_mu_);
    if (closed_) {
      rc = EFAILEDSOCKET;
    } else if (!output_.empty() &&
               static_cast<int64_t>(output_.size() + pkt->size()) > FLAGS_socket_max_unwritten_bytes) {
      // The limit counts only when bytes are already waiting, so one packet above it still passes
      // on an empty queue. With a limit of 100, 80 queued and 30 new are refused (110), while 500
      // on an empty queue are taken.
      rc = EOVERCROWDED;
    } else {
      output_.append(std::move(*pkt));
      // While writing_ is set a wait is pending and OnWritable will send the queue, so appending
      // is enough.
      if (connected_ && !writing_) {
        const int wr = FlushLocked();
        if (wr == EAGAIN) {
          writing_ = true;
          wait = true;
        } else if (wr != 0) {
          rc = EFAILEDSOCKET;
        }
      }
    }
  }
  pkt->clear();  // a refused packet is released outside the lock
  if (wait) {
    // The wait is started on the loop because the Asio socket must not be used from several
    // threads at once.
    boost::asio::post(loop_, [self = shared_from_this()] { self->WaitWritable(); });
  }
  if (rc == EFAILEDSOCKET) Close(EFAILEDSOCKET);
  last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  return rc;
}

// Call with write_mu_ held. Returns 0 once output_ is empty, EAGAIN when the socket is full with
// the rest still queued, or the errno of a failed send.
int Connection::FlushLocked() {
  struct iovec vecs[256];
  while (!output_.empty()) {
    const size_t n = output_.to_iovecs(vecs, 256);
    struct msghdr msg = {};
    msg.msg_iov = vecs;
    msg.msg_iovlen = n;
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    const ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return EAGAIN;
      return errno;
    }
    output_.pop_front(static_cast<size_t>(w));
  }
  return 0;
}

void Connection::WaitWritable() {
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       self->OnWritable(ec);
                     });
}

void Connection::OnWritable(const boost::system::error_code& ec) {
  int rc = 0;
  {
    std::lock_guard<std::mutex> l(write_mu_);
    if (closed_) return;
    if (ec) {
      rc = EFAILEDSOCKET;
    } else {
      rc = FlushLocked();
      // On EAGAIN writing_ stays true, so Write keeps queuing until the wait started again below
      // completes.
      if (rc == 0) writing_ = false;
    }
  }
  last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  if (rc == EAGAIN) {
    WaitWritable();
  } else if (rc != 0) {
    DoClose(EFAILEDSOCKET);
  }
}

void Connection::DoRead() {
  // One read at a time: the pending read owns the room reserved in input_.
  if (reading_ || paused_ || closed()) return;
  reading_ = true;
  size_t hint = std::max(ReadHint(), kReadBlock);
  IOBuf::Room room = input_.reserve(hint, kMinReadRoom);
  socket_.async_read_some(boost::asio::buffer(room.data, room.size),
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                            self->OnRead(ec, n);
                          });
}

void Connection::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  input_.commit(ec ? 0 : n);
  if (ec || n == 0) {
    DoClose(ec == boost::asio::error::eof ? ECLOSE : EFAILEDSOCKET);
    return;
  }
  last_active_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  ProcessInput();
}

void Connection::ProcessInput() {
  if (closed()) return;
  if (!OnInput(&input_)) {
    // OnInput may leave its own reason in close_error_; without one the input counts as a bad
    // request.
    DoClose(close_error_ != 0 ? close_error_ : EREQUEST);
    return;
  }
  DoRead();
}

void Connection::ResumeReading() {
  if (!paused_) return;
  paused_ = false;
  // Bytes that arrived before the pause go first; the peer may send nothing more until they are
  // answered, so waiting for a read could stall.
  if (!input_.empty()) {
    ProcessInput();
  } else {
    DoRead();
  }
}

void Connection::Close(int error) {
  close_requested_.store(true, std::memory_order_release);
  boost::asio::post(loop_, [self = shared_from_this(), error] { self->DoClose(error); });
}

// closed_ is set under write_mu_ before the socket closes, so no Write can send on a descriptor
// that the system may already have reused. Unsent data is swapped out and released outside the
// lock.
void Connection::DoClose(int error) {
  IOBuf dropped;
  {
    std::lock_guard<std::mutex> l(write_mu_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(output_);
  }
  close_requested_.store(true, std::memory_order_release);
  boost::system::error_code ec;
  socket_.close(ec);
  dropped.clear();
  OnClosed(error);
}

}  // namespace yrpc
