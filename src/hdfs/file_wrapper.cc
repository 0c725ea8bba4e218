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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Duplicate(int fd) {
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
    const size_t n = file_ != nullptr ? ::fread(dest + done, 1, want - done, file_) : 0;
    if (n == 0) EndOfFile(path_);
    done += n;
  }
}

void YhdfsCFileWrapper::seek(int64_t offset) {
  if (file_ == nullptr || ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    throw std::runtime_error("Cannot lseek file: " + path_ + ", " +
                             std::strerror(file_ == nullptr ? EBADF : errno));
  }
}

YhdfsMappedFileWrapper::~YhdfsMappedFileWrapper() { close(); }

bool YhdfsMappedFileWrapper::map(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = static_cast<size_t>(st.st_size);
  position_ = 0;
  if (size_ == 0) return true;  // nothing to map; every copy is end of file
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    size_ = 0;
    return false;
  }
  ::madvise(p, size_, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(p);
  return true;
}

bool YhdfsMappedFileWrapper::open(int fd, bool takeOwnership) {
  close();
  path_.clear();
  // The mapping outlives the descriptor, so an owned one is closed now.
  const bool ok = map(fd);
  if (takeOwnership) ::close(fd);
  return ok;
}

bool YhdfsMappedFileWrapper::open(const std::string& path) {
  close();
  path_ = path;
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  const bool ok = map(fd);
  ::close(fd);
  return ok;
}

void YhdfsMappedFileWrapper::close() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
}

const char* YhdfsMappedFileWrapper::read(std::vector<char>& buf, int32_t size) {
  buf.resize(size > 0 ? static_cast<size_t>(size) : 0);
  copy(buf.data(), size);
  return buf.data();
}

void YhdfsMappedFileWrapper::copy(char* dest, int32_t size) {
  if (size <= 0) return;
  const size_t want = static_cast<size_t>(size);
  if (position_ >= size_ || size_ - position_ < want) {
    position_ = size_;
    EndOfFile(path_);
  }
  std::memcpy(dest, data_ + position_, want);
  position_ += want;
}

void YhdfsMappedFileWrapper::seek(int64_t offset) { position_ = static_cast<size_t>(offset < 0 ? 0 : offset); }
