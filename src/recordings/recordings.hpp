// The recording files of takes: one WAV file per take in the recordings folder beside the
// database. A file name read from the database is only ever turned into a path here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"

namespace recordings {

// The folder joined with a stored file name, or nullopt when the name could lead outside the
// folder: empty, holding "/" or "\", or holding ".." anywhere. Nothing else is checked.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& dir,
                                               std::string_view name);

// The whole file. A refused name, a missing file or any read failure is NotFound naming "that
// recording" / "这段录音" (by the UI-language flag at the time of the call).
Result<std::vector<std::uint8_t>> read(const std::filesystem::path& dir, std::string_view name);

// Writes a recording under `name`, for the user alone (0600): it holds the user's voice. A file
// of the same name left from before is overwritten and brought to the same mode. A refused
// name or a failed write is AppError::Audio, in the UI language.
Result<void> write(const std::filesystem::path& dir, std::string_view name,
                   const std::vector<std::uint8_t>& bytes);

// Removes the named files, skipping refused names and ignoring every failure: the rows are
// already gone, so a file left behind is only clutter that the start-up sweep clears.
// Never removes a folder, not even an empty one.
void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

// Removes every entry of the folder whose name `keep` does not hold, as a file only (sub-folders
// stay), and answers how many went. Names that are not valid UTF-8 are left alone: stored names
// are text, so such a file cannot be told apart from one a take names. A folder that cannot be
// listed removes nothing.
std::size_t remove_unnamed(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep);

}  // namespace recordings
