#include "clipboard/clipboard.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "lang/lang.hpp"
#include "platform/clipboard.hpp"
#include "rt/reply.hpp"

namespace clipboard {
namespace {

AppError copy_failed(const std::string& why) {
  if (lang::ui_is_chinese()) return AppError::output(fmt::format("无法复制到剪贴板：{}", why));
  return AppError::output(fmt::format("could not copy to the clipboard: {}", why));
}

}  // namespace

Result<void> set_text(lib::App& app, const std::string& text, std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::unexpected(copy_failed("no clipboard is available"));
  // Everything by value: after a time-out the closure stays queued and runs once the main
  // thread is free, long after this frame is gone.
  auto placed = rt::run_on_main(
      app.rt.main(), [facility, text] { return facility->set_text(text); }, wait);
  if (!placed) return std::unexpected(copy_failed(placed.error().display()));
  if (!*placed) return std::unexpected(copy_failed(placed->error().display()));
  return {};
}

Result<void> set_image(lib::App& app, std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                       std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::unexpected(copy_failed("no clipboard is available"));
  // Shared, so that the bytes stay with the closure whether or not the main thread runs it in
  // time.
  auto forms = std::make_shared<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>(
      std::move(png), std::move(bmp));
  auto placed = rt::run_on_main(
      app.rt.main(),
      [facility, forms] {
        return facility->set_image(std::move(forms->first), std::move(forms->second));
      },
      wait);
  if (!placed) return std::unexpected(copy_failed(placed.error().display()));
  if (!*placed) return std::unexpected(copy_failed(placed->error().display()));
  return {};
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
