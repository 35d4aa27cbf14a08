// What one logger writes while a test runs, kept in memory for the test to inspect.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "util/logger.hpp"

namespace fakes {

// Adds itself to the target's logger for its lifetime. Records written from other threads are
// kept too; read them once those threads are done.
//
// A logger's list of sinks may not change while another thread logs, and a test's background
// work can still be logging when the test's capture goes away. So each target gets one sink
// for the whole run, added the first time it is captured (before the test starts any work),
// and captures come and go inside that sink, under its lock.
class CapturedLog {
 public:
  struct Record {
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit CapturedLog(std::string_view target) : CapturedLog(target, nullptr) {}
  // Also hands every record to `on_record` as it is written, on the writing thread and before
  // the writer goes on: a test can look at the world from inside the step that logs.
  CapturedLog(std::string_view target, std::function<void(const Record&)> on_record)
      : on_record_(std::move(on_record)), hub_(Hub::of(target)) {
    hub_->add(this);
  }
  ~CapturedLog() { hub_->remove(this); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The records' texts alone, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (auto& record : records()) texts.push_back(std::move(record.text));
    return texts;
  }

 private:
  class Hub : public spdlog::sinks::base_sink<std::mutex> {
   public:
    // The target's hub, on the logger that serves the target now (shutting the logging down
    // makes new loggers).
    static std::shared_ptr<Hub> of(std::string_view target) {
      struct Entry {
        std::weak_ptr<spdlog::logger> logger;
        std::shared_ptr<Hub> hub;
      };
      static std::mutex hubs_mutex;
      static std::map<std::string, Entry, std::less<>> hubs;
      auto logger = logging::get(target);
      std::lock_guard lock(hubs_mutex);
      auto& entry = hubs[std::string(target)];
      if (entry.hub && entry.logger.lock() == logger) return entry.hub;
      entry = {logger, std::make_shared<Hub>()};
      logger->sinks().push_back(entry.hub);
      return entry.hub;
    }

    void add(CapturedLog* capture) {
      std::lock_guard lock(mutex_);
      captures_.push_back(capture);
    }
    void remove(CapturedLog* capture) {
      std::lock_guard lock(mutex_);
      std::erase(captures_, capture);
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      for (CapturedLog* capture : captures_) {
        Record record{msg.level, std::string(msg.payload.data(), msg.payload.size())};
        if (capture->on_record_) capture->on_record_(record);
        std::lock_guard lock(capture->mutex_);
        capture->records_.push_back(std::move(record));
      }
    }
    void flush_() override {}

   private:
    std::vector<CapturedLog*> captures_;  // guarded by the base sink's mutex_
  };

  const std::function<void(const Record&)> on_record_;
  std::shared_ptr<Hub> hub_;
  mutable std::mutex mutex_;  // guards records_
  std::vector<Record> records_;
};

}  // namespace fakes
