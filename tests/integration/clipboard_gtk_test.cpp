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

#include "clipboard/image.hpp"
#include "platform/clipboard_gtk.hpp"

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

}  // namespace
