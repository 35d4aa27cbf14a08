// Delivery at the cursor: the text goes on the clipboard, Ctrl+V is pressed in the focused
// application, and the clipboard's previous text goes back.
#include <cstdint>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "clipboard/clipboard.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/clipboard.hpp"
#include "platform/keys.hpp"
#include "rt/main_thread.hpp"
#include "util/logger.hpp"

namespace pipeline {
namespace {

auto log() {
  return logging::get("quillowind_lib::pipeline");
}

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
// before the keystroke is over, and it cannot slip in before the count is read. A keystroke
// that has not begun when the deliverer gives up is abandoned: pasting seconds later, into
// whatever has the focus by then, would be worse than not pasting.
Result<std::uint64_t> paste_on_main(lib::App& app, std::chrono::milliseconds wait) {
  return rt::run_on_main_unless_abandoned<std::uint64_t>(
      app.rt.main(),
      [&app]() -> Result<std::uint64_t> {
        if (auto pressed = press_paste(app); !pressed)
          return std::unexpected(std::move(pressed.error()));
        return app.desktop.clipboard->fetches();
      },
      wait, AppError::output("the main thread did not answer in time"));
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
