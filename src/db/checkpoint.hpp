// Copying the write-ahead log into the database file, so that the file alone holds every
// committed change: what a user who backs up or copies that one file expects to find in it.
#pragma once

#include <chrono>
#include <optional>

#include "db/pool.hpp"
#include "error/error.hpp"

namespace db {

// How far a checkpoint goes. Passive copies what it can without waiting for anyone. Truncate
// waits, up to the connections' busy timeout, for the reads and writes under way on other
// connections, copies everything and empties the log; when that wait runs out it copies what it
// can, as Passive does.
enum class Checkpoint { Passive, Truncate };

// An error when the log could not be copied whole. A truncating checkpoint waits for the
// others' locks up to `busy_limit` when that is shorter than the connections' busy timeout: at a
// quit, what is left of the quit's time.
Result<void> checkpoint(const DbPool& pool, Checkpoint mode,
                        std::optional<std::chrono::milliseconds> busy_limit = std::nullopt);

}  // namespace db
