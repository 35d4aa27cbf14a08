// Delivery at the cursor: the text goes on the clipboard, Ctrl+V is pressed in the focused
// application, and the clipboard's previous text goes back.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "clipboard/clipboard.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/clipboard.hpp"
#include "platform/keys.hpp"
#include "util/logger.hpp"

namespace pipeline {
namespace {

auto log() {
  return logging::get("quillowind_lib::pipeline");
}

// The keystroke's rendezvous between the delivering thread and the main thread. A keystroke
// that has not begun when the deliverer gives up is abandoned: pasting seconds later, into
// whatever has the focus by then, would be worse than not pasting.
struct Keystroke {
  std::mutex mutex;  // guards every field
  std::condition_variable changed;
  bool begun = false;
  bool abandoned = false;
  // The clipboard's fetch count as the keys went out.
  std::optional<Result<std::uint64_t>> answer;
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

// Presses Ctrl+V on the main thread; gives the clipboard's fetch count as of the keystroke.
// Read there, it is exact: the target's fetch is answered by the main loop, so it cannot come
// before the keystroke is over, and it cannot slip in before the count is read.
Result<std::uint64_t> paste_on_main(lib::App& app, std::chrono::milliseconds wait) {
  auto stroke = std::make_shared<Keystroke>();
  app.rt.main().post([&app, stroke] {
    {
      std::lock_guard lock(stroke->mutex);
      if (stroke->abandoned) return;
      stroke->begun = true;
    }
    auto pressed = press_paste(app);
    auto result = pressed ? Result<std::uint64_t>(app.desktop.clipboard->fetches())
                          : Result<std::uint64_t>(std::unexpect, std::move(pressed.error()));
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
  std::this_thread::sleep_for(t.paste_settle);

  // Only fetches after the keystroke are the target's: a clipboard manager copies the text as
  // soon as we own the clipboard, before any key is pressed.
  auto pasted = paste_on_main(app, t.main_wait);
  if (!pasted) return std::unexpected(std::move(pasted.error()));
  if (!saved) return {};

  // The target reads the text when it handles the keystroke, which may be after the fixed
  // delay; putting the old text back before that would paste the old text instead.
  std::this_thread::sleep_for(t.restore_delay);
  // Placing the text succeeded, so the clipboard facility exists.
  const auto& board = *app.desktop.clipboard;
  const auto give_up = std::chrono::steady_clock::now() + t.fetch_grace;
  while (board.fetches() == *pasted && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (board.fetches() == *pasted) {
    // The target ignored Ctrl+V (many terminals do). Putting the old text back would lose the
    // dictation unless history keeps it; left on the clipboard, it can be pasted by hand.
    log()->warn("no application fetched the dictated text; it stays on the clipboard");
    return {};
  }
  (void)clipboard::set_text(app, *saved, t.main_wait);
  return {};
}

}  // namespace pipeline
