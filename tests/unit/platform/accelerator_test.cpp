#include "platform/accelerator.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/scratch.hpp"

namespace {

using platform::Accelerator;
using platform::kAlt;
using platform::kControl;
using Key = platform::AcceleratorKey;
using platform::kShift;
using platform::kSuper;

Key plus(Key first, int n) {
  return static_cast<Key>(static_cast<int>(first) + n);
}

struct Case {
  std::string text;
  std::optional<Accelerator> parsed;  // none: a parse error
  std::string error = {};             // the error text, when it fails
};

TEST(Accelerator, ParsesTheTokenTable) {
  const std::vector<Case> cases = {
      // What the page writes.
      {"Control+Alt+Space", Accelerator{kControl | kAlt, Key::Space}},
      {"Escape", Accelerator{0, Key::Escape}},
      {"Control+Alt+Shift+Super+KeyK",
       Accelerator{kControl | kAlt | kShift | kSuper, plus(Key::A, 10)}},
      // Case and blanks do not matter.
      {"control+ALT+space", Accelerator{kControl | kAlt, Key::Space}},
      {"  Ctrl +  Shift+ a ", Accelerator{kControl | kShift, Key::A}},
      // Modifier aliases.
      {"Option+CommandOrControl+Z", Accelerator{kAlt | kControl, Key::Z}},
      {"CmdOrCtrl+CommandOrCtrl+CmdOrControl+1", Accelerator{kControl, plus(Key::Digit0, 1)}},
      {"Cmd+Command+Super+Digit9", Accelerator{kSuper, Key::Digit9}},
      // Key aliases.
      {"Esc", Accelerator{0, Key::Escape}},
      {"Alt+`", Accelerator{kAlt, Key::Backquote}},
      {"Alt+Backquote", Accelerator{kAlt, Key::Backquote}},
      {"Alt+\\", Accelerator{kAlt, Key::Backslash}},
      {"Shift+[", Accelerator{kShift, Key::BracketLeft}},
      {"Shift+]", Accelerator{kShift, Key::BracketRight}},
      {"Shift+,", Accelerator{kShift, Key::Comma}},
      {"Shift+=", Accelerator{kShift, Key::Equal}},
      {"Shift+-", Accelerator{kShift, Key::Minus}},
      {"Shift+.", Accelerator{kShift, Key::Period}},
      {"Shift+'", Accelerator{kShift, Key::Quote}},
      {"Shift+;", Accelerator{kShift, Key::Semicolon}},
      {"Shift+/", Accelerator{kShift, Key::Slash}},
      {"PauseBreak", Accelerator{0, Key::Pause}},
      {"Down", Accelerator{0, Key::ArrowDown}},
      {"ArrowLeft", Accelerator{0, Key::ArrowLeft}},
      {"Num7", Accelerator{0, plus(Key::Numpad0, 7)}},
      {"Numpad7", Accelerator{0, plus(Key::Numpad0, 7)}},
      {"NumPlus", Accelerator{0, Key::NumpadAdd}},
      {"NumpadEnter", Accelerator{0, Key::NumpadEnter}},
      {"F1", Accelerator{0, Key::F1}},
      {"Shift+F24", Accelerator{kShift, Key::F24}},
      {"MediaTrackPrev", Accelerator{0, Key::MediaTrackPrevious}},
      {"VolumeMute", Accelerator{0, Key::AudioVolumeMute}},
      {"AudioVolumeUp", Accelerator{0, Key::AudioVolumeUp}},
      // Refusals.
      {"Meta+A", std::nullopt, "unknown key \"Meta\""},
      {"Control++A", std::nullopt, "a key name is empty"},
      {"", std::nullopt, "a key name is empty"},
      {"Control+ ", std::nullopt, "a key name is empty"},
      {"A+Control", std::nullopt, "\"Control\" comes after the key"},
      {"Control+A+B", std::nullopt, "\"B\" comes after the key"},
      {"Control+Alt", std::nullopt, "there is no key after the modifiers"},
      {"F25", std::nullopt, "unknown key \"F25\""},
      {"AltRight", std::nullopt, "unknown key \"AltRight\""},
      {"MetaRight", std::nullopt, "unknown key \"MetaRight\""},
      {"Fn", std::nullopt, "unknown key \"Fn\""},
      {"Control+ß", std::nullopt, "unknown key \"ß\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = platform::parse_accelerator(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << parsed.error().display();
      EXPECT_EQ(*parsed, *c.parsed);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().display(), c.error);
    }
  }
}

TEST(Accelerator, IdIsTheModifiersOverTheKey) {
  auto a = platform::parse_accelerator("Control+Alt+Space").value();
  auto b = platform::parse_accelerator("alt + ctrl + SPACE").value();
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(a.id() >> 16, unsigned{kControl | kAlt});
  EXPECT_EQ(a.id() & 0xFFFF, static_cast<unsigned>(Key::Space));
  EXPECT_NE(a.id(), platform::parse_accelerator("Control+Space").value().id());
  EXPECT_NE(a.id(), platform::parse_accelerator("Control+Alt+Enter").value().id());
}

TEST(Accelerator, EveryLetterDigitAndFunctionKeyIsItsOwnKey) {
  std::vector<std::uint32_t> ids;
  for (char c = 'A'; c <= 'Z'; ++c)
    ids.push_back(platform::parse_accelerator(std::string(1, c))->id());
  for (char c = '0'; c <= '9'; ++c)
    ids.push_back(platform::parse_accelerator(std::string(1, c))->id());
  for (int n = 0; n <= 9; ++n)
    ids.push_back(platform::parse_accelerator("Numpad" + std::to_string(n))->id());
  for (int n = 1; n <= 24; ++n)
    ids.push_back(platform::parse_accelerator("F" + std::to_string(n))->id());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.size(), 26u + 10u + 10u + 24u);
}

// The page saves a captured key only when its code is one it lists as readable; this holds the
// list to what this parser reads, alone and after modifiers, and its refused codes to what it
// does not, so the page never saves a shortcut that cannot be registered.
TEST(Accelerator, ReadsEveryKeyCodeThePageSavesAndNoneItRefuses) {
  const auto text = fakes::read_file(QW_SOURCE_DIR "/ui/src/shortcut/keyCodes.json");
  ASSERT_FALSE(text.empty());
  const auto codes = nlohmann::json::parse(text);
  ASSERT_GT(codes.at("readable").size(), 100u);
  for (const auto& code : codes.at("readable")) {
    SCOPED_TRACE(code.get<std::string>());
    EXPECT_TRUE(platform::parse_accelerator(code.get<std::string>()));
    EXPECT_TRUE(platform::parse_accelerator("Control+Alt+Shift+Super+" + code.get<std::string>()));
  }
  ASSERT_FALSE(codes.at("refused").empty());
  for (const auto& code : codes.at("refused")) {
    SCOPED_TRACE(code.get<std::string>());
    EXPECT_FALSE(platform::parse_accelerator("Control+" + code.get<std::string>()));
  }
}

}  // namespace
