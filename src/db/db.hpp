// Opening the application's database: the one entry point start-up calls.
#pragma once

#include <filesystem>

#include "db/pool.hpp"
#include "db/seed.hpp"
#include "error/error.hpp"

namespace db {

// Creates the folder and the file when missing, applies the migrations, seeds the built-in
// provider, runs the one-time usage backfill and sets the UI-language flag from the stored
// settings, then hands out the pool. `presets` tells the seed which presets exist. Blocks; any
// failure ends start-up, and steps that completed before it stay done.
Result<DbPool> open(const std::filesystem::path& file, const seed::Presets& presets);

// Whether `open` would make the database afresh: the file is missing, or holds no tables (an
// empty file, as a full disk or a failed copy leaves one, is taken by SQLite for a new
// database). False when the file cannot be read as a database or `open` would refuse it
// (check_files); `open` then says why. Reads only; call it before `open`.
bool is_new(const std::filesystem::path& file);

}  // namespace db
