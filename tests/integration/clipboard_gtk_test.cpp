// The GTK clipboard against a real X server (the end-to-end tier's private Xvfb), read back by
// another program (xclip) while our main loop answers it, as a paste target would. Skipped
// without a display.

#include <gtk/gtk.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/image.hpp"
#include "fakes/fake_shell.hpp"
#include "platform/clipboard_gtk.hpp"
#include "platform/main_thread_gtk.hpp"
#include "rt/events.hpp"
#include "rt/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The output of a shell command, run on its own thread while this one keeps the default main
// context turning: the clipboard's owner is this process, and it answers from its main loop.
Bytes run_while_serving(const std::string& command) {
  auto output = std::async(std::launch::async, [command] {
    Bytes out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.insert(out.end(), buffer, buffer + n);
    ::pclose(pipe);
    return out;
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (output.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(output.wait_for(0ms), std::future_status::ready) << command;
  return output.wait_for(0ms) == std::future_status::ready ? output.get() : Bytes{};
}

// Turns the default main context until `done` is ready; false when 10 s were not enough.
template <class T>
bool serve_until(std::future<T>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (done.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= until) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines_of(const Bytes& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(text_of(bytes));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ClipboardGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xclip";
  }
};

TEST_F(ClipboardGtk, APictureIsOfferedAsPngAndBmpWithTheSamePixelsAndAlpha) {
  // Every pixel different, transparency from none to full.
  clipboard::Picture picture{5, 3, {}};
  for (std::uint32_t i = 0; i < 15; ++i)
    for (int v : {int(i * 17), int(255 - i * 9), int(i * 5 + 3), int(i * 18)})
      picture.rgba.push_back(static_cast<std::uint8_t>(v));
  // What the copy command hands the clipboard, from the page's PNG.
  const auto decoded = clipboard::decode_png(clipboard::encode_png(picture).value()).value();
  const Bytes png = clipboard::encode_png(decoded).value();
  const Bytes bmp = clipboard::encode_bmp(decoded);

  auto board = platform::make_gtk_clipboard();
  ASSERT_TRUE(board->set_image(png, bmp).has_value());

  const auto targets = lines_of(run_while_serving("xclip -selection clipboard -t TARGETS -o"));
  EXPECT_NE(std::find(targets.begin(), targets.end(), "image/png"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "image/bmp"), targets.end());

  const Bytes read_png = run_while_serving("xclip -selection clipboard -t image/png -o");
  auto pixels = clipboard::decode_png(read_png);
  ASSERT_TRUE(pixels.has_value()) << pixels.error().display(false);
  EXPECT_EQ(pixels->width, 5u);
  EXPECT_EQ(pixels->height, 3u);
  EXPECT_EQ(pixels->rgba, picture.rgba);

  EXPECT_EQ(run_while_serving("xclip -selection clipboard -t image/bmp -o"), bmp);
}

TEST_F(ClipboardGtk, TextIsOfferedAsText) {
  auto board = platform::make_gtk_clipboard();
  const std::string text = "dictated: héllo, 世界\nsecond line";
  ASSERT_TRUE(board->set_text(text).has_value());
  EXPECT_EQ(text_of(run_while_serving("xclip -selection clipboard -o")), text);
  EXPECT_EQ(text_of(run_while_serving("xclip -selection clipboard -t UTF8_STRING -o")), text);
}

// The back end's clipboard writer on the real clipboard, with this thread as the main thread: a
// write made while the main loop turns lands; one whose wait ran out while the loop was held
// leaves what the user had, even after the loop turns again.
TEST_F(ClipboardGtk, AWriteThatGaveUpWaitingLeavesTheUsersText) {
  platform::GlibMainThread main;
  rt::Runtime runtime(main);
  fakes::FakeShell shell;
  rt::Events events(main, [](const auto&, const auto&, const auto&) {});
  const lib::CommandTable commands;
  lib::App app{shell, runtime, events, commands, nullptr};
  app.desktop.clipboard = platform::make_gtk_clipboard();

  auto in_time = std::async(std::launch::async,
                            [&app] { return clipboard::set_text(app, "what the user had", 10s); });
  ASSERT_TRUE(serve_until(in_time));
  ASSERT_TRUE(in_time.get().has_value());
  EXPECT_EQ(text_of(run_while_serving("xclip -selection clipboard -o")), "what the user had");

  // The loop is held: nothing turns it until the write has given up.
  auto late = std::async(std::launch::async,
                         [&app] { return clipboard::set_text(app, "late transcript", 50ms); });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  const auto written = late.get();
  ASSERT_FALSE(written.has_value());
  // English in both languages, as every low-level wait text.
  EXPECT_NE(written.error().display(false).find("the main thread did not answer in time"),
            std::string::npos);

  // Free again: the queued write runs now, and must leave the clipboard alone.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(text_of(run_while_serving("xclip -selection clipboard -o")), "what the user had");
}

}  // namespace
