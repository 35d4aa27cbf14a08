// The clipboard for the back end: blocking calls from any thread but the main one,
// which do their work on the main thread and wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace lib {
struct App;
}

namespace clipboard {

inline constexpr std::chrono::milliseconds kMainWait{5'000};

// Makes the text the clipboard's content. Failures are AppError::Output
// "could not copy to the clipboard: {}" / "无法复制到剪贴板：{}".
Result<void> set_text(lib::App& app, const std::string& text,
                      std::chrono::milliseconds wait = kMainWait);

// Makes the picture (a PNG file and the same pixels as a BMP file) the clipboard's content.
// Failures as set_text's.
Result<void> set_image(lib::App& app, std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp,
                       std::chrono::milliseconds wait = kMainWait);

// The clipboard's text, or none when it holds no text, cannot be read, or the answer takes
// longer than `wait`.
std::optional<std::string> read_text(lib::App& app, std::chrono::milliseconds wait = kMainWait);

}  // namespace clipboard
