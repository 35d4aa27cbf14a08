// Opening the database file: its folder, the pool and the schema. Start-up adds the seed steps
// on top.
#pragma once

#include <filesystem>

#include "db/pool.hpp"
#include "error/error.hpp"

namespace db {

// Creates the file's folder (and missing ancestors) for the user alone, opens the pool with
// its first connection and runs the migrations. Failures: AppError::Message "could not create
// {folder}: {reason}", AppError::Db for the pool, AppError::Migrate for the schema.
Result<DbPool> connect(const std::filesystem::path& file, DbPool::Options options = {});

}  // namespace db
