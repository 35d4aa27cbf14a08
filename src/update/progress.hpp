// The download's percent as the page is told it: what to send after each chunk, without
// repeating a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace update {

// A percent 0 to 100, or none when the server gave no size.
using Percent = std::optional<int>;

class Progress {
 public:
  // After a chunk: the value to send, or nothing when it equals the last one sent. The first
  // chunk always sends.
  std::optional<Percent> on_chunk(std::size_t length, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::optional<Percent> last_sent_;
};

}  // namespace update
