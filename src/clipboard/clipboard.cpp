#include "clipboard/clipboard.hpp"

#include <functional>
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

// Runs `write` on the main thread, waiting at most `wait` for it to begin. A write whose waiter
// gave up never runs: it would replace what the user has on the clipboard after the caller was
// told it failed (a delivery that failed does not put the old text back).
Result<void> write_on_main(lib::App& app, std::function<Result<void>()> write,
                           std::chrono::milliseconds wait) {
  return rt::run_on_main_unless_abandoned<void>(
      app.rt.main(), std::move(write), wait,
      AppError::runtime("the main thread did not answer in time"));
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
