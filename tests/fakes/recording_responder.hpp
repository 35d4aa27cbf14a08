// A reply channel that keeps what a command answered, and on which thread, for tests to
// inspect or wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/invocation.hpp"

namespace fakes {

class RecordingResponder final : public commands::Responder {
 public:
  struct Reply {
    enum class Kind { Json, Bytes, Failure };
    Kind kind = Kind::Json;
    std::string text;  // the JSON text, or the failure's text
    std::vector<std::uint8_t> bytes;
    Refusal refusal = Refusal::Failed;
    std::thread::id thread;  // where the answer was given
  };

  void json(std::string json_text) override {
    record({Reply::Kind::Json, std::move(json_text), {}, Refusal::Failed, {}});
  }
  void bytes(std::vector<std::uint8_t> data) override {
    record({Reply::Kind::Bytes, {}, std::move(data), Refusal::Failed, {}});
  }
  void fail(Refusal kind, std::string text) override {
    record({Reply::Kind::Failure, std::move(text), {}, kind, {}});
  }

  // The first answer, if one came.
  std::optional<Reply> reply() const {
    std::lock_guard lock(mutex_);
    return first_;
  }
  // How many answers were given; a command must answer once.
  int answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Waits for the first answer, at most `limit`.
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, limit, [this] { return first_.has_value(); });
    return first_;
  }

 private:
  void record(Reply reply) {
    reply.thread = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      ++answers_;
      if (!first_) first_ = std::move(reply);
    }
    answered_.notify_all();
  }

  mutable std::mutex mutex_;  // guards first_ and answers_
  mutable std::condition_variable answered_;
  std::optional<Reply> first_;
  int answers_ = 0;
};

}  // namespace fakes
