// The main thread is the thread that runs the GLib default main context.
#pragma once

#include <thread>

#include "rt/main_thread.hpp"

namespace platform {

class GlibMainThread final : public rt::MainThread {
 public:
  // Must be constructed on the thread that will run the event loop.
  GlibMainThread() : main_id_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override;
  bool is_main() const override { return std::this_thread::get_id() == main_id_; }

 private:
  std::thread::id main_id_;
};

}  // namespace platform
