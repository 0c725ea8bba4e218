// The calling convention the storage clients share: a store system per file
// system, a handle per opened file with its reader or writer, and a call
// context carrying both with the options and the last outcome.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/option_map.h"
#include "common/str_util.h"

class YdoContext;

// Abstract store system. The concrete class does its own synchronisation.
class YdoBaseSystem {
 public:
  virtual ~YdoBaseSystem() = default;
  // The kind of store system, e.g. "yobj", "lkv", "hdfs".
  virtual const char* type() = 0;

  const std::shared_ptr<YdoOptions>& getOptions() const { return options; }
  void setOptions(const std::shared_ptr<YdoOptions>& o) { options = o; }

 protected:
  std::shared_ptr<YdoOptions> options;
};

class YdoStoreSystem : public YdoBaseSystem {};

// Read stream of one opened file. Failures go into the context. Always held
// by a shared pointer of its concrete class (no virtual destructor).
class YdoReader {
 public:
  virtual void pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length,
                     char* buffer, int64_t& bytesRead) = 0;
  virtual void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) = 0;
  virtual void read(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer,
                    int64_t& bytesRead) = 0;
  virtual void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) = 0;
  virtual void close(const std::shared_ptr<YdoContext>& ctx) = 0;
  virtual int64_t getFileLength(const std::shared_ptr<YdoContext>& ctx) = 0;
  virtual int64_t tell(const std::shared_ptr<YdoContext>& ctx) = 0;

 protected:
  ~YdoReader() = default;
};

// Write stream of one created or opened file.
class YdoWriter {
 public:
  virtual void write(const std::shared_ptr<YdoContext>& ctx, const char* data, int64_t length) = 0;
  virtual void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) = 0;
  virtual void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char* data,
                     int64_t length) = 0;
  virtual void directUpload(const std::shared_ptr<YdoContext>& ctx, const char* data,
                            int64_t length) = 0;
  virtual void flush(const std::shared_ptr<YdoContext>& ctx) = 0;
  virtual void close(const std::shared_ptr<YdoContext>& ctx, bool flag) = 0;
  virtual void cleanUp() = 0;
  virtual int64_t tell(const std::shared_ptr<YdoContext>& ctx) = 0;

 protected:
  ~YdoWriter() = default;
};

// One opened file.
class YdoHandle {
 public:
  YdoHandle() = default;
  virtual ~YdoHandle() = default;

  YdoStringPtr path;
  std::shared_ptr<YdoReader> reader;
  std::shared_ptr<YdoWriter> writer;
  bool flag = false;
};

// One call's context. The clients' contexts derive from it and store their
// error code here too, so isOk() answers for every client.
class YdoContext {
 public:
  YdoContext(const std::shared_ptr<YdoBaseSystem>& system, const std::shared_ptr<YdoHandle>& handle,
             const std::shared_ptr<YdoOptions>& options)
      : system(system), handle(handle), options(options), errorMessage(std::make_shared<std::string>()) {}
  virtual ~YdoContext() = default;

  bool isOk() const { return errorCode == 0; }

  std::shared_ptr<YdoBaseSystem> system;
  std::shared_ptr<YdoHandle> handle;
  std::shared_ptr<YdoOptions> options;
  uint32_t errorCode = 0;
  YdoStringPtr errorMessage;
};

// Capabilities (0 to 255) a store system announces, with display names.
class YdoCapSet {
 public:
  static constexpr int32_t kSize = 256;

  YdoCapSet() = default;

  // Ignores numbers outside 0 to 255; otherwise sets the bit and records
  // the name (replacing an earlier one).
  void setCap(int32_t cap, const std::string& name);
  // False for numbers outside 0 to 255.
  bool hasCapOf(int32_t cap) const;
  // Clears every bit; the recorded names stay.
  void clear() { bits_.reset(); }
  int32_t size() const { return kSize; }
  YdoCapSet& operator|=(const YdoCapSet& other);
  // Every recorded name in ascending number, each followed by "\n".
  std::string toString() const;

 private:
  std::bitset<kSize> bits_;
  std::map<int32_t, std::string> names_;
};
