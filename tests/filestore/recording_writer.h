// A client writer for the remote stores' output stream tests: it records
// each call ("write 4", "pwrite 100 4", "seek 7", "flush", "close") and,
// while `fail` is set, fails it with an I/O error of `failText` in the
// call's context, a `Context` of the client library under test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fs_status.h"
#include "common/store_system.h"

template <typename Context>
class RecordingWriter final : public YdoWriter {
 public:
  explicit RecordingWriter(std::string failText) : failText_(std::move(failText)) {}

  void write(const std::shared_ptr<YdoContext>& ctx, const char*, int64_t length) override {
    calls.push_back("write " + std::to_string(length));
    report(ctx);
  }
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override {
    calls.push_back("seek " + std::to_string(position));
    report(ctx);
  }
  void write(const std::shared_ptr<YdoContext>& ctx, int64_t position, const char*,
             int64_t length) override {
    calls.push_back("pwrite " + std::to_string(position) + " " + std::to_string(length));
    report(ctx);
  }
  void directUpload(const std::shared_ptr<YdoContext>&, const char*, int64_t) override {}
  void flush(const std::shared_ptr<YdoContext>& ctx) override {
    calls.push_back("flush");
    report(ctx);
  }
  void close(const std::shared_ptr<YdoContext>& ctx, bool) override {
    calls.push_back("close");
    report(ctx);
  }
  void cleanUp() override {}
  int64_t tell(const std::shared_ptr<YdoContext>&) override { return 0; }

  std::vector<std::string> calls;
  bool fail = false;

 private:
  void report(const std::shared_ptr<YdoContext>& ctx) {
    if (fail) static_cast<Context*>(ctx.get())->setStatus(YfsStatus::IOError(failText_));
  }

  std::string failText_;
};
