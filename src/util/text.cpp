#include "util/text.hpp"
#include "util/text_cut.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace util::text {

std::string_view trim_unicode(std::string_view utf8) {
  // ICU's macros take int32_t offsets; nothing this trims (addresses, model names) comes near
  // 2 GiB, so a larger text is left as it is rather than walked with truncated offsets.
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return utf8;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence gives a negative c, which is not white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }

  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

// Languages written without spaces: every character is a word of its own.
bool is_cjk(UChar32 c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // Below these two code points nothing non-ASCII is alphabetic or numeric either.
  if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (c < 0xB2) return false;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Joiners keep a word together ("don't", "state-of-the-art") only once a word has begun.
bool is_joiner(UChar32 c) {
  return c == '\'' || c == 0x2019 || c == '-';
}

// The length of the well-formed sequence at the start of `rest`, or 0 when it is ill-formed;
// `bad` is then the length of the maximal subpart to replace by one U+FFFD.
std::size_t sequence_length(std::string_view rest, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= rest.size()) return 0;
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return 0;
    bad = i + 1;
  }
  return length;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t bad = 1;
    const std::size_t length = sequence_length(bytes, bad);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < utf8.size(); ++end) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  return utf8.substr(0, end);
}

namespace {

// Parts of a word written with spaces between words: a cut between two of them splits it.
bool glues(UChar32 c) {
  return (is_alphanumeric(c) && !is_cjk(c)) || is_joiner(c);
}

}  // namespace

std::string_view first_chars_at_word_end(std::string_view utf8, std::size_t count,
                                         std::size_t reach) {
  const std::string_view head = first_chars(utf8, count);
  if (head.size() == utf8.size()) return head;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  auto end = static_cast<std::int32_t>(head.size());
  UChar32 next = 0;
  {
    std::int32_t at = end;
    U8_NEXT(bytes, at, length, next);
  }
  for (std::size_t step = 0; step <= reach && end > 0; ++step) {
    std::int32_t start = end;
    UChar32 previous = 0;
    U8_PREV(bytes, 0, start, previous);
    if (!glues(previous) || !glues(next)) return utf8.substr(0, static_cast<std::size_t>(end));
    next = previous;
    end = start;
  }
  return head;
}

std::string shorten(std::string_view utf8, std::size_t count) {
  const std::string_view kept = first_chars(utf8, count);
  std::string out(kept);
  if (kept.size() < utf8.size()) out += "…";
  return out;
}

std::string drop_controls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20) {
      if (byte == '\t' || byte == '\n' || byte == '\r') out += utf8[i];
      continue;
    }
    if (byte == 0x7F) continue;
    // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F. Stray bytes elsewhere
    // are not read as anything and stay.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += utf8[i];
  }
  return out;
}

std::uint64_t word_count(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::size_t length = utf8.size();
  std::uint64_t count = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (is_cjk(c)) {
      ++count;
      in_run = false;
    } else if (is_alphanumeric(c)) {
      if (!in_run) ++count;
      in_run = true;
    } else if (!(in_run && is_joiner(c))) {
      in_run = false;
    }
  }
  return count;
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t bad = 1;
    const std::size_t length = sequence_length(bytes, bad);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace util::text
