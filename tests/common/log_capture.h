// Test helper: captures what log statements write while it is alive.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/log_backend.h"

// The capturing logger is installed and removed through setDefaultLogger,
// which keeps replaced loggers alive for threads that are still writing
// through them.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("log_capture", sink_);
    logger->set_level(spdlog::level::trace);
    setDefaultLogger(logger);
  }
  ~LogCapture() { setDefaultLogger(previous_); }

  // Every captured message, one per line, as "<level> <text>".
  std::string text() { return sink_->text(); }
  bool contains(const std::string& s) { return text().find(s) != std::string::npos; }
  size_t count(const std::string& s) {
    std::string t = text();
    size_t n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string text() {
      std::lock_guard<std::mutex> g(mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      text_.append(spdlog::level::to_string_view(msg.level).data(),
                   spdlog::level::to_string_view(msg.level).size());
      text_ += ' ';
      text_.append(msg.payload.data(), msg.payload.size());
      text_ += '\n';
    }
    void flush_() override {}

   private:
    std::string text_;
  };

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};
