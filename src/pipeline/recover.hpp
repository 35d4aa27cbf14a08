// What a start makes of the dictations that the last run left unfinished on disk: a crash while
// recording or transcribing, a display that closed, a database that refused the take to the
// end. Each becomes an error take with its recording, which "Transcribe again" finishes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "db/pool.hpp"

namespace pipeline {

struct Recovered {
  std::size_t kept = 0;     // error takes made
  std::size_t dropped = 0;  // removed: the user keeps no history
};

// The error take's text, in the current UI language.
std::string unfinished_text();

// Runs before the start-up sweep, which never removes what is left here. A recording whose take
// was stored after all (the crash came between the two) only goes; with the history "off" the
// user asked to keep nothing, and it goes too. One that cannot be stored now (a database that
// cannot be read or written) stays for the next start.
Recovered recover_unfinished(const db::DbPool& db, const std::filesystem::path& recordings_dir);

}  // namespace pipeline
