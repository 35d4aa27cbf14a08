// What the shell does when the process behind its pages dies: the pages come back after a
// pause that grows with each death close to the last, and after too many deaths in a short
// time they stay down and the window says so instead. Reloading at once, on every death, let a
// page that dies as it loads (one over its memory limit) restart in a storm, and a process
// killed while WebKit was still starting it took the whole program with it.
// Neutral: the GTK shell keeps one and asks it at each death.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>
#include <variant>

namespace platform {

class PageRevival {
 public:
  using Clock = std::chrono::steady_clock;

  // The pause before the first reload; each further death within kWindow doubles it.
  static constexpr std::chrono::milliseconds kFirstPause{500};
  // This many deaths within kWindow and the pages stay down.
  static constexpr int kDeathLimit = 5;
  static constexpr std::chrono::seconds kWindow{60};

  struct Reload {
    std::chrono::milliseconds pause;
    bool operator==(const Reload&) const = default;
  };
  struct GiveUp {
    bool operator==(const GiveUp&) const = default;
  };
  using Decision = std::variant<Reload, GiveUp>;

  // One death of the pages' process at `now`: when to reload them, or that they stay down.
  // Once given up, every later death answers GiveUp too.
  Decision died(Clock::time_point now);
  bool given_up() const { return given_up_; }

 private:
  std::deque<Clock::time_point> deaths_;  // within kWindow of the latest, oldest first
  bool given_up_ = false;
};

// What a window shows in place of a page that stays down, in the UI language.
std::string_view stopped_page_notice(bool chinese);
// What the main window's page says when only the overlay's page stays down: the overlay has no
// room for a notice of its own. In the UI language.
std::string_view stopped_overlay_notice(bool chinese);

}  // namespace platform
