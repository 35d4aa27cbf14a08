#include "clipboard/clipboard.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "lang/lang.hpp"
#include "platform/clipboard.hpp"
#include "rt/main_thread.hpp"
#include "rt/reply.hpp"

namespace clipboard {
namespace {

AppError copy_failed(const std::string& why) {
  if (lang::ui_is_chinese()) return AppError::output(fmt::format("无法复制到剪贴板：{}", why));
  return AppError::output(fmt::format("could not copy to the clipboard: {}", why));
}

// Who came first: the main thread beginning the write, or its waiter giving up on it.
enum class Turn { Pending, Writing, GaveUp };

// Runs `write` on the main thread, waiting at most `wait` for the main thread to begin it. A
// write whose waiter gave up never runs: it would replace what the user has on the clipboard
// after the caller was told it failed (a delivery that failed does not put the old text back).
// One that began before the deadline is waited for to its end (placing a text or a picture
// does not block), so the caller's answer is always what happened to the clipboard.
Result<void> write_on_main(lib::App& app, std::function<Result<void>()> write,
                           std::chrono::milliseconds wait) {
  rt::MainThread& main = app.rt.main();
  if (main.is_main()) return write();
  // Shared with the closure, which may run long after this frame is gone.
  auto turn = std::make_shared<std::atomic<Turn>>(Turn::Pending);
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  main.post([turn, done, write = std::move(write)] {
    Turn pending = Turn::Pending;
    if (!turn->compare_exchange_strong(pending, Turn::Writing)) return;
    // An exception must not cross to the waiting thread as a broken promise.
    try {
      done->set_value(write());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (answer.wait_for(wait) != std::future_status::ready) {
    Turn pending = Turn::Pending;
    if (turn->compare_exchange_strong(pending, Turn::GaveUp))
      return std::unexpected(AppError::runtime("the main thread did not answer in time"));
    // The write began before we gave up: its end is near.
    answer.wait();
  }
  try {
    return answer.get();
  } catch (const std::exception& e) {
    return std::unexpected(AppError::runtime(e.what()));
  } catch (...) {
    return std::unexpected(AppError::runtime("the main thread failed"));
  }
}

Result<void> placed_or_copy_failed(Result<void> placed) {
  if (!placed) return std::unexpected(copy_failed(placed.error().display()));
  return {};
}

}  // namespace

Result<void> set_text(lib::App& app, const std::string& text, std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::unexpected(copy_failed("no clipboard is available"));
  // Everything by value: the closure may be run (and turned away) after this frame is gone.
  return placed_or_copy_failed(write_on_main(
      app, [facility, text] { return facility->set_text(text); }, wait));
}

Result<void> set_image(lib::App& app, std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                       std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::unexpected(copy_failed("no clipboard is available"));
  // Shared, so that the bytes stay with the closure whether or not the main thread runs it in
  // time.
  auto forms = std::make_shared<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>(
      std::move(png), std::move(bmp));
  return placed_or_copy_failed(write_on_main(
      app,
      [facility, forms] {
        return facility->set_image(std::move(forms->first), std::move(forms->second));
      },
      wait));
}

std::optional<std::string> read_text(lib::App& app, std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::nullopt;
  // The answer comes from another program, later, on the main thread; the waiter may have
  // given up by then, which the channel allows.
  auto [reply, answer] = rt::reply_channel<std::optional<std::string>>();
  auto sender = std::make_shared<decltype(reply)>(std::move(reply));
  app.rt.main().post([facility, sender] {
    facility->request_text(
        [sender](std::optional<std::string> text) { sender->send(std::move(text)); });
  });
  auto text = answer.wait_until(std::chrono::steady_clock::now() + wait);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace clipboard
