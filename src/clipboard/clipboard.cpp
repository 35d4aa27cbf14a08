#include "clipboard/clipboard.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "lib/app.hpp"
#include "platform/clipboard.hpp"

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
  auto placed = rt::run_on_main(
      app.rt.main(), [&facility, text] { return facility->set_text(text); }, wait);
  if (!placed) return std::unexpected(copy_failed(placed.error().display()));
  if (!*placed) return std::unexpected(copy_failed(placed->error().display()));
  return {};
}

std::optional<std::string> read_text(lib::App& app, std::chrono::milliseconds wait) {
  auto facility = app.desktop.clipboard;
  if (!facility) return std::nullopt;
  // The answer comes from another program, later, on the main thread; the waiter may be gone
  // by then, so the slot is shared.
  struct Slot {
    std::mutex mutex;  // guards text and answered
    std::condition_variable changed;
    std::optional<std::string> text;
    bool answered = false;
  };
  auto slot = std::make_shared<Slot>();
  app.rt.main().post([facility, slot] {
    facility->request_text([slot](std::optional<std::string> text) {
      {
        std::lock_guard lock(slot->mutex);
        slot->text = std::move(text);
        slot->answered = true;
      }
      slot->changed.notify_all();
    });
  });
  std::unique_lock lock(slot->mutex);
  if (!slot->changed.wait_for(lock, wait, [&] { return slot->answered; })) return std::nullopt;
  return std::move(slot->text);
}

}  // namespace clipboard
