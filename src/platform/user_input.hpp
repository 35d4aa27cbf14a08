// Whether the user's own input came just before something only the user may ask for: the
// browser opened on a link. A page's script can click a link itself, make up a click, or call
// the opener directly; none of these is a press of the user's button or key, which the shell
// notes as the toolkit hands them to the window's view. Neutral: the GTK shell notes the
// presses and asks before it opens.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform {

class UserInput {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after the user's last press or release an open still follows from it: the click
  // reaches the page as the button comes up, and its open comes back a moment later. A page
  // that waits longer (a timer after the click) has no click of the user's behind it.
  static constexpr std::chrono::milliseconds kMoment{1000};

  // A button or key of the user's went down or came up in the window.
  void pressed(Clock::time_point now) { last_ = now; }
  // Whether an open asked for at `now` follows the user's input.
  bool just_now(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> last_;
};

// The refusal of an open that no input of the user's came just before, in the UI language.
std::string_view unprompted_open_refusal(bool chinese);

}  // namespace platform
