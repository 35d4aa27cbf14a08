// Delivery at the cursor: the text goes on the clipboard, Ctrl+V is pressed in the focused
// application, and the clipboard's previous text goes back.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "clipboard/clipboard.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/clipboard.hpp"
#include "platform/keys.hpp"

namespace pipeline {
namespace {

// The keystroke's rendezvous between the delivering thread and the main thread. A keystroke
// that has not begun when the deliverer gives up is abandoned: pasting seconds later, into
// whatever has the focus by then, would be worse than not pasting.
struct Keystroke {
  std::mutex mutex;  // guards every field
  std::condition_variable changed;
  bool begun = false;
  bool abandoned = false;
  std::optional<Result<void>> answer;
};

Result<void> press_paste(lib::App& app) {
  if (!app.desktop.make_key_sender)
    return std::unexpected(AppError::output("no key-simulation facility is available"));
  auto sender = app.desktop.make_key_sender();
  if (!sender) return std::unexpected(sender.error());
  auto& keys = **sender;
  if (auto pressed = keys.press(platform::Key::Control); !pressed)
    return std::unexpected(AppError::output(
        fmt::format("could not press the modifier key: {}", pressed.error().display())));
  auto clicked = keys.click(platform::Key::V);
  auto released = keys.release(platform::Key::Control);
  if (!clicked)
    return std::unexpected(AppError::output(
        fmt::format("could not send the keystroke: {}", clicked.error().display())));
  if (!released)
    return std::unexpected(AppError::output(
        fmt::format("could not release the modifier key: {}", released.error().display())));
  return {};
}

Result<void> paste_on_main(lib::App& app, std::chrono::milliseconds wait) {
  auto stroke = std::make_shared<Keystroke>();
  app.rt.main().post([&app, stroke] {
    {
      std::lock_guard lock(stroke->mutex);
      if (stroke->abandoned) return;
      stroke->begun = true;
    }
    auto result = press_paste(app);
    {
      std::lock_guard lock(stroke->mutex);
      stroke->answer = std::move(result);
    }
    stroke->changed.notify_all();
  });
  std::unique_lock lock(stroke->mutex);
  if (!stroke->changed.wait_for(lock, wait, [&] { return stroke->answer.has_value(); })) {
    if (!stroke->begun) {
      stroke->abandoned = true;
      return std::unexpected(AppError::output("the main thread did not answer in time"));
    }
    // Already pressing: the keys are going out now, not later, so see it through.
    stroke->changed.wait(lock, [&] { return stroke->answer.has_value(); });
  }
  return std::move(*stroke->answer);
}

}  // namespace

Result<void> deliver(lib::App& app, const std::string& text) {
  const auto& t = app.pipeline.timings;
  auto saved = clipboard::read_text(app, t.main_wait);
  if (auto placed = clipboard::set_text(app, text, t.main_wait); !placed) return placed;
  // Placing the text succeeded, so the clipboard facility exists.
  const auto fetched_before = app.desktop.clipboard->fetches();
  std::this_thread::sleep_for(t.paste_settle);

  if (auto pasted = paste_on_main(app, t.main_wait); !pasted) return pasted;
  if (!saved) return {};

  // The target reads the text when it handles the keystroke, which may be after the fixed
  // delay; putting the old text back before that would paste the old text instead.
  std::this_thread::sleep_for(t.restore_delay);
  const auto give_up = std::chrono::steady_clock::now() + t.fetch_grace;
  while (app.desktop.clipboard->fetches() == fetched_before &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (void)clipboard::set_text(app, *saved, t.main_wait);
  return {};
}

}  // namespace pipeline
