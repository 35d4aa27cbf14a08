// A small note one process leaves in a folder of the user's for a later one to read once: the
// supervising parent's word, after it gave up, for the next start to tell.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "util/fd.hpp"

namespace platform::note {

// Leaves `text` as the file `name` in `folder` (an open folder), readable by the user alone. It
// is written under a name of its own first and renamed into place, so a reader never sees half
// of it and a link in its place is replaced, never followed.
Result<void> leave(const util::Fd& folder, std::string_view name, std::string_view text);

// Takes the note `name` out of `folder`: its text, and the file gone. nullopt when there is
// none, and for anything that is not a note left here: a link, a folder, a file of another user
// or one longer than `most` bytes is left as it is.
std::optional<std::string> take(const util::Fd& folder, std::string_view name,
                                std::size_t most = 256);

}  // namespace platform::note
