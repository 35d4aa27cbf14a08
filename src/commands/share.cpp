#include "commands/share.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/image.hpp"
#include "commands/args.hpp"
#include "lang/lang.hpp"
#include "platform/dirs.hpp"
#include "rt/reply.hpp"
#include "util/fd.hpp"
#include "util/logger.hpp"
#include "util/product.hpp"
#include "util/uuid.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

auto log() {
  return logging::get("quillowind_lib::commands");
}

AppError not_raw() {
  return AppError::message("expected the image as raw bytes");
}

// The month as the card shows it; only digits and "-" may reach the file name.
bool is_month(std::string_view month) {
  return !month.empty() &&
         std::ranges::all_of(month, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// Writes the card beside its name and renames it over the name. A rename replaces whatever
// holds the name, a symbolic link included, instead of writing through it into the file the
// link points at; and a reader never sees half a card.
Result<void> write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  auto failed = [](int error) {
    const std::string why = std::generic_category().message(error);
    return std::unexpected(
        AppError::output(lang::ui_is_chinese() ? fmt::format("无法保存图片：{}", why)
                                               : fmt::format("could not save the image: {}", why)));
  };
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path part;
  int fd = -1;
  // O_EXCL makes a name of its own, never one that exists (a link there is not followed).
  for (int attempt = 0; fd < 0; ++attempt) {
    part = path.parent_path() /
           fmt::format(".{}.{}.part", path.filename().string(), util::uuid_v4().substr(0, 8));
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) return failed(errno);
  }
  util::Fd file(fd);
  auto give_up = [&](int error) {
    ::unlink(part.c_str());
    return failed(error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    done += static_cast<std::size_t>(n);
  }
  if (!file.close()) return give_up(errno);
  if (::rename(part.c_str(), path.c_str()) != 0) return give_up(errno);
  return {};
}

Result<Value> save_image(App& app, const Invocation& call) {
  if (!call.raw) return std::unexpected(not_raw());
  const auto header = call.headers.find("month");
  if (header == call.headers.end() || !is_month(header->second))
    return std::unexpected(AppError::message("expected the month as YYYY-MM"));
  auto folder = platform::dirs::download_dir(platform::dirs::process_env());
  if (!folder) return std::unexpected(folder.error());
  const std::string name = fmt::format(
      "{}-{}.png", lang::ui_is_chinese() ? product::kChineseTitle : product::kName, header->second);
  const std::filesystem::path path = *folder / name;
  if (auto written = write_file(path, call.body); !written) return std::unexpected(written.error());
  if (app.desktop.reveal_file) {
    if (auto shown = app.desktop.reveal_file(path); !shown)
      log()->warn("could not show {}: {}", path.string(), shown.error().display());
  }
  return Json(nullptr);
}

// Runs `work` on the pool for blocking work and waits for it: clipboard work waits on the main
// thread, which must not be an async worker's wait.
Result<void> on_blocking_thread(App& app, std::function<Result<void>()> work) {
  auto [reply, answer] = rt::reply_channel<Result<void>>();
  auto answering = std::make_shared<rt::ReplySender<Result<void>>>(std::move(reply));
  app.rt.spawn_blocking([answering, work = std::move(work)] {
    try {
      answering->send(work());
    } catch (const std::exception& e) {
      answering->send(std::unexpected(
          AppError::output(fmt::format("could not reach the clipboard: {}", e.what()))));
    } catch (...) {
      answering->send(std::unexpected(
          AppError::output("could not reach the clipboard: the clipboard task failed")));
    }
  });
  auto done = answer.wait_until(std::chrono::steady_clock::time_point::max());
  if (!done)
    return std::unexpected(
        AppError::output("could not reach the clipboard: the clipboard task was dropped"));
  return std::move(*done);
}

Result<Value> copy_image(App& app, const Invocation& call) {
  if (!call.raw) return std::unexpected(not_raw());
  auto copied = on_blocking_thread(app, [&app, &body = call.body]() -> Result<void> {
    auto picture = clipboard::decode_png(body);
    if (!picture) return std::unexpected(picture.error());
    auto png = clipboard::encode_png(*picture);
    if (!png) return std::unexpected(png.error());
    auto bmp = clipboard::encode_bmp(*picture);
    picture->rgba = {};  // the two files are all the clipboard needs
    return clipboard::set_image(app, std::move(*png), std::move(bmp));
  });
  if (!copied) return std::unexpected(copied.error());
  return Json(nullptr);
}

Result<Value> copy_text(App& app, const Invocation& call) {
  auto text = Args(call).text("text");
  if (!text) return std::unexpected(text.error());
  auto copied = on_blocking_thread(
      app, [&app, &text = *text]() -> Result<void> { return clipboard::set_text(app, text); });
  if (!copied) return std::unexpected(copied.error());
  return Json(nullptr);
}

}  // namespace

void register_share(lib::CommandTable& t) {
  t.add("save_image", CommandKind::Async, save_image);
  t.add("copy_image", CommandKind::Async, copy_image);
  t.add("copy_text", CommandKind::Async, copy_text);
}

}  // namespace commands
