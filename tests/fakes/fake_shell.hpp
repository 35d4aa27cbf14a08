// A shell without a display: it keeps the windows as plain records and logs every call, so
// tests can check what was asked of the windows and in which order.
//
// Like the real shell it is used on the main thread; tests read its records after that thread
// has been drained (or after a run_on_main call returned), which orders the reads after the
// writes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.hpp"
#include "rt/main_thread.hpp"

namespace fakes {

struct FakeWindow {
  platform::WindowSpec spec;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::string title;
  std::optional<std::pair<double, double>> position;  // logical pixels, once moved
};

struct PageEventRecord {
  std::optional<std::string> label;  // none: every window
  std::string name;
  std::string json;
  bool operator==(const PageEventRecord&) const = default;
};

class FakeShell final : public platform::Shell {
 public:
  // What the window system reports for every window; none: the query fails.
  std::optional<platform::Monitor> monitor;
  std::optional<platform::PhysicalSize> outer;

  // The windows by label; tests may change a record directly (say, minimize one).
  std::map<std::string, FakeWindow, std::less<>> windows;
  // Every spec handed to create_window that succeeded, in order.
  std::vector<platform::WindowSpec> created;
  // Every call in order: "create main", "show main", "move overlay 800,908", ...
  std::vector<std::string> calls;
  std::vector<PageEventRecord> page_events;
  std::optional<int> quit_code;

  // create_window fails for this label.
  void fail_create(std::string label) { fail_create_.insert(std::move(label)); }
  // create_window throws for this label, as a toolkit or a library beneath it may.
  void throw_on_create(std::string label) { throw_on_create_.insert(std::move(label)); }
  // From now on, count calls that are not made on this main thread.
  void require_main(const rt::MainThread& main) { main_ = &main; }
  int off_main_calls() const { return off_main_calls_; }

  // The record of a window; null when there is none.
  const FakeWindow* window(std::string_view label) const;

  Result<void> create_window(const platform::WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  bool is_visible(std::string_view label) const override;
  std::optional<platform::Monitor> monitor_of(std::string_view label) const override;
  std::optional<platform::PhysicalSize> outer_size(std::string_view label) const override;
  Result<void> move_to(std::string_view label, double x, double y) override;
  void emit_to_page(const std::optional<std::string>& label, const std::string& name,
                    const std::string& json) override;
  void quit(int code) override;

 private:
  // Logs the call and checks the thread; the window, or an error when there is none.
  Result<FakeWindow*> act(std::string entry, std::string_view label);
  void check_thread() const;

  std::set<std::string, std::less<>> fail_create_;
  std::set<std::string, std::less<>> throw_on_create_;
  const rt::MainThread* main_ = nullptr;
  mutable int off_main_calls_ = 0;
};

}  // namespace fakes
