// The system clipboard: its text, and pictures placed on it. Every member must be called on the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Asks for the clipboard's text; `done` runs later on the main thread with the text as
  // UTF-8 up to its first NUL, or none when the clipboard holds no text or cannot be read.
  // Asynchronous, because the owner of the text is another program that answers in its time.
  virtual void request_text(std::function<void(std::optional<std::string>)> done) = 0;
  // Makes the text the clipboard's content; the error carries the facility's own text.
  virtual Result<void> set_text(const std::string& text) = 0;
  // Makes one picture the clipboard's content, offered at once as "image/png" (a PNG file) and
  // "image/bmp" (a BMP file), so that programs reading either can paste it.
  virtual Result<void> set_image(std::vector<std::uint8_t> png, std::vector<std::uint8_t> bmp) = 0;
  // How many times another client has fetched text that we placed; lets delivery wait until
  // the paste target has read the dictated text before the old text goes back. Any thread.
  virtual std::uint64_t fetches() const = 0;
  // Hands our text to a clipboard manager so that it outlives the process.
  virtual void store() = 0;
};

}  // namespace platform
