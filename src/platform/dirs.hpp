// The user's folders, by the XDG base directory rules.
#pragma once

#include <filesystem>

#include "error/error.hpp"
#include "lang/lang.hpp"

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
// user alone: they hold recordings, transcripts, keys and logs. The folder itself is never a
// symbolic link: a link in its place is an error, and what it points at is left as it is.
Result<void> create_private(const std::filesystem::path& dir);

}  // namespace platform::dirs
