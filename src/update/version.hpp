// Version texts as the update manifest and the signed trusted comment carry them: numeric
// "MAJOR.MINOR.PATCH", optionally followed by "-" and a pre-release label.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Empty for a release. A pre-release comes before the release of the same numbers.
  std::string pre;

  // None for anything that is not such a text (a leading "v", missing parts, signs, blanks).
  static std::optional<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const = default;
};

// True when `candidate` parses and is strictly newer than `running`; an unreadable text is never
// newer, so it can never be offered or installed.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace update
