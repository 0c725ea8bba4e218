// Connections to DataNodes outside the RPC layer: YfsSocket, with a TCP
// implementation (Boost.Asio, one private I/O context and thread per
// connected socket) and a UNIX-domain one that also receives file
// descriptors. Every failure is thrown as a std::runtime_error (or a
// boost::system::system_error, which is one); the peer streams turn them
// into statuses. One caller thread at a time per socket.

#ifndef YELVO_HADOOP_SOCKET_H_
#define YELVO_HADOOP_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

class YfsSocket {
 public:
  virtual ~YfsSocket() = default;
  virtual void connect(const std::string& host, int32_t port) {
    (void)host;
    (void)port;
  }
  virtual void setKeepAlive(bool on) { (void)on; }
  // At most size bytes (at least 1).
  virtual int32_t read(char* buffer, int32_t size, int32_t timeoutMs) = 0;
  // Exactly size bytes.
  virtual void readFully(char* buffer, int32_t size, int32_t timeoutMs) = 0;
  virtual int32_t write(const char* buffer, int32_t size) = 0;
  virtual void writeFully(const char* buffer, int32_t size, int32_t timeoutMs) = 0;
  virtual void close() = 0;
  virtual bool isClosed() const = 0;
  virtual bool getTcpNoDelay() const = 0;
  virtual std::string getRemoteSocketAddress() const = 0;
  virtual std::string getLocalAddressString() const = 0;
  virtual std::string toString() const = 0;
  virtual int32_t nativeHandle() const = 0;
};

using YfsSocketPtr = std::shared_ptr<YfsSocket>;

// TCP to a numeric IPv4 or IPv6 address (no name resolution). A timed
// operation that runs out of time is cancelled before it raises, so the
// caller's buffer is never touched after the call returned.
class YfsTcpSocketImpl : public YfsSocket {
 public:
  YfsTcpSocketImpl();
  ~YfsTcpSocketImpl() override;
  YfsTcpSocketImpl(const YfsTcpSocketImpl&) = delete;
  YfsTcpSocketImpl& operator=(const YfsTcpSocketImpl&) = delete;

  // Waits for the connection without a limit.
  void connect(const std::string& host, int32_t port) override;
  // Waits at most timeoutMs (<= 0: no limit); a peer that never answers
  // raises "Connect to <host>:<port> timed out after <n> ms".
  void connect(const std::string& host, int32_t port, int32_t timeoutMs);
  void setKeepAlive(bool on) override;
  // Time-out 0: one blocking receive.
  int32_t read(char* buffer, int32_t size, int32_t timeoutMs) override;
  void readFully(char* buffer, int32_t size, int32_t timeoutMs) override;
  int32_t write(const char* buffer, int32_t size) override;
  void writeFully(const char* buffer, int32_t size, int32_t timeoutMs) override;
  void close() override;
  bool isClosed() const override;
  bool getTcpNoDelay() const override;
  std::string getRemoteSocketAddress() const override { return remoteAddr_; }
  std::string getLocalAddressString() const override { return localAddr_; }
  std::string toString() const override;
  int32_t nativeHandle() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string remoteAddr_;
  std::string localAddr_;
};

class YfsDomainSocketImpl : public YfsSocket {
 public:
  YfsDomainSocketImpl() = default;
  ~YfsDomainSocketImpl() override;
  YfsDomainSocketImpl(const YfsDomainSocketImpl&) = delete;
  YfsDomainSocketImpl& operator=(const YfsDomainSocketImpl&) = delete;

  // port is not used.
  void connect(const std::string& path, int32_t port) override;
  void setKeepAlive(bool) override {}
  // The time-out is not used: one blocking receive.
  int32_t read(char* buffer, int32_t size, int32_t timeoutMs) override;
  // Time-out < 0: no limit; 0: only what is ready now.
  void readFully(char* buffer, int32_t size, int32_t timeoutMs) override;
  int32_t write(const char* buffer, int32_t size) override;
  void writeFully(const char* buffer, int32_t size, int32_t timeoutMs) override;
  void close() override;
  bool isClosed() const override { return fd_ == -1; }
  bool getTcpNoDelay() const override { return false; }
  std::string getRemoteSocketAddress() const override { return std::string(); }
  std::string getLocalAddressString() const override { return std::string(); }
  std::string toString() const override;
  int32_t nativeHandle() const override { return 0; }

  // Waits up to timeoutMs (< 0: no limit) for readability and/or
  // writability; whether it came.
  bool poll(bool readable, bool writable, int32_t timeoutMs);
  // Receives data into buffer together with exactly count descriptors (in
  // the order sent) in fds; returns the data bytes received. On failure no
  // descriptor that arrived stays open.
  int32_t receiveFileDescriptors(int32_t fds[], size_t count, char* buffer, int32_t size);
  void disableSigPipe();

 private:
  int fd_ = -1;
  std::string path_;
};

#endif  // YELVO_HADOOP_SOCKET_H_
