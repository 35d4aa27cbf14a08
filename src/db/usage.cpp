#include "db/usage.hpp"

#include <utility>

#include "db/query.hpp"
#include "db/row.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db {

util::json::Json UsageEntry::to_value() const {
  util::json::Json v = util::json::Json::object();
  v["createdAt"] = created_at;
  v["words"] = words;
  v["durationMs"] = duration_ms;
  return v;
}

namespace usage {

Result<UsageEntry> from_row(const Statement& row) {
  UsageEntry entry;
  RowReader columns(row);
  columns.get("created_at", entry.created_at)
      .get("words", entry.words)
      .get("duration_ms", entry.duration_ms);
  return columns.finish(std::move(entry));
}

Result<void> insert(const DbPool& pool, std::string_view created_at, std::int64_t words,
                    std::int64_t duration_ms) {
  auto stored_time = util::time::normalise(created_at);
  // Storage reports every failure as a database error, whatever the cause.
  if (!stored_time) return std::unexpected(AppError::db(stored_time.error().text()));
  return execute(pool,
                 "INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                 util::uuid_v4(), *stored_time, words, duration_ms);
}

}  // namespace usage
}  // namespace db
