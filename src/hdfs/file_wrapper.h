// Readers of a replica's local block and meta files for short-circuit
// reads. Failures raise std::runtime_error; callers turn them into
// statuses. One reader thread at a time, no lock.
//
// Opening by path refuses symbolic links and anything but a regular file:
// the path comes from a datanode's reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class YhdfsFileWrapper {
 public:
  virtual ~YhdfsFileWrapper() = default;
  // takeOwnership false: the caller's descriptor is duplicated and stays
  // the caller's. True when the file is open.
  virtual bool open(int fd, bool takeOwnership) = 0;
  virtual bool open(const std::string& path) = 0;
  virtual void close() = 0;
  // Resizes buf to size, fills it (copy) and returns its first byte.
  virtual const char* read(std::vector<char>& buf, int32_t size) = 0;
  // Exactly size bytes or "Cannot read file "<path>", End of file.".
  virtual void copy(char* dest, int32_t size) = 0;
  virtual void seek(int64_t offset) = 0;
};

// Through a buffered C file stream.
class YhdfsCFileWrapper : public YhdfsFileWrapper {
 public:
  YhdfsCFileWrapper() = default;
  ~YhdfsCFileWrapper() override;
  YhdfsCFileWrapper(const YhdfsCFileWrapper&) = delete;
  YhdfsCFileWrapper& operator=(const YhdfsCFileWrapper&) = delete;

  bool open(int fd, bool takeOwnership) override;
  bool open(const std::string& path) override;
  void close() override;
  const char* read(std::vector<char>& buf, int32_t size) override;
  void copy(char* dest, int32_t size) override;
  void seek(int64_t offset) override;

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// Through a read-only private mapping of the whole file, advised for
// sequential reading. read hands out pointers into the mapping (valid until
// close); copy reads through the file's descriptor into the caller's
// buffer. read, copy and seek past the end of the mapping raise the same
// end-of-file failure as the buffered reader. A zero-length file cannot be
// mapped: open returns false.
class YhdfsMappedFileWrapper : public YhdfsFileWrapper {
 public:
  YhdfsMappedFileWrapper() = default;
  ~YhdfsMappedFileWrapper() override;
  YhdfsMappedFileWrapper(const YhdfsMappedFileWrapper&) = delete;
  YhdfsMappedFileWrapper& operator=(const YhdfsMappedFileWrapper&) = delete;

  // takeOwnership true: the descriptor is the wrapper's from then on (closed
  // by close, or at once when open fails); false: the wrapper maps and reads
  // through a duplicate, and the caller's descriptor stays the caller's.
  bool open(int fd, bool takeOwnership) override;
  bool open(const std::string& path) override;
  void close() override;
  const char* read(std::vector<char>& buf, int32_t size) override;
  void copy(char* dest, int32_t size) override;
  void seek(int64_t offset) override;

 private:
  // Maps length bytes of fd, which the wrapper then owns.
  bool openInternal(int fd, int64_t length);
  // position_ advanced by size, or the end-of-file failure.
  const char* take(int32_t size);

  const char* begin_ = nullptr;
  const char* position_ = nullptr;
  int fd_ = -1;  // the wrapper's own descriptor of the mapped file
  int64_t fileLength_ = 0;
  std::string fileName_;
};
