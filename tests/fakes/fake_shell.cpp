/*
 * Records window calls in a label-keyed map instead of on a display. Each changing call goes
 * through act, which counts off-main-thread calls, appends to calls and then looks up the window,
 * so a call that fails is still logged. Queries count thread use too but add nothing to calls.
 */
#include "fakes/fake_shell.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace fakes {

const FakeWindow* FakeShell::window(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

void FakeShell::check_thread() const {
  // With no main thread required, nothing is counted; the counter is mutable so that const queries
  // can count too.
  if (main_ && !main_->is_main()) ++off_main_calls_;
}

Result<FakeWindow*> FakeShell::act(std::string entry, std::string_view label) {
  check_thread();
  calls.push_back(std::move(entry));
  auto it = windows.find(label);
  if (it == windows.end())
    return std::unexpected(AppError::runtime(fmt::format("no window labelled {}", label)));
  return &it->second;
}

Result<void> FakeShell::create_window(const platform::WindowSpec& spec) {
  check_thread();
  // The attempt is logged before the checks; fail_create wins over throw_on_create for the same
  // label, and a failure, a throw or a duplicate label adds nothing to created or windows.
  calls.push_back("create " + spec.label);
  if (fail_create_.contains(spec.label))
    return std::unexpected(AppError::runtime("the window could not be created"));
  if (throw_on_create_.contains(spec.label))
    throw std::runtime_error("the toolkit gave up on " + spec.label);
  if (windows.contains(spec.label))
    return std::unexpected(AppError::runtime("a window with that label already exists"));
  // A new window starts visible only if its spec says so, neither minimized nor focused, with the
  // spec's title and no position.
  windows[spec.label] = FakeWindow{spec, spec.visible, false, false, spec.title, std::nullopt};
  created.push_back(spec);
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  check_thread();
  return windows.contains(label);
}

Result<void> FakeShell::show(std::string_view label) {
  auto w = act(fmt::format("show {}", label), label);
  if (!w) return std::unexpected(w.error());
  (*w)->visible = true;
  return {};
}

Result<void> FakeShell::hide(std::string_view label) {
  auto w = act(fmt::format("hide {}", label), label);
  // Hiding also drops the window's focus.
  if (!w) return std::unexpected(w.error());
  (*w)->visible = false;
  (*w)->focused = false;
  return {};
}

Result<void> FakeShell::unminimize(std::string_view label) {
  auto w = act(fmt::format("unminimize {}", label), label);
  if (!w) return std::unexpected(w.error());
  (*w)->minimized = false;
  return {};
}

Result<void> FakeShell::focus(std::string_view label) {
  auto w = act(fmt::format("focus {}", label), label);
  if (!w) return std::unexpected(w.error());
  // Clearing every window first makes focus move instead of adding, so after a focus call only
  // that window is focused.
  for (auto& [_, other] : windows) other.focused = false;
  (*w)->focused = true;
  return {};
}

Result<void> FakeShell::set_title(std::string_view label, std::string_view title) {
  auto w = act(fmt::format("title {} {}", label, title), label);
  if (!w) return std::unexpected(w.error());
  (*w)->title = std::string(title);
  return {};
}

bool FakeShell::is_visible(std::string_view label) const {
  check_thread();
  const FakeWindow* w = window(label);
  return w && w->visible;
}

std::optional<platform::Monitor> FakeShell::monitor_of(std::string_view label) const {
  check_thread();
  // Every existing window reports the same configured monitor; an unknown label or an unset
  // monitor gives none.
  return window(label) ? monitor : std::nullopt;
}

std::optional<platform::PhysicalSize> FakeShell::outer_size(std::string_view label) const {
  check_thread();
  return window(label) ? outer : std::nullopt;
}

Result<void> FakeShell::move_to(std::string_view label, double x, double y) {
  auto w = act(fmt::format("move {} {},{}", label, x, y), label);
  if (!w) return std::unexpected(w.error());
  (*w)->position = {x, y};
  return {};
}

void FakeShell::emit_to_page(const std::optional<std::string>& label, const std::string& name,
                             const std::string& json) {
  check_thread();
  // Page events go to page_events, not to calls.
  page_events.push_back({label, name, json});
}

void FakeShell::quit(int code) {
  check_thread();
  calls.push_back(fmt::format("quit {}", code));
  // Only records the code; windows and the thread are left as they are.
  quit_code = code;
}

}  // namespace fakes
