/*
 * Decodes a PNG into 8-bit RGBA pixels with libpng's simplified interface, and encodes those
 * pixels again either as a PNG or as a BMP file with a version 5 header. decode_png reads the
 * header first and refuses empty or oversized sides before it allocates anything. It then fills a
 * buffer sized from the requested format. encode_png runs the writer twice: first to learn the
 * size, then into a vector of that size. encode_bmp writes its headers field by field with a
 * little-endian helper and copies rows bottom first, swapping red and blue. An ImageGuard frees
 * libpng's state on every return.
 */
#include "clipboard/image.hpp"

#include <png.h>

#include <fmt/format.h>

#include <memory>
#include <string>

namespace clipboard {
namespace {

// Header, size and pixel failures all pass through here, so they share one message prefix.
AppError unreadable(std::string_view why) {
  return AppError::output(fmt::format("could not read the image: {}", why));
}

// The simplified libpng interface keeps its state in the image structure; this frees it on
// every way out.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

// Stores the low `bytes` bytes of value least significant first, the byte order BMP fields use.
// For example, put(out, 2, 0x0102, 2) writes 0x02 and then 0x01. The caller keeps at + bytes
// within out.
void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Result<Picture> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Set up after the version and before the first read, so whatever begin_read allocates is freed
  // on error returns and on success alike.
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::unexpected(unreadable(image.message));
  // Checked before any pixel buffer exists. At the limit the RGBA buffer is 16384 × 16384 × 4 =
  // 1,073,741,824 bytes; a 20000 × 10 image is refused.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
    return std::unexpected(
        unreadable(fmt::format("the image is {} by {} pixels; at most {} on each side", image.width,
                               image.height, kMaxSide)));
  // The format is chosen after the header is read, so the finish step converts the file's own
  // pixel layout to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, {}};
  // The size follows the format just set: width × height × 4, so 100 × 50 gives 20000 bytes.
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows packed with no padding, which is the layout Picture promises.
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
    return std::unexpected(unreadable(image.message));
  return picture;
}

Result<std::vector<std::uint8_t>> encode_png(const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  ImageGuard guard{&image};
  png_alloc_size_t size = 0;
  // With a null buffer, this call only reports the needed byte count into size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr))
    return std::unexpected(
        AppError::output(fmt::format("could not encode the image: {}", image.message)));
  std::vector<std::uint8_t> out(size);
  // size goes in as the buffer's capacity and comes back as the bytes actually written.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr))
    return std::unexpected(
        AppError::output(fmt::format("could not encode the image: {}", image.message)));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> encode_bmp(const Picture& picture) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::size_t kInfoHeader = 124;
  constexpr std::uint32_t kBitFields = 3;
  constexpr std::uint32_t kSrgb = 0x73524742;  // 'sRGB'
  constexpr std::uint32_t kGmImages = 4;
  // Widened to size_t before multiplying, so a 32-bit width times height cannot wrap.
  const std::size_t pixels = std::size_t{picture.width} * picture.height * 4;
  std::vector<std::uint8_t> out(kFileHeader + kInfoHeader + pixels, 0);

  out[0] = 'B';
  out[1] = 'M';
  put(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  // The pixels start right after both headers, at 14 + 124 = 138.
  put(out, 10, kFileHeader + kInfoHeader, 4);

  const std::size_t h = kFileHeader;
  put(out, h + 0, kInfoHeader, 4);
  put(out, h + 4, picture.width, 4);
  put(out, h + 8, picture.height, 4);  // positive: the bottom row comes first
  put(out, h + 12, 1, 2);              // planes
  put(out, h + 14, 32, 2);             // bits per pixel
  put(out, h + 16, kBitFields, 4);
  put(out, h + 20, static_cast<std::uint32_t>(pixels), 4);
  // Resolution and colour counts stay 0.
  put(out, h + 40, 0x00FF0000, 4);  // red
  put(out, h + 44, 0x0000FF00, 4);  // green
  put(out, h + 48, 0x000000FF, 4);  // blue
  put(out, h + 52, 0xFF000000, 4);  // alpha
  put(out, h + 56, kSrgb, 4);
  // End points and gamma (48 bytes) stay 0.
  put(out, h + 108, kGmImages, 4);
  // Profile data, profile size and the reserved field stay 0.

  std::uint8_t* at = out.data() + kFileHeader + kInfoHeader;
  const std::size_t row = std::size_t{picture.width} * 4;
  // Counts down without going below zero on an unsigned value. For a height of 3, y takes the
  // values 2, 1 and 0, so the bottom row is written first.
  for (std::uint32_t y = picture.height; y-- > 0;) {
    const std::uint8_t* src = picture.rgba.data() + y * row;
    for (std::size_t x = 0; x < row; x += 4, at += 4) {
      // Source is R, G, B, A; the BMP bit-field masks above expect B, G, R, A in memory.
      at[0] = src[x + 2];
      at[1] = src[x + 1];
      at[2] = src[x + 0];
      at[3] = src[x + 3];
    }
  }
  return out;
}

}  // namespace clipboard
