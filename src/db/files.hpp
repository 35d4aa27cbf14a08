// The database file and the files SQLite keeps beside it ("-wal", "-shm", "-journal"), as they
// must be for a connection to be opened on them.
#pragma once

#include <filesystem>

#include "error/error.hpp"

namespace db {

// Each of the four is missing or a file of its own in the folder: not a symbolic link, not a
// second name (a hard link) of a file that may lie anywhere, not a folder or anything else that
// is no file. Through a link every connection would write the file it leads to, and SQLite
// would make the others beside that one. A refusal is AppError::Db naming the file and saying
// why, in the UI language. Looks only; makes nothing.
Result<void> check_files(const std::filesystem::path& file);

}  // namespace db
