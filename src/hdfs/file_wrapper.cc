/*
 * Reads a local file either through a buffered C stream or through a memory mapping. Each open
 * first closes what was held and then takes, duplicates or opens a descriptor; the path forms
 * share a helper that accepts regular files only. In the mapped reader, read and copy both advance
 * one position through take, so they can be mixed, and the descriptor stays open beside the
 * mapping because copy reads from it.
 */
#include "hdfs/file_wrapper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void EndOfFile(const std::string& path) {
  throw std::runtime_error("Cannot read file \"" + path + "\", End of file.");
}

// A regular file opened for reading without following a final symbolic
// link; -1 otherwise.
int OpenRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // The type is checked on the open descriptor, not on the path, so the file checked is the file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Duplicate(int fd) {
  // The duplicate shares its file offset with the original, so reading or seeking through one also
  // moves the other.
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) throw std::runtime_error(std::string("Cannot duplicate file descriptor: ") + std::strerror(errno));
  return d;
}

}  // namespace

YhdfsCFileWrapper::~YhdfsCFileWrapper() { close(); }

bool YhdfsCFileWrapper::open(int fd, bool takeOwnership) {
  close();
  path_.clear();
  const int use = takeOwnership ? fd : Duplicate(fd);
  file_ = ::fdopen(use, "rb");
  if (file_ == nullptr && !takeOwnership) ::close(use);
  return file_ != nullptr;
}

bool YhdfsCFileWrapper::open(const std::string& path) {
  close();
  path_ = path;
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) ::close(fd);
  return file_ != nullptr;
}

void YhdfsCFileWrapper::close() {
  if (file_ != nullptr) {
    ::fclose(file_);
    file_ = nullptr;
  }
}

const char* YhdfsCFileWrapper::read(std::vector<char>& buf, int32_t size) {
  buf.resize(size > 0 ? static_cast<size_t>(size) : 0);
  copy(buf.data(), size);
  return buf.data();
}

void YhdfsCFileWrapper::copy(char* dest, int32_t size) {
  size_t done = 0;
  const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  while (done < want) {
    // fread may deliver less than asked, so the loop goes on until want is met. A closed stream
    // gives n = 0, so a non-empty request ends in the end-of-file failure.
    const size_t n = file_ != nullptr ? ::fread(dest + done, 1, want - done, file_) : 0;
    if (n == 0) EndOfFile(path_);
    done += n;
  }
}

void YhdfsCFileWrapper::seek(int64_t offset) {
  if (file_ == nullptr || ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    // errno says something only after fseeko has run, so a closed stream is reported as EBADF.
    throw std::runtime_error("Cannot lseek file: " + path_ + ", " +
                             std::strerror(file_ == nullptr ? EBADF : errno));
  }
}

YhdfsMappedFileWrapper::~YhdfsMappedFileWrapper() { close(); }

bool YhdfsMappedFileWrapper::openInternal(int fd, int64_t length) {
  // Stored before mapping, so that close() can release the descriptor when a later step fails.
  fd_ = fd;
  fileLength_ = length;
  int flags = MAP_PRIVATE;
#ifdef MAP_NOCACHE
  flags |= MAP_NOCACHE;
#endif
  // mmap rejects a zero length, so an empty file goes straight to the failure branch.
  void* p = length > 0 ? ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, flags, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    begin_ = position_ = nullptr;
    close();
    return false;
  }
  begin_ = position_ = static_cast<const char*>(p);
  if (::posix_madvise(p, static_cast<size_t>(length), POSIX_MADV_SEQUENTIAL) != 0) {
    close();
    return false;
  }
  return true;
}

bool YhdfsMappedFileWrapper::open(int fd, bool takeOwnership) {
  close();
  // Seeking to the end yields the length, and seeking back restores offset 0. Pipes and sockets
  // fail here and are refused.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  const bool seekable = end >= 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  struct stat st{};
  const int own = seekable && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                      ? (takeOwnership ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 0))
                      : -1;
  if (own < 0) {
    if (takeOwnership) ::close(fd);
    return false;
  }
  // From here own is the wrapper's: kept when mapped, closed when not.
  if (!openInternal(own, end)) return false;
  fileName_ = "FileDescriptor " + std::to_string(fd);
  return true;
}

bool YhdfsMappedFileWrapper::open(const std::string& path) {
  close();
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if (!openInternal(fd, static_cast<int64_t>(st.st_size))) return false;
  fileName_ = path;
  return true;
}

void YhdfsMappedFileWrapper::close() {
  // munmap needs the length that was mapped, so fileLength_ is cleared only afterwards.
  if (begin_ != nullptr) ::munmap(const_cast<char*>(begin_), static_cast<size_t>(fileLength_));
  begin_ = position_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileLength_ = 0;
  fileName_.clear();
}

// With 10 bytes mapped and 8 taken, a request for 3 moves position_ to 10 and throws; later
// non-empty requests then fail too, until a seek.
const char* YhdfsMappedFileWrapper::take(int32_t size) {
  const int64_t want = size > 0 ? size : 0;
  if (begin_ == nullptr) {
    if (want == 0) return nullptr;
    EndOfFile(fileName_);
  }
  if (fileLength_ - (position_ - begin_) < want) {
    position_ = begin_ + fileLength_;
    EndOfFile(fileName_);
  }
  const char* at = position_;
  position_ += want;
  return at;
}

const char* YhdfsMappedFileWrapper::read(std::vector<char>&, int32_t size) { return take(size); }

void YhdfsMappedFileWrapper::copy(char* dest, int32_t size) {
  // The range is checked and the position advanced before a byte is copied, so a failure below
  // leaves the position after the requested bytes.
  const char* at = take(size);
  // pread copies from the page cache without faulting in the mapping's
  // pages, which a first pass through a fresh mapping pays for every 64 KiB;
  // a file cut short since it was mapped fails instead of raising SIGBUS.
  auto offset = static_cast<off_t>(at - begin_);
  size_t done = 0;
  const size_t want = size > 0 ? static_cast<size_t>(size) : 0;
  while (done < want) {
    const ssize_t n = ::pread(fd_, dest + done, want - done, offset);
    // A signal interrupted pread before it copied anything, so the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Cannot read file \"" + fileName_ + "\": " + std::strerror(errno));
    if (n == 0) EndOfFile(fileName_);
    done += static_cast<size_t>(n);
    offset += n;
  }
}

void YhdfsMappedFileWrapper::seek(int64_t offset) {
  // An offset equal to fileLength_ is allowed: it is the end of the file, where only empty reads
  // succeed.
  if (begin_ == nullptr || offset < 0 || offset > fileLength_) {
    throw std::runtime_error("Cannot lseek file: " + fileName_ + ", offset " + std::to_string(offset) +
                             " is outside the file of " + std::to_string(fileLength_) + " bytes");
  }
  position_ = begin_ + offset;
}
