// What one logger writes while a test runs, kept in memory for the test to inspect.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "lib/logger.hpp"

namespace fakes {

// Adds a sink to the target's logger for its lifetime. Records written from other threads are
// kept too; read them once those threads are done.
class CapturedLog {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit CapturedLog(std::string_view target) : logger_(logging::get(target)) {
    logger_->sinks().push_back(sink_);
  }
  ~CapturedLog() { std::erase(logger_->sinks(), sink_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Record> records() const { return sink_->records(); }

  // The records' texts alone, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (auto& record : records()) texts.push_back(std::move(record.text));
    return texts;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Record> records() {
      std::lock_guard lock(mutex_);
      return records_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<Record> records_;  // guarded by the base sink's mutex_
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace fakes
