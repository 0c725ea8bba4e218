/*
 * Moves bytes over TCP and UNIX-domain stream sockets, with time limits kept in two ways. TCP
 * connects with a non-blocking connect and poll, then starts a thread that runs the io_context.
 * Its timed reads first drain the receive queue on the calling thread; what must wait goes through
 * RunTimed, which posts to the I/O thread and blocks on a future. The domain socket has no thread:
 * its full reads and writes alternate poll with one recv or send and charge the time to a budget.
 * After close, either socket can connect again.
 */
#include "hadoop/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "common/logging.h"
#include "common/str_util.h"
#include "common/timer.h"

namespace {

using boost::asio::ip::tcp;

// fmt must take an int and then a string, in that order. snprintf keeps at most 511 characters and
// the terminator, so a long peer name shortens the message instead of overrunning buf.
std::string Format(const char* fmt, int32_t n, const std::string& peer) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), fmt, n, peer.c_str());
  return buf;
}

std::string SysText(int err) { return std::strerror(err); }

}  // namespace

// Bytes already in the socket's receive queue, taken on the calling thread
// without waiting (at most size): a read that finds data skips the hand-off
// to the I/O thread. Raises eof when the peer has closed.
size_t ReceiveReady(int fd, char* buffer, size_t size) {
  // size must be above 0: a zero-length recv also returns 0, which would be taken for the peer's
  // close. A signal repeats the loop, while an empty queue returns 0 so that the caller can wait
  // in its own way.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) throw boost::system::system_error(boost::asio::error::eof);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw boost::system::system_error(errno, boost::system::system_category());
  }
}

namespace {

// Connects fd (blocking) to endpoint, waiting at most timeoutMs (<= 0: no
// limit); the descriptor is blocking again afterwards.
void ConnectWithin(int fd, const tcp::endpoint& endpoint, int32_t timeoutMs) {
  const auto fail = [](int err) {
    throw boost::system::system_error(err, boost::system::system_category(), "connect");
  };
  // The old flags are kept so that the last step can restore them. Without O_NONBLOCK, connect
  // itself would block and the time limit could not be applied.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(errno);
  int rc = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  int err = rc == 0 ? 0 : errno;
  // After EINTR the connection attempt goes on in the kernel, just as with EINPROGRESS. Both are
  // therefore waited for with poll instead of calling connect a second time.
  if (err == EINPROGRESS || err == EINTR) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // -1 makes poll wait without limit, which is what a timeoutMs of 0 or less asks for; the
      // deadline is then not consulted.
      int wait = -1;
      if (timeoutMs > 0) {
        // Measured anew in each round, so interrupted polls share one limit: with 1000 ms and a
        // signal after 400, the next poll gets no more than 600. The cast drops fractions, so less
        // than 1 ms left counts as timed out, and a negative wait, which would mean no limit,
        // never reaches poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          throw std::runtime_error("Connect to " + endpoint.address().to_string() + ":" +
                                   std::to_string(endpoint.port()) + " timed out after " +
                                   std::to_string(timeoutMs) + " ms");
        }
        wait = static_cast<int>(left.count());
      }
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, wait);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) fail(errno);
      if (rc == 0) continue;  // the deadline check above raises
      // poll also reports a failed connect as an event, so writability alone proves nothing.
      // SO_ERROR holds the outcome and replaces the EINPROGRESS in err: 0 means connected.
      socklen_t len = sizeof(err);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      break;
    }
  }
  if (err != 0) fail(err);
  if (::fcntl(fd, F_SETFL, flags) != 0) fail(errno);
}

}  // namespace

// ---- TCP ----

struct YfsTcpSocketImpl::Impl {
  // Declared first and so destroyed last, because the guard and the socket both refer to this
  // context.
  boost::asio::io_context ctx;
  // Keeps run() from returning while no operation is pending. It is set only after a successful
  // connect, so the I/O methods also use it as their test for being connected.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::shared_ptr<tcp::socket> sock;
  std::thread thread;

  struct Result {
    boost::system::error_code ec;
    size_t n = 0;
  };

  // Runs start(handler) on the I/O thread and waits up to timeoutMs for the
  // handler. On time-out the operation is cancelled and its handler waited
  // for, so nothing touches the caller's buffer afterwards. False: timed out.
  template <typename Start>
  bool RunTimed(Start start, int32_t timeoutMs, Result* out) {
    // Without the I/O thread (never connected) nothing would run the
    // operation.
    if (!guard) throw std::runtime_error("Socket is not connected");
    // Shared because the callers' start functions pass the handler on by copy, and a std::promise
    // can only be moved. The last copy of the handler frees it.
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> f = done->get_future();
    boost::asio::post(ctx, [this, start, done] {
      start([done](const boost::system::error_code& ec, size_t n) { done->set_value(Result{ec, n}); });
    });
    // A negative time-out counts as 0 here, not as no limit: the operation is started, and
    // cancelled unless it has already finished.
    const auto wait = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    if (f.wait_for(wait) == std::future_status::ready) {
      *out = f.get();
      return true;
    }
    // cancel runs on the I/O thread, which alone works on the socket during a timed operation. It
    // is posted after the start and one thread runs the queue in order, so the operation has begun
    // by the time it is cancelled. s keeps the socket alive until then.
    boost::asio::post(ctx, [s = sock] {
      boost::system::error_code ignored;
      s->cancel(ignored);
    });
    // Waits for the handler (the operation ends at once once cancelled).
    *out = f.get();
    return false;
  }
};

YfsTcpSocketImpl::YfsTcpSocketImpl() : impl_(std::make_unique<Impl>()) {}

// Needed before the members go: destroying a std::thread that is still joinable ends the process.
YfsTcpSocketImpl::~YfsTcpSocketImpl() { close(); }

void YfsTcpSocketImpl::connect(const std::string& host, int32_t port) { connect(host, port, 0); }

void YfsTcpSocketImpl::connect(const std::string& host, int32_t port, int32_t timeoutMs) {
  // A failed connect leaves sock set, so close() must come before another attempt.
  assert(impl_->sock == nullptr);
  boost::system::error_code ec;
  // Only parses a numeric address; a host name ends in the error below, before a socket has been
  // stored.
  const boost::asio::ip::address addr = boost::asio::ip::make_address(host, ec);
  if (ec) throw boost::system::system_error(ec);
  const tcp::endpoint endpoint(addr, static_cast<unsigned short>(port));
  auto sock = std::make_shared<tcp::socket>(impl_->ctx);
  impl_->sock = sock;  // open but unconnected after a failed connect
  sock->open(endpoint.protocol(), ec);
  if (ec) throw boost::system::system_error(ec);
  ConnectWithin(sock->native_handle(), endpoint, timeoutMs);
  // The guard must exist before the thread calls run(), which would otherwise find no work and
  // return at once.
  impl_->guard.emplace(impl_->ctx.get_executor());
  // The thread holds a plain pointer to the context. That is valid because close() joins the
  // thread before impl_ can be destroyed.
  impl_->thread = std::thread([ctx = &impl_->ctx] {
    pthread_setname_np(pthread_self(), "yfs-tcp-io");
    ctx->run();
    VLOG(99) << "========= client ios thread finished";
  });
}

void YfsTcpSocketImpl::setKeepAlive(bool on) {
  assert(impl_->sock != nullptr);
  impl_->sock->set_option(boost::asio::socket_base::keep_alive(on));
}

// Without a socket the answer is false; a failing get_option throws.
bool YfsTcpSocketImpl::getTcpNoDelay() const {
  if (impl_->sock == nullptr) return false;
  tcp::no_delay opt;
  impl_->sock->get_option(opt);
  return opt.value();
}

int32_t YfsTcpSocketImpl::read(char* buffer, int32_t size, int32_t timeoutMs) {
  assert(buffer != nullptr && size > 0 && !isClosed());
  if (timeoutMs == 0) {
    // isClosed() is false after a failed connect, since the socket is open though unconnected.
    // This check catches that case.
    if (!impl_->guard) throw std::runtime_error("Socket is not connected");
    boost::system::error_code ec;
    // Blocks the calling thread without a limit and does not involve the I/O thread.
    const size_t n = impl_->sock->receive(boost::asio::buffer(buffer, static_cast<size_t>(size)), 0, ec);
    if (ec == boost::asio::error::eof) throw std::runtime_error("Read socket EOF " + toString());
    if (ec) throw boost::system::system_error(ec);
    return static_cast<int32_t>(n);
  }
  if (!impl_->guard) throw std::runtime_error("Socket is not connected");
  // Returns whatever is queued, even if less than size. With 3 bytes waiting and size 10 the
  // result is 3, and the time-out plays no part.
  const size_t ready = ReceiveReady(impl_->sock->native_handle(), buffer, static_cast<size_t>(size));
  if (ready > 0) return static_cast<int32_t>(ready);
  Impl::Result r;
  // A copy of the shared pointer, so the posted operation owns the socket for as long as it needs
  // it.
  auto s = impl_->sock;
  const bool inTime = impl_->RunTimed(
      [s, buffer, size](auto handler) {
        s->async_read_some(boost::asio::buffer(buffer, static_cast<size_t>(size)), handler);
      },
      timeoutMs, &r);
  if (!inTime) throw std::runtime_error(Format("Read %d bytes timeout to %s", size, toString()));
  if (r.ec) throw boost::system::system_error(r.ec);
  return static_cast<int32_t>(r.n);
}

void YfsTcpSocketImpl::readFully(char* buffer, int32_t size, int32_t timeoutMs) {
  assert(buffer != nullptr && size > 0 && !isClosed());
  VLOG(99) << "YfsTcpSocketImpl::readFully size " << size << " timeout " << timeoutMs;
  if (!impl_->guard) throw std::runtime_error("Socket is not connected");
  // What has arrived already, then the rest on the I/O thread.
  size_t done = 0;
  // n starts at 1 just to enter the loop, which ends when the buffer is full or the queue is
  // empty. With size 10 and 6 bytes queued, the first call gives 6 and the second 0, so done is 6
  // and the I/O thread reads the other 4 to buffer + 6.
  for (size_t n = 1; done < static_cast<size_t>(size) && n > 0; done += n) {
    n = ReceiveReady(impl_->sock->native_handle(), buffer + done, static_cast<size_t>(size) - done);
  }
  if (done == static_cast<size_t>(size)) return;
  // size is about to shrink to the missing part; the time-out message should still name the length
  // the caller asked for.
  const int32_t want = size;
  buffer += done;
  size -= static_cast<int32_t>(done);
  Impl::Result r;
  auto s = impl_->sock;
  const bool inTime = impl_->RunTimed(
      [s, buffer, size](auto handler) {
        boost::asio::async_read(*s, boost::asio::buffer(buffer, static_cast<size_t>(size)), handler);
      },
      timeoutMs, &r);
  if (!inTime) throw std::runtime_error(Format("Read %d bytes timeout to %s", want, toString()));
  if (r.ec) throw boost::system::system_error(r.ec);
  VLOG(99) << "YfsTcpSocketImpl::readFully done, length " << r.n;
}

int32_t YfsTcpSocketImpl::write(const char* buffer, int32_t size) {
  assert(buffer != nullptr && size > 0 && !isClosed());
  if (!impl_->guard) throw std::runtime_error("Socket is not connected");
  // Runs on the calling thread without a time limit. It repeats partial sends until all bytes are
  // out and throws on an error, so returning size is exact.
  boost::asio::write(*impl_->sock, boost::asio::buffer(buffer, static_cast<size_t>(size)));
  return size;
}

void YfsTcpSocketImpl::writeFully(const char* buffer, int32_t size, int32_t timeoutMs) {
  assert(buffer != nullptr && size > 0 && !isClosed());
  VLOG(99) << "=========YfsTcpSocketImpl: writeFully to sock " << nativeHandle() << " buf "
           << static_cast<const void*>(buffer) << " size " << size;
  Impl::Result r;
  auto s = impl_->sock;
  // async_write completes once all bytes are sent or an error occurs. After a time-out a part of
  // the data may already have gone out, so the same buffer cannot simply be sent again.
  const bool inTime = impl_->RunTimed(
      [s, buffer, size](auto handler) {
        boost::asio::async_write(*s, boost::asio::buffer(buffer, static_cast<size_t>(size)), handler);
      },
      timeoutMs, &r);
  if (!inTime) throw std::runtime_error(Format("Write %d bytes timeout to %s", size, toString()));
  if (r.ec) throw boost::system::system_error(r.ec);
  VLOG(99) << "=========YfsTcpSocketImpl: writeFully complete";
}

void YfsTcpSocketImpl::close() {
  if (impl_->sock == nullptr) return;
  // The order matters: dropping the guard lets run() return, join then waits for the thread, and
  // only after that is the socket closed, with no other thread using it.
  impl_->guard.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
  boost::system::error_code ignored;
  impl_->sock->close(ignored);
  impl_->sock.reset();
  // Once run() has ended for lack of work the context counts as stopped; without restart() a later
  // connect would start a thread that returns at once.
  impl_->ctx.restart();
}

bool YfsTcpSocketImpl::isClosed() const { return impl_->sock == nullptr || !impl_->sock->is_open(); }

std::string YfsTcpSocketImpl::toString() const {
  if (isClosed()) return "Socket[unconnected]";
  return "Socket[addr=" + localAddr_ + "]";
}

int32_t YfsTcpSocketImpl::nativeHandle() const {
  return impl_->sock == nullptr ? -1 : static_cast<int32_t>(impl_->sock->native_handle());
}

// ---- UNIX domain ----

YfsDomainSocketImpl::~YfsDomainSocketImpl() { close(); }

// Sending to a peer that has closed would otherwise raise SIGPIPE, which by default ends the
// process. path_ must be set beforehand because the message names it.
void YfsDomainSocketImpl::disableSigPipe() {
#ifdef SO_NOSIGPIPE
  int one = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one)) != 0) {
    throw std::runtime_error("Set socket flag failed for remote node " + path_ + ": " + SysText(errno));
  }
#endif
  // Elsewhere every send passes MSG_NOSIGNAL.
}

void YfsDomainSocketImpl::connect(const std::string& path, int32_t port) {
  (void)port;
  assert(fd_ == -1);
  path_ = path;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    // Saved first, as building the message may change errno.
    const int e = errno;
    fd_ = -1;
    throw std::runtime_error("Create socket failed when connect to " + path + ": " + SysText(e));
  }
  try {
    disableSigPipe();
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The limit also leaves room after the path for the zero bytes from memset, which terminate
    // it.
    if (path.size() > sizeof(addr.sun_path) - 5) {  // 103 bytes at most
      throw std::runtime_error("error computing UNIX domain socket path: " + path);
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Counts the bytes before sun_path and the path itself, without the terminator.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    int rc;
    do {
      rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      throw std::runtime_error("Connect to \"" + path + ":\" failed: " + SysText(errno));
    }
  } catch (...) {
    // Resets fd_ to -1, so after a failure the object is closed again and connect may be retried.
    close();
    throw;
  }
}

int32_t YfsDomainSocketImpl::read(char* buffer, int32_t size, int32_t timeoutMs) {
  (void)timeoutMs;
  assert(buffer != nullptr && size > 0 && fd_ != -1);
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  // size is above 0, so a recv of 0 can only mean that the peer has ended the stream.
  if (n == 0) throw std::runtime_error(Format("Read %d bytes failed from %s: End of the stream", size, path_));
  if (n < 0) {
    throw std::runtime_error(Format("Read %d bytes failed from %s: ", size, path_) + SysText(errno));
  }
  return static_cast<int32_t>(n);
}

// One send, which may take fewer than size bytes; the count is returned and writeFully loops on
// it.
int32_t YfsDomainSocketImpl::write(const char* buffer, int32_t size) {
  assert(buffer != nullptr && size > 0 && fd_ != -1);
  ssize_t n;
  do {
    n = ::send(fd_, buffer, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    throw std::runtime_error(Format("Write %d bytes failed to %s: ", size, path_) + SysText(errno));
  }
  return static_cast<int32_t>(n);
}

bool YfsDomainSocketImpl::poll(bool readable, bool writable, int32_t timeoutMs) {
  // The system's poll ignores negative descriptors and would just wait out the time, so a closed
  // socket is refused here.
  if (fd_ == -1) throw std::runtime_error("Poll failed for remote node " + path_ + ": " + SysText(EBADF));
  struct pollfd p;
  p.fd = fd_;
  p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  p.revents = 0;
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) throw std::runtime_error("Poll failed for remote node " + path_ + ": " + SysText(errno));
  // An error or hang-up also counts as an event, even if not asked for. The read or write that
  // follows then reports the failure.
  return rc > 0;
}

void YfsDomainSocketImpl::readFully(char* buffer, int32_t size, int32_t timeoutMs) {
  assert(buffer != nullptr && size > 0 && fd_ != -1);
  int32_t remaining = size;
  // With 50 ms for 100 bytes, if 60 arrive after 20 ms, the next round has 30 ms left and reads 40
  // bytes to buffer + 60. A time-out of 0 leaves the budget at 0 and allows one round; a negative
  // one stays negative, which poll takes as no limit.
  int64_t budget = timeoutMs;
  while (remaining > 0) {
    CommonTimer timer;
    if (poll(true, false, static_cast<int32_t>(budget))) {
      remaining -= read(buffer + (size - remaining), remaining, timeoutMs);
    }
    if (timeoutMs > 0) budget -= timer.elapsedMilli();
    if (remaining > 0 && timeoutMs >= 0 && budget <= 0) {
      // Bytes read before the time-out have left the socket and the exception does not tell how
      // many, so the caller has lost its place in the stream.
      throw std::runtime_error(Format("Read %d bytes timeout from %s", size, path_));
    }
  }
}

void YfsDomainSocketImpl::writeFully(const char* buffer, int32_t size, int32_t timeoutMs) {
  assert(buffer != nullptr && size > 0 && fd_ != -1);
  int32_t remaining = size;
  // The same budget scheme as in readFully, here with the count from write moving the position
  // forward.
  int64_t budget = timeoutMs;
  while (remaining > 0) {
    CommonTimer timer;
    if (poll(false, true, static_cast<int32_t>(budget))) {
      remaining -= write(buffer + (size - remaining), remaining);
    }
    if (timeoutMs > 0) budget -= timer.elapsedMilli();
    if (remaining > 0 && timeoutMs >= 0 && budget <= 0) {
      throw std::runtime_error(Format("Write %d bytes timeout to %s", size, path_));
    }
  }
}

int32_t YfsDomainSocketImpl::receiveFileDescriptors(int32_t fds[], size_t count, char* buffer,
                                                   int32_t size) {
  assert(fd_ != -1 && count > 0 && buffer != nullptr && size > 0);
  struct iovec iov;
  iov.iov_base = buffer;
  iov.iov_len = static_cast<size_t>(size);
  const size_t dataLen = sizeof(int) * count;
  std::vector<char> control(CMSG_SPACE(dataLen), 0);
  struct msghdr msg;
  std::memset(&msg, 0, sizeof(msg));
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  // CMSG_LEN leaves out the padding that CMSG_SPACE adds. On 64-bit Linux one descriptor needs 20
  // bytes but takes up 24, and the 4 spare bytes could hold a second one that nobody asked for.
  msg.msg_controllen = CMSG_LEN(dataLen);
  ssize_t n;
  do {
    // Sets close-on-exec as the descriptors arrive, leaving no moment in which another thread's
    // fork and exec could inherit them.
    n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    throw std::runtime_error("Read file descriptors failed from " + path_ + ": " + SysText(errno));
  }
  // Whatever arrived, so that a failure can close it.
  std::vector<int> got;
  // MSG_CTRUNC means that control data did not fit and descriptors were dropped. The verdict is
  // only noted here, as those that did arrive must first be collected.
  bool wellFormed = (msg.msg_flags & MSG_CTRUNC) == 0;
  int messages = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    ++messages;
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // The payload is the length without the header: on 64-bit Linux two descriptors give (24 -
      // 16) / 4 = 2.
      const size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const auto* p = reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
      for (size_t i = 0; i < k; ++i) {
        int v;
        std::memcpy(&v, p + i * sizeof(int), sizeof(int));
        got.push_back(v);
      }
      if (c->cmsg_len != CMSG_LEN(dataLen)) wellFormed = false;
    } else {
      wellFormed = false;
    }
  }
  auto closeAll = [&got] {
    for (int f : got) ::close(f);
  };
  // No data is the end of the stream only if no descriptor came either; otherwise the check below
  // decides and closes what arrived.
  if (n == 0 && got.empty()) {
    throw std::runtime_error("Read file descriptors failed from " + path_ + ": End of the stream");
  }
  if (!wellFormed || messages != 1 || got.size() != count) {
    closeAll();
    throw std::runtime_error("Read file descriptors failed from " + path_ + ".");
  }
  // Filled in after all checks, so fds is untouched on failure. From here on the caller owns the
  // descriptors and must close them.
  for (size_t i = 0; i < count; ++i) fds[i] = got[i];
  return static_cast<int32_t>(n);
}

// shutdown ends the connection even if another process holds a copy of the descriptor. With fd_ at
// -1, a second call, such as the destructor's, does nothing.
void YfsDomainSocketImpl::close() {
  if (fd_ == -1) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

std::string YfsDomainSocketImpl::toString() const {
  if (fd_ == -1) return "DomainSocket[unconnected]";
  return "DomainSocket[addr=" + path_ + "]";
}
