#include "platform/instance.hpp"

#include <fmt/format.h>

namespace platform::instance {
namespace {

// sun_path of a Unix socket address: 108 bytes, the last one the NUL.
constexpr std::size_t kLongestAddress = 107;

}  // namespace

Line match_line(std::string_view received, std::string_view expected) {
  if (received == expected) return Line::Matched;
  if (received.size() < expected.size() && expected.starts_with(received)) return Line::Incomplete;
  return Line::Refused;
}

std::string socket_address(const std::filesystem::path& dir, int dir_fd) {
  std::string direct = (dir / kSocketName).string();
  if (direct.size() <= kLongestAddress) return direct;
  return fmt::format("/proc/self/fd/{}/{}", dir_fd, kSocketName);
}

}  // namespace platform::instance
