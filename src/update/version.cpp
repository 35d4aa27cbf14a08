/*
 * Parses version texts into three numbers and a pre-release label, and orders them. is_newer
 * parses both texts before comparing, so any text that parse refuses never counts as newer.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One number of the triple: digits only, no leading zero unless it is "0", and small enough.
std::optional<std::uint64_t> number(std::string_view text) {
  // Nine digits at most keeps every value below one billion, so from_chars cannot overflow.
  if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool is_label_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  std::string_view pre;
  // The first dash splits off the label, so "1.2.3-rc-1" has the label "rc-1", while "1.2.3-" is
  // refused.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty() || pre.size() > 64 || !std::ranges::all_of(pre, is_label_char))
      return std::nullopt;
  }
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = number(text.substr(0, first));
  const auto minor = number(text.substr(first + 1, second - first - 1));
  const auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch, std::string(pre)};
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // Only one label empty: that one is the release and wins, so "1.0.0" > "1.0.0-rc1". Labels
  // compare as plain text, so "rc10" < "rc9".
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  return pre <=> other.pre;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  const auto a = Version::parse(candidate);
  const auto b = Version::parse(running);
  return a && b && *a > *b;
}

}  // namespace update
