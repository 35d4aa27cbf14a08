/*
 * Parses text such as "Ctrl+Shift+K" into an Accelerator. The text is split on "+", and each piece
 * is trimmed, upper-cased and looked up in a table of every accepted name, built once, which maps
 * it to a modifier or a key. Modifiers accumulate into a bit set. Exactly one key must come, and
 * it must come last. Each failure returns a runtime AppError that names the token at fault.
 */
#include "shortcuts/accelerator.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "util/text.hpp"

namespace shortcuts {
namespace {

using Token = std::variant<Modifier, Key>;

// Relies on the Key values of each run (A to Z, Digit0 to 9, Numpad0 to 9, F1 to F24) being
// consecutive in the enum; for example, offset(Key::A, 2) gives Key::C.
Key offset(Key first, int n) {
  return static_cast<Key>(static_cast<std::uint16_t>(first) + n);
}

// Every accepted token, upper case, with what it stands for.
std::map<std::string, Token, std::less<>> build_tokens() {
  std::map<std::string, Token, std::less<>> t;
  // emplace keeps the first entry for a name, so a later duplicate name in this function would be
  // ignored rather than replace it.
  for (const char* name : {"ALT", "OPTION"}) t.emplace(name, kAlt);
  for (const char* name :
       {"CONTROL", "CTRL", "COMMANDORCONTROL", "COMMANDORCTRL", "CMDORCTRL", "CMDORCONTROL"})
    t.emplace(name, kControl);
  t.emplace("SHIFT", kShift);
  for (const char* name : {"SUPER", "COMMAND", "CMD"}) t.emplace(name, kSuper);

  // Both "K" and "KEYK" map to Key::K.
  for (int n = 0; n < 26; ++n) {
    const std::string letter(1, static_cast<char>('A' + n));
    t.emplace(letter, offset(Key::A, n));
    t.emplace("KEY" + letter, offset(Key::A, n));
  }
  for (int n = 0; n < 10; ++n) {
    const std::string digit(1, static_cast<char>('0' + n));
    t.emplace(digit, offset(Key::Digit0, n));
    t.emplace("DIGIT" + digit, offset(Key::Digit0, n));
    // "NUMPAD5" and "NUM5" both name the numpad key, while plain "5" and "DIGIT5" name the top-row
    // one.
    t.emplace("NUMPAD" + digit, offset(Key::Numpad0, n));
    t.emplace("NUM" + digit, offset(Key::Numpad0, n));
  }
  const std::pair<const char*, Key> named[] = {
      {"BACKQUOTE", Key::Backquote},
      {"`", Key::Backquote},
      {"BACKSLASH", Key::Backslash},
      {"\\", Key::Backslash},
      {"BRACKETLEFT", Key::BracketLeft},
      {"[", Key::BracketLeft},
      {"BRACKETRIGHT", Key::BracketRight},
      {"]", Key::BracketRight},
      {"COMMA", Key::Comma},
      {",", Key::Comma},
      {"EQUAL", Key::Equal},
      {"=", Key::Equal},
      {"MINUS", Key::Minus},
      {"-", Key::Minus},
      {"PERIOD", Key::Period},
      {".", Key::Period},
      {"QUOTE", Key::Quote},
      {"'", Key::Quote},
      {"SEMICOLON", Key::Semicolon},
      {";", Key::Semicolon},
      {"SLASH", Key::Slash},
      {"/", Key::Slash},
      {"BACKSPACE", Key::Backspace},
      {"CAPSLOCK", Key::CapsLock},
      {"ENTER", Key::Enter},
      {"SPACE", Key::Space},
      {"TAB", Key::Tab},
      {"DELETE", Key::Delete},
      {"END", Key::End},
      {"HOME", Key::Home},
      {"INSERT", Key::Insert},
      {"PAGEDOWN", Key::PageDown},
      {"PAGEUP", Key::PageUp},
      {"PRINTSCREEN", Key::PrintScreen},
      {"SCROLLLOCK", Key::ScrollLock},
      {"PAUSE", Key::Pause},
      {"PAUSEBREAK", Key::Pause},
      {"ESCAPE", Key::Escape},
      {"ESC", Key::Escape},
      {"ARROWDOWN", Key::ArrowDown},
      {"DOWN", Key::ArrowDown},
      {"ARROWLEFT", Key::ArrowLeft},
      {"LEFT", Key::ArrowLeft},
      {"ARROWRIGHT", Key::ArrowRight},
      {"RIGHT", Key::ArrowRight},
      {"ARROWUP", Key::ArrowUp},
      {"UP", Key::ArrowUp},
      {"NUMLOCK", Key::NumLock},
      {"NUMPADADD", Key::NumpadAdd},
      {"NUMADD", Key::NumpadAdd},
      {"NUMPADPLUS", Key::NumpadAdd},
      {"NUMPLUS", Key::NumpadAdd},
      {"NUMPADDECIMAL", Key::NumpadDecimal},
      {"NUMDECIMAL", Key::NumpadDecimal},
      {"NUMPADDIVIDE", Key::NumpadDivide},
      {"NUMDIVIDE", Key::NumpadDivide},
      {"NUMPADENTER", Key::NumpadEnter},
      {"NUMENTER", Key::NumpadEnter},
      {"NUMPADEQUAL", Key::NumpadEqual},
      {"NUMEQUAL", Key::NumpadEqual},
      {"NUMPADMULTIPLY", Key::NumpadMultiply},
      {"NUMMULTIPLY", Key::NumpadMultiply},
      {"NUMPADSUBTRACT", Key::NumpadSubtract},
      {"NUMSUBTRACT", Key::NumpadSubtract},
      {"MEDIAPLAY", Key::MediaPlay},
      {"MEDIAPAUSE", Key::MediaPause},
      {"MEDIAPLAYPAUSE", Key::MediaPlayPause},
      {"MEDIASTOP", Key::MediaStop},
      {"MEDIATRACKNEXT", Key::MediaTrackNext},
      {"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
      {"MEDIATRACKPREV", Key::MediaTrackPrevious},
      {"AUDIOVOLUMEDOWN", Key::AudioVolumeDown},
      {"VOLUMEDOWN", Key::AudioVolumeDown},
      {"AUDIOVOLUMEUP", Key::AudioVolumeUp},
      {"VOLUMEUP", Key::AudioVolumeUp},
      {"AUDIOVOLUMEMUTE", Key::AudioVolumeMute},
      {"VOLUMEMUTE", Key::AudioVolumeMute},
  };
  for (const auto& [name, key] : named) t.emplace(name, key);
  // F1 through F24: n runs from 0 to 23, so each name uses n + 1.
  for (int n = 0; n < 24; ++n) t.emplace(fmt::format("F{}", n + 1), offset(Key::F1, n));
  return t;
}

const std::map<std::string, Token, std::less<>>& tokens() {
  // Built on the first call only; a function-local static is initialized once, even when several
  // threads make that first call at the same time.
  static const auto table = build_tokens();
  return table;
}

// ASCII upper case: the token names are ASCII, so any other byte simply fails to match.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

AppError invalid(std::string text) {
  return AppError::runtime(std::move(text));
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::optional<Key> key;
  std::size_t start = 0;
  // Walks the pieces between "+" signs; on the last piece, plus is npos and substr takes the rest
  // of the text.
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Spaces around a name are allowed, so "Ctrl + K" parses the same as "Ctrl+K".
    const std::string_view token = util::text::trim_unicode(raw);
    // A leading, trailing or doubled "+" leaves an empty piece, so "Ctrl+" fails here.
    if (token.empty()) return std::unexpected(invalid("a key name is empty"));
    // Checked before the lookup, so for "K+Shift" the error says that Shift comes after the key.
    if (key) return std::unexpected(invalid(fmt::format("\"{}\" comes after the key", token)));
    const auto found = tokens().find(upper(token));
    if (found == tokens().end())
      return std::unexpected(invalid(fmt::format("unknown key \"{}\"", token)));
    // Repeating a modifier is harmless: "Ctrl+Ctrl+K" ORs the same bit in twice.
    if (const auto* modifier = std::get_if<Modifier>(&found->second))
      accelerator.modifiers |= *modifier;
    else
      key = std::get<Key>(found->second);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when there are only modifiers, as in "Ctrl+Shift".
  if (!key) return std::unexpected(invalid("there is no key after the modifiers"));
  accelerator.key = *key;
  return accelerator;
}

}  // namespace shortcuts
