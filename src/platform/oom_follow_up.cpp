#include "platform/oom_follow_up.hpp"

namespace platform::oom {

std::chrono::milliseconds FollowUp::started() {
  next_ = 1;
  return kPasses[0];
}

std::optional<std::chrono::milliseconds> FollowUp::passed() {
  if (next_ >= kPasses.size()) return std::nullopt;
  const auto pause = kPasses[next_] - kPasses[next_ - 1];
  ++next_;
  return pause;
}

}  // namespace platform::oom
