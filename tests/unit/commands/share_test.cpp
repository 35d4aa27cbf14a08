/*
 * Exercises the sharing commands through a test app. save_image writes a raw image body into the
 * user's download folder, under a name built from the UI language and a month header, then asks
 * the file manager to show it. copy_image decodes a PNG body and puts it on the clipboard as both
 * PNG and BMP, and copy_text puts text there. The Share fixture gives the app a fake clipboard, a
 * recording reveal_file and a private HOME. The clipboard counts sets made away from the main
 * loop. Helpers build test pictures, forge the size in a PNG header and read BMP header fields.
 */
#include "commands/share.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/image.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using commands::Json;
using fakes::RecordingResponder;
using Kind = RecordingResponder::Reply::Kind;

// Each char becomes one byte, so UTF-8 text keeps its encoded bytes. save_image stores such a body
// unchanged, which lets the tests read the saved file back as text.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A picture whose every pixel differs, alpha included.
clipboard::Picture gradient(std::uint32_t width, std::uint32_t height) {
  // Pixels go row by row, four bytes each in red, green, blue, alpha order, as the BMP test reads
  // them. Each byte is cast to uint8_t and so wraps modulo 256. Pixel 0 is {0, 1, 255, 5} and
  // pixel 1 is {7, 14, 254, 36}.
  clipboard::Picture p{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i)
    for (std::uint8_t v :
         {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13 + 1),
          static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 31 + 5)})
      p.rgba.push_back(v);
  return p;
}

Bytes png_of(const clipboard::Picture& picture) {
  // Encodes with the code under test and unwraps with value(), so every case that uses it relies
  // on the encode succeeding.
  return clipboard::encode_png(picture).value();
}

// Bitwise CRC-32 as PNG chunks carry it: start from all ones, fold in one bit at a time, invert at
// the end. `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
// polynomial is XORed in only for a set bit, without a branch.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A real PNG whose header claims another size (the CRC made to match), as a crafted file does.
Bytes with_claimed_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  // Stores v big-endian, as PNG keeps its integers. For i = 0 the shift is 24, so the top byte
  // goes first: 100000 (0x000186A0) becomes 00 01 86 A0.
  auto put_be = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // The offsets follow the PNG layout. An 8-byte signature and the 4-byte chunk length put the
  // chunk type at 12, the width at 16 and the height at 20, and the CRC sits after the 13 data
  // bytes, at 29. The size is written before the CRC is computed, so the checksum matches the
  // forged size and cannot reject the header.
  put_be(16, width);
  put_be(20, height);
  put_be(29, crc32(png.data() + 12, 17));  // over "IHDR" and its 13 bytes
  return png;
}

// Reads `size` bytes from `at` as a little-endian number, the byte order of BMP headers. Bytes 42
// 4D read as 0x4D42, which equals 'B' | ('M' << 8).
std::uint32_t le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

// The application with the sharing commands, a fake clipboard that notes the thread of each
// call, a private home and a file manager that records what it was asked to show.
class Share {
 public:
  // Runs after every member is built. add_state gives the app its state. require_main ties the
  // clipboard to the test's main loop, so sets made on another thread are counted. reveal_file
  // appends each path before failing with reveal_error, so a path whose reveal fails still shows
  // up in shown.
  Share() {
    t.add_state();
    clipboard->require_main(t.main);
    t.app.desktop.clipboard = clipboard;
    t.app.desktop.reveal_file = [this](const fs::path& path) -> Result<void> {
      std::lock_guard lock(mutex);
      shown.push_back(path);
      if (reveal_error) return std::unexpected(AppError::runtime(*reveal_error));
      return {};
    };
  }

  // The fixture never creates this folder. Tests that need it create it, and a save into the
  // default download folder succeeds without it.
  fs::path home() const { return t.data.path() / "home"; }
  // Sends the image as a raw body with the month as a header. With no month, no header is sent at
  // all, and the command refuses that just like a malformed month.
  RecordingResponder::Reply save(Bytes body, std::optional<std::string> month) {
    std::map<std::string, std::string> headers;
    if (month) headers["month"] = *month;
    return t.invoke_raw("save_image", std::move(body), std::move(headers));
  }

  // Members are built in declaration order, so the English UI language is in force before the app
  // exists and stays in force until after it is gone.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{[] {
    lib::CommandTable table;
    commands::register_share(table);
    return table;
  }()};
  // home() reads t, so this member must be declared after t. The variable is then set for the rest
  // of the fixture's life and restored before t is destroyed.
  fakes::ScopedEnv home_env{"HOME", home().string()};
  // With both unset, the download folder follows HOME alone: user-dirs.dirs under ~/.config when
  // it names one, otherwise ~/Downloads.
  fakes::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  fakes::ScopedEnv download_env{"XDG_DOWNLOAD_DIR", std::nullopt};
  std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
  std::mutex mutex;  // guards shown and reveal_error against the worker
  std::vector<fs::path> shown;
  std::optional<std::string> reveal_error;
};

// Every successful save is revealed, so the replaced file appears twice in shown. The Chinese UI
// yields a second file name, hence two entries in the folder.
TEST(SaveImage, NamesTheFileByLanguageAndMonthAndReplacesAnOldOne) {
  Share s;
  const fs::path downloads = s.home() / "Downloads";
  EXPECT_EQ(s.save(bytes_of("first"), "2026-03").kind, Kind::Json);
  EXPECT_EQ(s.save(bytes_of("newer"), "2026-03").kind, Kind::Json);
  {
    // Scoped, so the later reads run with English again.
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(s.save(bytes_of("zh"), "2026-03").kind, Kind::Json);
  }
  EXPECT_EQ(fakes::read_file(downloads / "Quillowind-2026-03.png"), "newer");
  EXPECT_EQ(fakes::read_file(downloads / "澜笺-2026-03.png"), "zh");
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 2);
  EXPECT_EQ(s.shown, (std::vector<fs::path>{downloads / "Quillowind-2026-03.png",
                                            downloads / "Quillowind-2026-03.png",
                                            downloads / "澜笺-2026-03.png"}));
}

TEST(SaveImage, ALinkUnderTheNameIsReplacedNeverWrittenThrough) {
  // The card is written beside the name and renamed over it, which replaces what holds the
  // name, be it a link to a file, a link to nowhere or an earlier card.
  Share s;
  const fs::path downloads = s.home() / "Downloads";
  const fs::path card = downloads / "Quillowind-2026-12.png";
  fs::create_directories(downloads);
  const fs::path thesis = s.home() / "thesis.odt";
  std::ofstream(thesis) << "chapter one";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a file", [&] { fs::create_symlink(thesis, card); }},
      {"a link to nowhere", [&] { fs::create_symlink(s.home() / "gone", card); }},
      {"an earlier card", [&] { std::ofstream(card) << "earlier"; }},
  };
  for (const auto& c : cases) {
    // fs::remove deletes a link itself, not its target, so each case starts with nothing under the
    // name while thesis survives.
    fs::remove(card);
    c.plant();
    ASSERT_EQ(s.save(bytes_of("the card"), "2026-12").kind, Kind::Json) << c.what;
    EXPECT_EQ(fakes::read_file(thesis), "chapter one") << c.what;
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(s.home() / "gone")) << c.what;
    // symlink_status does not follow links, so this fails while the name is still a link, even one
    // pointing at a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(card))) << c.what;
    EXPECT_EQ(fakes::read_file(card), "the card") << c.what;
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1)
        << c.what;
  }
}

TEST(SaveImage, AFolderUnderTheNameIsAnErrorAndLeavesNothingBehind) {
  Share s;
  const fs::path downloads = s.home() / "Downloads";
  fs::create_directories(downloads / "Quillowind-2026-12.png" / "inside");
  // Renaming a file over a directory fails, and the system's message follows the prefix unchanged.
  EXPECT_EQ(s.save(bytes_of("the card"), "2026-12").text,
            "could not save the image: Is a directory");
  EXPECT_TRUE(fs::is_directory(downloads / "Quillowind-2026-12.png" / "inside"));
  // The single entry is the directory itself; nothing was left beside it after the failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
  // A failed save reveals nothing.
  EXPECT_TRUE(s.shown.empty());
}

TEST(SaveImage, TheMonthHeaderHoldsDigitsAndHyphensOnly) {
  struct Case {
    std::optional<std::string> month;
    bool accepted;
  };
  // Only the characters are checked, not the shape: "-" and "12345" pass. A slash, letters, a
  // newline, fullwidth digits, an empty string or a missing header are all refused with the same
  // message.
  const Case cases[] = {
      {"2026-03", true},    {"-", true},         {"12345", true},       {"2026/03", false},
      {"March", false},     {"", false},         {std::nullopt, false}, {"../../x", false},
      {"2026-03\n", false}, {"２０２６", false},
  };
  Share s;
  for (const auto& c : cases) {
    auto reply = s.save(bytes_of("png"), c.month);
    if (c.accepted) {
      EXPECT_EQ(reply.kind, Kind::Json) << *c.month;
      EXPECT_TRUE(fs::exists(s.home() / "Downloads" / ("Quillowind-" + *c.month + ".png")));
    } else {
      EXPECT_EQ(reply.kind, Kind::Failure) << c.month.value_or("(none)");
      EXPECT_EQ(reply.text, "expected the month as YYYY-MM");
    }
  }
  // One reveal for each of the three accepted months.
  EXPECT_EQ(s.shown.size(), 3u);
}

TEST(SaveImage, GoesToTheConfiguredDownloadFolderAndFailsWithoutAHome) {
  Share s;
  fs::create_directories(s.home() / ".config");
  // The file is found under ~/.config because XDG_CONFIG_HOME is unset. $HOME is expanded and the
  // non-ASCII folder name is kept as written.
  std::ofstream(s.home() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(s.save(bytes_of("png"), "2026-01").kind, Kind::Json);
  EXPECT_TRUE(fs::exists(s.home() / "Téléchargements" / "Quillowind-2026-01.png"));

  // Lives to the end of the test, so the second save runs without HOME and cannot find a folder.
  fakes::ScopedEnv no_home("HOME", std::nullopt);
  auto reply = s.save(bytes_of("png"), "2026-01");
  EXPECT_EQ(reply.kind, Kind::Failure);
  EXPECT_EQ(reply.text, "unknown path");
}

TEST(SaveImage, AFolderThatCannotBeWrittenIsAnErrorInTheUiLanguage) {
  Share s;
  fs::create_directories(s.home());
  // A plain file named Downloads makes the path fail with the system's "Not a directory".
  std::ofstream(s.home() / "Downloads") << "a file where the folder should be";
  EXPECT_EQ(s.save(bytes_of("png"), "2026-03").text, "could not save the image: Not a directory");
  fakes::ScopedUiLanguage chinese(true);
  // Only the prefix follows the UI language; the system's text stays as the system gives it.
  EXPECT_EQ(s.save(bytes_of("png"), "2026-03").text, "无法保存图片：Not a directory");
  EXPECT_TRUE(s.shown.empty());
}

TEST(SaveImage, AFileManagerThatCannotShowItIsOnlyLogged) {
  Share s;
  s.reveal_error = "The name org.freedesktop.FileManager1 was not provided";
  fakes::CapturedLog log("quillowind_lib::commands");
  EXPECT_EQ(s.save(bytes_of("png"), "2026-03").kind, Kind::Json);
  const fs::path file = s.home() / "Downloads" / "Quillowind-2026-03.png";
  EXPECT_TRUE(fs::exists(file));
  // The save still answers with JSON. The failed reveal is logged once, with the path and the
  // error text.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"could not show " + file.string() +
                                     ": The name org.freedesktop.FileManager1 was not provided"});
}

TEST(ImageCommands, AJsonBodyIsRefused) {
  Share s;
  // Both image commands take raw bytes only. A JSON array of the same bytes is refused before
  // anything is written or copied, so no Downloads folder appears and the clipboard stays empty.
  for (const char* command : {"save_image", "copy_image"}) {
    auto reply = s.t.invoke(command, {{"bytes", Json::array({1, 2})}});
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, "expected the image as raw bytes") << command;
  }
  EXPECT_FALSE(fs::exists(s.home() / "Downloads"));
  EXPECT_EQ(s.clipboard->image(), std::nullopt);
}

TEST(CopyImage, OffersTheSamePixelsAsPngAndBmpFromTheMainThread) {
  Share s;
  const auto picture = gradient(3, 2);
  auto reply = s.t.invoke_raw("copy_image", png_of(picture));
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  auto image = s.clipboard->image();
  ASSERT_TRUE(image.has_value());
  // The PNG is compared after decoding, because equal pixels can encode to different bytes. The
  // BMP is compared byte for byte against the encoder's own output.
  EXPECT_EQ(clipboard::decode_png(image->png).value().rgba, picture.rgba);
  EXPECT_EQ(image->bmp, clipboard::encode_bmp(picture));
  // Zero means every clipboard set ran on t.main.
  EXPECT_EQ(s.clipboard->off_main_sets(), 0);
}

TEST(CopyImage, RefusesWhatDoesNotDecodeOrIsTooLargeBeforeDecoding) {
  Share s;
  const Bytes small = png_of(gradient(2, 2));
  struct Case {
    std::string what;
    Bytes body;
    std::string text;
  };
  // The first three cases check only the prefix, because the decoder's own message follows it.
  const Case cases[] = {
      {"nothing", {}, "could not read the image: "},
      {"garbage", bytes_of("GIF89a not a png"), "could not read the image: "},
      {"cut short", Bytes(small.begin(), small.begin() + small.size() / 2),
       "could not read the image: "},
      {"claims a huge size", with_claimed_size(small, 100'000, 100'000),
       "could not read the image: the image is 100000 by 100000 pixels; at most 16384 on each "
       "side"},
      {"one pixel too wide", png_of(gradient(16'385, 1)),
       "could not read the image: the image is 16385 by 1 pixels; at most 16384 on each side"},
      {"one pixel too tall", png_of(gradient(1, 16'385)),
       "could not read the image: the image is 1 by 16385 pixels; at most 16384 on each side"},
  };
  for (const auto& c : cases) {
    auto reply = s.t.invoke_raw("copy_image", c.body);
    EXPECT_EQ(reply.kind, Kind::Failure) << c.what;
    EXPECT_TRUE(reply.text.starts_with(c.text)) << c.what << ": " << reply.text;
  }
  // None of the refused bodies reached the clipboard.
  EXPECT_EQ(s.clipboard->image(), std::nullopt);
  // The largest side allowed still goes through.
  EXPECT_EQ(s.t.invoke_raw("copy_image", png_of(gradient(16'384, 1))).kind, Kind::Json);
}

TEST(CopyImage, AClipboardThatRefusesIsNamedInTheUiLanguage) {
  Share s;
  // Two failures: one for the image copy here and one for the text copy below, so both commands
  // meet a refusing clipboard.
  s.clipboard->fail_next_sets(2, "held by another program");
  EXPECT_EQ(s.t.invoke_raw("copy_image", png_of(gradient(1, 1))).text,
            "could not copy to the clipboard: held by another program");
  fakes::ScopedUiLanguage chinese(true);
  // copy_text shares the clipboard error, here with the Chinese prefix.
  EXPECT_EQ(s.t.invoke("copy_text", {{"text", "x"}}).text,
            "无法复制到剪贴板：held by another program");
}

TEST(CopyText, PutsTheTextOnTheClipboardFromTheMainThread) {
  Share s;
  auto reply = s.t.invoke("copy_text", {{"text", "héllo\nworld"}});
  EXPECT_EQ(reply.kind, Kind::Json) << reply.text;
  // Non-ASCII characters and the newline arrive unchanged.
  EXPECT_EQ(s.clipboard->text(), "héllo\nworld");
  EXPECT_EQ(s.clipboard->off_main_sets(), 0);
  // A missing key is caught by the argument parser, which reports it in the dispatcher's general
  // form naming the key and the command.
  EXPECT_EQ(s.t.invoke("copy_text", Json::object()).text,
            "invalid args `text` for command `copy_text`: command copy_text missing required key "
            "text");
}

TEST(BmpFile, HeaderFieldByField) {
  const auto picture = gradient(3, 2);
  const Bytes bmp = clipboard::encode_bmp(picture);
  // A 14-byte file header, the 124-byte info header, then 3 × 2 pixels of 4 bytes each: 162 bytes
  // in all.
  ASSERT_EQ(bmp.size(), 14u + 124u + 3u * 2u * 4u);
  struct Field {
    const char* name;
    std::size_t offset;
    int size;
    std::uint32_t value;
  };
  const Field fields[] = {
      {"signature", 0, 2, 'B' | ('M' << 8)},
      {"file size", 2, 4, 14 + 124 + 24},
      {"reserved", 6, 4, 0},
      {"pixel offset", 10, 4, 14 + 124},
      {"header size", 14, 4, 124},
      {"width", 18, 4, 3},
      {"height, positive: bottom-up", 22, 4, 2},
      {"planes", 26, 2, 1},
      {"bits per pixel", 28, 2, 32},
      {"compression: bit fields", 30, 4, 3},
      {"image size", 34, 4, 24},
      {"x resolution", 38, 4, 0},
      {"y resolution", 42, 4, 0},
      {"colours used", 46, 4, 0},
      {"colours important", 50, 4, 0},
      {"red mask", 54, 4, 0x00FF0000},
      {"green mask", 58, 4, 0x0000FF00},
      {"blue mask", 62, 4, 0x000000FF},
      {"alpha mask", 66, 4, 0xFF000000},
      {"colour space: sRGB", 70, 4, 0x73524742},
      {"gamma blue", 118, 4, 0},
      {"intent: images", 122, 4, 4},
      {"profile data", 126, 4, 0},
      {"profile size", 130, 4, 0},
      {"reserved", 134, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(le(bmp, f.offset, f.size), f.value) << f.name;
  // The 44 bytes from 74 through 117 hold the colour end points and the red and green gamma; the
  // blue gamma is checked above.
  for (std::size_t at = 74; at < 118; ++at) EXPECT_EQ(bmp[at], 0) << "end points, at " << at;

  // The last picture row comes first, each pixel as blue, green, red, alpha.
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t x = 0; x < 3; ++x) {
      // BMP row 0 is picture row 1. For row 0, x 0, the bytes at 138 come from picture pixel 3,
      // whose rgba bytes start at offset 12.
      const std::uint8_t* rgba = &picture.rgba[((1 - row) * 3 + x) * 4];
      const std::size_t at = 138 + (row * 3 + x) * 4;
      EXPECT_EQ(Bytes(bmp.begin() + at, bmp.begin() + at + 4),
                (Bytes{rgba[2], rgba[1], rgba[0], rgba[3]}))
          << row << "," << x;
    }
}

}  // namespace
