// When the memory killer's scores of WebKit's processes are looked at. WebKit starts its
// processes at a few moments the shell hears of (a view made, a page loading, a process of its
// own that ended and is replaced), some of them a moment after: a pass at once and a few more
// over the next seconds find each of them, and at rest nothing is looked at. Reading /proc every
// second instead woke the program all day and kept a laptop out of its deeper sleep states.
// Neutral: the GTK shell's watch runs the passes on its main loop.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace platform::oom {

class FollowUp {
 public:
  // When the passes run, counted from the latest moment WebKit may have started a process: the
  // first at once, the last a few seconds on, time enough for a process started late.
  static constexpr std::array<std::chrono::milliseconds, 6> kPasses{
      std::chrono::milliseconds{0},    std::chrono::milliseconds{250},
      std::chrono::milliseconds{750},  std::chrono::milliseconds{1500},
      std::chrono::milliseconds{3000}, std::chrono::milliseconds{6000}};

  // WebKit may have started a process: the passes start over. The pause before the first.
  std::chrono::milliseconds started();
  // A pass ran: the pause before the next, or none when the follow-up is over.
  std::optional<std::chrono::milliseconds> passed();

 private:
  std::size_t next_ = kPasses.size();  // the pass to come after the one pending
};

}  // namespace platform::oom
