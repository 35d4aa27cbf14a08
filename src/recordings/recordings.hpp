// The recording files of takes: one WAV file per take in the recordings folder beside the
// database. A file name read from the database is only ever turned into a path here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Removes the named files, skipping refused names and ignoring every failure: the rows are
// already gone, so a file left behind is only clutter that the start-up sweep clears.
// Never removes a folder, not even an empty one.
void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

}  // namespace recordings
