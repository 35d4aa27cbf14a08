/*
 * Turns an accelerator text into modifier bits and one key. A table built once maps each
 * upper-case token name to a Modifier or an AcceleratorKey. The names cover modifier aliases,
 * letters, digits, numpad digits, punctuation by name and by symbol, named keys and F1 to F24.
 * parse_accelerator splits the text at "+", trims each token, upper-cases it and looks it up.
 * Modifiers are ORed together, the key is remembered, and anything after the key, empty or unknown
 * ends the parse with an error.
 */
#include "platform/accelerator.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "util/text.hpp"

namespace platform {
namespace {

using Token = std::variant<Modifier, AcceleratorKey>;

// Relies on the enum's contiguous runs (A+n, Digit0+n, Numpad0+n, F1+n); n must stay inside its
// run. For example, offset(A, 2) is 1+2 = 3, the letter C.
AcceleratorKey offset(AcceleratorKey first, int n) {
  return static_cast<AcceleratorKey>(static_cast<std::uint16_t>(first) + n);
}

// Every accepted token, upper case, with what it stands for.
std::map<std::string, Token, std::less<>> build_tokens() {
  std::map<std::string, Token, std::less<>> t;
  // emplace never overwrites, so if a name were listed twice its first meaning would stay.
  for (const char* name : {"ALT", "OPTION"}) t.emplace(name, kAlt);
  for (const char* name :
       {"CONTROL", "CTRL", "COMMANDORCONTROL", "COMMANDORCTRL", "CMDORCTRL", "CMDORCONTROL"})
    t.emplace(name, kControl);
  t.emplace("SHIFT", kShift);
  for (const char* name : {"SUPER", "COMMAND", "CMD"}) t.emplace(name, kSuper);

  // Each letter is accepted bare and with a "KEY" prefix, so "q" and "KeyQ" both become A+16.
  for (int n = 0; n < 26; ++n) {
    const std::string letter(1, static_cast<char>('A' + n));
    t.emplace(letter, offset(AcceleratorKey::A, n));
    t.emplace("KEY" + letter, offset(AcceleratorKey::A, n));
  }
  // Four spellings per digit: "5" and "DIGIT5" reach Digit0+5, while "NUM5" and "NUMPAD5" reach
  // the distinct Numpad0+5.
  for (int n = 0; n < 10; ++n) {
    const std::string digit(1, static_cast<char>('0' + n));
    t.emplace(digit, offset(AcceleratorKey::Digit0, n));
    t.emplace("DIGIT" + digit, offset(AcceleratorKey::Digit0, n));
    t.emplace("NUMPAD" + digit, offset(AcceleratorKey::Numpad0, n));
    t.emplace("NUM" + digit, offset(AcceleratorKey::Numpad0, n));
  }
  // Punctuation is listed both by name and by its character. "+" has no entry because the parser
  // always splits on it, so "Ctrl++" yields an empty token.
  const std::pair<const char*, AcceleratorKey> named[] = {
      {"BACKQUOTE", AcceleratorKey::Backquote},
      {"`", AcceleratorKey::Backquote},
      {"BACKSLASH", AcceleratorKey::Backslash},
      {"\\", AcceleratorKey::Backslash},
      {"BRACKETLEFT", AcceleratorKey::BracketLeft},
      {"[", AcceleratorKey::BracketLeft},
      {"BRACKETRIGHT", AcceleratorKey::BracketRight},
      {"]", AcceleratorKey::BracketRight},
      {"COMMA", AcceleratorKey::Comma},
      {",", AcceleratorKey::Comma},
      {"EQUAL", AcceleratorKey::Equal},
      {"=", AcceleratorKey::Equal},
      {"MINUS", AcceleratorKey::Minus},
      {"-", AcceleratorKey::Minus},
      {"PERIOD", AcceleratorKey::Period},
      {".", AcceleratorKey::Period},
      {"QUOTE", AcceleratorKey::Quote},
      {"'", AcceleratorKey::Quote},
      {"SEMICOLON", AcceleratorKey::Semicolon},
      {";", AcceleratorKey::Semicolon},
      {"SLASH", AcceleratorKey::Slash},
      {"/", AcceleratorKey::Slash},
      {"BACKSPACE", AcceleratorKey::Backspace},
      {"CAPSLOCK", AcceleratorKey::CapsLock},
      {"ENTER", AcceleratorKey::Enter},
      {"SPACE", AcceleratorKey::Space},
      {"TAB", AcceleratorKey::Tab},
      {"DELETE", AcceleratorKey::Delete},
      {"END", AcceleratorKey::End},
      {"HOME", AcceleratorKey::Home},
      {"INSERT", AcceleratorKey::Insert},
      {"PAGEDOWN", AcceleratorKey::PageDown},
      {"PAGEUP", AcceleratorKey::PageUp},
      {"PRINTSCREEN", AcceleratorKey::PrintScreen},
      {"SCROLLLOCK", AcceleratorKey::ScrollLock},
      {"PAUSE", AcceleratorKey::Pause},
      {"PAUSEBREAK", AcceleratorKey::Pause},
      {"ESCAPE", AcceleratorKey::Escape},
      {"ESC", AcceleratorKey::Escape},
      {"ARROWDOWN", AcceleratorKey::ArrowDown},
      {"DOWN", AcceleratorKey::ArrowDown},
      {"ARROWLEFT", AcceleratorKey::ArrowLeft},
      {"LEFT", AcceleratorKey::ArrowLeft},
      {"ARROWRIGHT", AcceleratorKey::ArrowRight},
      {"RIGHT", AcceleratorKey::ArrowRight},
      {"ARROWUP", AcceleratorKey::ArrowUp},
      {"UP", AcceleratorKey::ArrowUp},
      {"NUMLOCK", AcceleratorKey::NumLock},
      {"NUMPADADD", AcceleratorKey::NumpadAdd},
      {"NUMADD", AcceleratorKey::NumpadAdd},
      {"NUMPADPLUS", AcceleratorKey::NumpadAdd},
      {"NUMPLUS", AcceleratorKey::NumpadAdd},
      {"NUMPADDECIMAL", AcceleratorKey::NumpadDecimal},
      {"NUMDECIMAL", AcceleratorKey::NumpadDecimal},
      {"NUMPADDIVIDE", AcceleratorKey::NumpadDivide},
      {"NUMDIVIDE", AcceleratorKey::NumpadDivide},
      {"NUMPADENTER", AcceleratorKey::NumpadEnter},
      {"NUMENTER", AcceleratorKey::NumpadEnter},
      {"NUMPADEQUAL", AcceleratorKey::NumpadEqual},
      {"NUMEQUAL", AcceleratorKey::NumpadEqual},
      {"NUMPADMULTIPLY", AcceleratorKey::NumpadMultiply},
      {"NUMMULTIPLY", AcceleratorKey::NumpadMultiply},
      {"NUMPADSUBTRACT", AcceleratorKey::NumpadSubtract},
      {"NUMSUBTRACT", AcceleratorKey::NumpadSubtract},
      {"MEDIAPLAY", AcceleratorKey::MediaPlay},
      {"MEDIAPAUSE", AcceleratorKey::MediaPause},
      {"MEDIAPLAYPAUSE", AcceleratorKey::MediaPlayPause},
      {"MEDIASTOP", AcceleratorKey::MediaStop},
      {"MEDIATRACKNEXT", AcceleratorKey::MediaTrackNext},
      {"MEDIATRACKPREVIOUS", AcceleratorKey::MediaTrackPrevious},
      {"MEDIATRACKPREV", AcceleratorKey::MediaTrackPrevious},
      {"AUDIOVOLUMEDOWN", AcceleratorKey::AudioVolumeDown},
      {"VOLUMEDOWN", AcceleratorKey::AudioVolumeDown},
      {"AUDIOVOLUMEUP", AcceleratorKey::AudioVolumeUp},
      {"VOLUMEUP", AcceleratorKey::AudioVolumeUp},
      {"AUDIOVOLUMEMUTE", AcceleratorKey::AudioVolumeMute},
      {"VOLUMEMUTE", AcceleratorKey::AudioVolumeMute},
  };
  for (const auto& [name, key] : named) t.emplace(name, key);
  // n runs from 0 to 23, so "F12" maps to F1+11 = 131 and "F24" to the enum's F24.
  for (int n = 0; n < 24; ++n) t.emplace(fmt::format("F{}", n + 1), offset(AcceleratorKey::F1, n));
  return t;
}

const std::map<std::string, Token, std::less<>>& tokens() {
  // A function-local static is built on the first call, and C++ makes that initialization happen
  // once even across threads.
  static const auto table = build_tokens();
  return table;
}

// ASCII upper case: the token names are ASCII, so any other byte simply fails to match.
std::string upper(std::string_view text) {
  // Works on a copy because the map is searched with the upper-cased std::string, not the caller's
  // view.
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

AppError invalid(std::string text) {
  return AppError::runtime(std::move(text));
}

}  // namespace

// Trace "control + alt+space": the trimmed tokens are CONTROL, ALT and SPACE, giving modifiers 2|1
// = 3 and key Space (63). The resulting id() is 3<<16 | 63.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::optional<AcceleratorKey> key;
  std::size_t start = 0;
  while (true) {
    // Without a '+', the rest of the text is the last token; a trailing '+' leaves an empty final
    // token that the check below rejects.
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string_view token = util::text::trim_unicode(raw);
    if (token.empty()) return std::unexpected(invalid("a key name is empty"));
    // The key must be the last token, so "A+Ctrl" fails on "Ctrl" once A has been taken as the
    // key.
    if (key) return std::unexpected(invalid(fmt::format("\"{}\" comes after the key", token)));
    const auto found = tokens().find(upper(token));
    if (found == tokens().end())
      return std::unexpected(invalid(fmt::format("unknown key \"{}\"", token)));
    // Modifiers are ORed, so a repeated modifier such as "Ctrl+Control" counts once and is not an
    // error.
    if (const auto* modifier = std::get_if<Modifier>(&found->second))
      accelerator.modifiers |= *modifier;
    else
      key = std::get<AcceleratorKey>(found->second);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when every token was a modifier, as in "Ctrl+Alt".
  if (!key) return std::unexpected(invalid("there is no key after the modifiers"));
  accelerator.key = *key;
  return accelerator;
}

}  // namespace platform
