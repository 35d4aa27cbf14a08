// Pictures for the clipboard: a PNG from the page decoded into pixels, and the two forms the
// clipboard offers it in (PNG again, and a 32-bit BMP with alpha for programs that read only
// bitmaps).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error/error.hpp"

namespace clipboard {

// 8-bit RGBA, rows top first, no padding.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The largest width and height accepted: a crafted header could otherwise ask for gigabytes.
inline constexpr std::uint32_t kMaxSide = 16'384;

// The PNG's pixels. The size is read from the header and checked against kMaxSide before any
// pixel is decoded. Failures are AppError::Output "could not read the image: {}" (English
// only, with the decoder's text).
Result<Picture> decode_png(std::span<const std::uint8_t> png);

// A PNG file of the pixels: 8 bits per channel, RGBA, not interlaced.
Result<std::vector<std::uint8_t>> encode_png(const Picture& picture);

// A BMP file: the 14-byte file header, a 124-byte version 5 header (32 bits per pixel,
// bit fields for blue, green, red and alpha, sRGB) and the pixels bottom row first, each stored
// as blue, green, red, alpha.
std::vector<std::uint8_t> encode_bmp(const Picture& picture);

}  // namespace clipboard
