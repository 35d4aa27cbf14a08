// The clipboard's text for the back end: blocking calls from any thread but the main one,
// which do their work on the main thread and wait for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// The clipboard's text, or none when it holds no text, cannot be read, or the answer takes
// longer than `wait`.
std::optional<std::string> read_text(lib::App& app, std::chrono::milliseconds wait = kMainWait);

}  // namespace clipboard
