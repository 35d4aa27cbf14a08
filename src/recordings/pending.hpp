// The note that recordings found beside a new database still wait to be set aside.
//
// They are the history the database lost, and only a set-aside keeps a later start's sweep from
// removing them as leftovers. The note is written before the database is made and removed once
// the set-aside is done, so a start that could not do it (a folder that could not be used, a
// crash) leaves the job to the next start, whichever start that is.
#pragma once

#include <filesystem>

#include "error/error.hpp"

namespace recordings::pending {

// The note's place: beside the database, in the data folder.
std::filesystem::path note_in(const std::filesystem::path& data_dir);

// Writes the note, for the user alone, and makes it last through a crash of the machine before
// the database is made. Runtime error with the system's text when it cannot be written.
Result<void> note(const std::filesystem::path& file);

// Whether the note is there (anything at all in its place counts: better kept than swept).
bool noted(const std::filesystem::path& file);

// Removes the note; a failure only means the next start sets aside once more, which is
// harmless.
void clear(const std::filesystem::path& file);

}  // namespace recordings::pending
