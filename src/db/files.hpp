// The database file and the files SQLite keeps beside it ("-wal", "-shm", "-journal"), as they
// must be for a connection to be opened on them.
#pragma once

#include <filesystem>
#include <optional>

#include "error/error.hpp"

namespace db {

// Each of the four is missing or a file of its own in the folder: not a symbolic link, not a
// second name (a hard link) of a file that may lie anywhere, not a folder or anything else that
// is no file. Through a link every connection would write the file it leads to, and SQLite
// would make the others beside that one. A refusal is AppError::Db naming the file and saying
// why, in the UI language. Looks only; makes nothing.
Result<void> check_files(const std::filesystem::path& file);

// From now on, for the whole process, every file SQLite opens is looked at once it is open, by
// its descriptor: a file that has a second name, or anything but a file where SQLite means to
// write, is closed again and SQLite fails as it does for a file it cannot open. check_files
// looks at names, and SQLite opens the companions by name whenever it needs them, long after:
// a name swapped for a link in between would be written through. Installs itself once; call
// before the first connection is opened. Thread-safe.
void check_what_is_opened();

// The name of SQLite's file layer to open `file` with. For a database reached through a
// descriptor of its folder ("/proc/self/fd/{n}/quillowind.sqlite3"), SQLite's own default layer
// except that such a path is kept as given rather than turned into the folder's name, so that
// every connection, journal and companion opened later is in the folder held, wherever it has
// been moved and whatever has been put by its name (a bind mount, a new folder); with
// check_what_is_opened, the files of a held folder are opened in it by descriptor and never
// through a link. Null (the default layer) for any other path. Registered once. Thread-safe.
inline constexpr const char* kHeldFolderVfs = "quillowind-held";
const char* vfs_for(const std::filesystem::path& file);

// While it lives, SQLite's open on this thread of a file named as `file` is (the name looked
// at now) must reach that very file: another file renamed into its place in between is
// refused, as check_files refuses a link.
class ExpectOpened {
 public:
  explicit ExpectOpened(const std::filesystem::path& file);
  ~ExpectOpened();
  ExpectOpened(const ExpectOpened&) = delete;
  ExpectOpened& operator=(const ExpectOpened&) = delete;
};

// The refusal behind the SQLite failure just seen on this thread, when the check above refused
// a file: AppError::Db with the texts check_files gives for that file. Clears it.
std::optional<AppError> take_refusal();

}  // namespace db
