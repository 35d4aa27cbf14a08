// The user's folders, by the XDG base directory rules.
#pragma once

#include <filesystem>

#include "error/error.hpp"
#include "lang/lang.hpp"
#include "util/fd.hpp"

namespace platform::dirs {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
Result<std::filesystem::path> data_home(const lang::EnvReader& env);
// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state.
Result<std::filesystem::path> state_home(const lang::EnvReader& env);

// The user's download folder: XDG_DOWNLOAD_DIR as user-dirs.dirs in the XDG config folder sets
// it, else as the environment sets it, else $HOME/Downloads. A value naming the home folder
// itself means the folder is turned off, so the fallback applies. Without a usable HOME the
// folder is unknown: AppError::runtime "unknown path". The folder may not exist yet.
Result<std::filesystem::path> download_dir(const lang::EnvReader& env);

// Reads the process environment.
lang::EnvReader process_env();

// Creates the folder and any missing parents. The folders created here are readable by the
// user alone: they hold recordings, transcripts, keys and logs; a folder that was there already
// is made so too. In the folder's own place a symbolic link is taken as the user's arrangement
// (the data moved to another disk): it is used as open_folder allows, never created through, and
// the folder it leads to keeps the mode the user gave it.
Result<void> create_private(const std::filesystem::path& dir);

// The folder, opened for work relative to it, so that nothing swapped in afterwards is followed.
// A symbolic link in its place leads to a folder the user owns, or the folder is refused: "it is
// a symbolic link to {target}, which is not a folder" or "..., a folder that belongs to another
// user". Anything else that is not a folder is "not a folder: {path}"; other failures are the
// system's text. The errors are AppError::Runtime, in English.
Result<util::Fd> open_folder(const std::filesystem::path& dir);

// Where the folder `folder` (one open_folder gave) is: its absolute path with no link in it,
// as it stands now. A path that no longer leads to that very folder (it was moved or removed)
// is an AppError::Runtime, in English.
Result<std::filesystem::path> real_path(const util::Fd& folder);

// A path to show, log or hand to another program: one through a held folder's descriptor
// ("/proc/self/fd/{n}/...", as InstanceOwner::held gives) becomes the same file by where the
// folder is now; any other path comes back as it is. Another process's "/proc/self" is its own,
// and a person cannot find a file by a descriptor number.
std::filesystem::path shown(const std::filesystem::path& path);

}  // namespace platform::dirs
