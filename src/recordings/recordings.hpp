// The recording files of takes: one WAV file per take in the recordings folder beside the
// database. A file name read from the database is only ever turned into a path here.
//
// Nothing inside the folder is reached through a symbolic link: a link in place of a recording
// would lead reads, writes and removals to files that are not recordings. The folder itself may
// be a link to a folder of the user's own (recordings moved to another disk); a link to anything
// else makes the folder unusable: nothing is read from it, written to it or removed in it
// (platform::dirs::open_folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.hpp"

namespace recordings {

// The largest file a recording can be: the WAV header and 16-bit samples at 16 kHz for the
// longest dictation (stopped at 295 s), with a margin for a stop that comes late. A larger file
// is not one of the application's recordings.
inline constexpr std::uint64_t kMaxFileBytes = 44 + 2 * 16'000 * 320;

// The folder joined with a stored file name, or nullopt when the name could lead outside the
// folder: empty, holding "/" or "\", or holding ".." anywhere. Nothing else is checked.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& dir,
                                               std::string_view name);

// Whether the name is one the application gives a recording: a take's id (a version 4 UUID in
// lower-case hyphenated text) followed by ".wav".
bool is_recording_name(std::string_view name);

// The name a recording is written under until it is whole: the recording's name and ".partial",
// which is no recording name, so that neither a sweep nor a set-aside takes it for one. A file
// of that name is what a crash left half-written; both remove it.
std::string partial_name(std::string_view name);

// The whole file. It must be a regular file in the folder, reached without following a link,
// with no other name (no hard link), and no larger than kMaxFileBytes; opening it never waits (a named pipe is no recording). A
// refused name, a missing file, anything else in its place or any read failure is NotFound
// naming "that recording" / "这段录音" (by the UI-language flag at the time of the call).
Result<std::vector<std::uint8_t>> read(const std::filesystem::path& dir, std::string_view name);

// Makes what was written through a descriptor last through a power cut: a file's bytes, or a
// folder's entries. Answers 0, or the error number. The system's fsync unless a test gives its
// own to watch the order or to make it fail.
using Sync = std::function<int(int fd)>;

// Writes a recording under `name`, for the user alone (0600): it holds the user's voice. It is
// written under partial_name first and takes its name only once it is whole, so a write that
// fails part-way (a full disk) leaves nothing behind to take the space the take still needs,
// and a file of the same name left from before stays as it was until it is replaced whole. A
// link or anything else that is not a regular file in its place is not written through. A
// refused name, an unusable folder or a failed write is AppError::Audio, in the UI language.
// The bytes are synced before the rename and the folder after it.
Result<void> write(const std::filesystem::path& dir, std::string_view name,
                   const std::vector<std::uint8_t>& bytes, const Sync& sync = {});

// Removes the named files, skipping refused names and ignoring every failure: the rows are
// already gone, so a file left behind is only clutter that the start-up sweep clears.
// Never removes a folder, not even an empty one; a link goes, not what it points at.
void delete_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

// Removes every file named as a recording (is_recording_name) whose name `keep` does not hold,
// and answers how many went; half-written ones (partial_name) go too, uncounted. Anything else in
// the folder is the user's and stays, as do sub-folders. A folder that cannot be listed removes
// nothing.
std::size_t remove_unnamed(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep);

// Where set_aside put the recordings.
struct SetAside {
  std::size_t moved = 0;
  std::filesystem::path folder;  // empty when nothing moved
};

// Moves every file named as a recording whose name `keep` does not hold into a new sub-folder
// "kept-{UTC time}" made for the user alone, where no sweep and no removal by name reaches it;
// the sub-folder is made only when there is something to move. Half-written ones are removed.
// A folder that is not there holds nothing to move. Whatever stops the moving (a folder that
// cannot be opened or listed, a sub-folder that cannot be made, a recording that cannot be
// moved) is AppError::Runtime, saying why; what could not be moved stays where it was.
Result<SetAside> set_aside(const std::filesystem::path& dir,
                           const std::unordered_set<std::string>& keep, const Sync& sync = {});

}  // namespace recordings
