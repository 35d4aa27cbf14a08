/*
 * Turns chunk lengths into a capped percent of the total, sending a value only when it changes.
 */
#include "update/progress.hpp"

#include <algorithm>

namespace update {

std::optional<Percent> Progress::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  received_ += length;
  Percent value;
  if (total && *total > 0)
    value = static_cast<int>(std::min<std::uint64_t>(received_ * 100 / *total, 100));
  // Without a total the value is none, so only the first chunk sends.
  if (last_sent_ && *last_sent_ == value) return std::nullopt;
  last_sent_ = value;
  return value;
}

}  // namespace update
