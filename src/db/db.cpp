#include "db/db.hpp"

#include "db/connect.hpp"
#include "db/seed.hpp"

namespace db {

Result<DbPool> open(const std::filesystem::path& file, const seed::Presets& presets) {
  auto pool = connect(file);
  if (!pool) return std::unexpected(pool.error());
  // The language goes last: it reads the settings document that the provider seed may just
  // have written.
  if (auto seeded = seed::providers(*pool, presets); !seeded)
    return std::unexpected(seeded.error());
  if (auto counted = seed::backfill_usage(*pool); !counted) return std::unexpected(counted.error());
  if (auto applied = seed::apply_language(*pool); !applied) return std::unexpected(applied.error());
  return pool;
}

}  // namespace db
