// A one-shot channel between two threads: one answers once, the other waits for the answer
// with a deadline; an answering end dropped unanswered closes the channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace rt {

// One-shot reply channel: one thread answers once on the sending end, another waits on the
// receiving end. A sending end dropped without an answer closes the channel.
template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

namespace detail {
template <class T>
struct ReplySlot {
  std::mutex mutex;  // guards value and closed
  std::condition_variable changed;
  std::optional<T> value;
  bool closed = false;
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() { close(); }

  // Answers; nobody may be waiting any more, which is fine.
  void send(T value) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->value = std::move(value);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

 private:
  void close() noexcept {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    slot_.reset();
  }

  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

enum class NoReply { TimedOut, Closed };

template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot<T>> slot) : slot_(std::move(slot)) {}

  std::expected<T, NoReply> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(slot_->mutex);
    if (!slot_->changed.wait_until(lock, deadline, [&] { return slot_->closed; }))
      return std::unexpected(NoReply::TimedOut);
    if (!slot_->value) return std::unexpected(NoReply::Closed);
    return std::move(*slot_->value);
  }

 private:
  std::shared_ptr<detail::ReplySlot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot<T>>();
  return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

}  // namespace rt
