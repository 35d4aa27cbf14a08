/*
 * Reads and writes the usage table and sums the takes table into dictation statistics, turning
 * rows into UsageEntry or TakeStats values that serialise to JSON. The insert step normalises each
 * time before storing it, and since puts its bound into the same form, so that plain text
 * comparison and ordering of created_at follow time order. The take_stats step runs its two
 * queries on a single connection from the pool and passes back the first error either one reports.
 */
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

util::json::Json usage::TakeStats::to_value() const {
  util::json::Json v = util::json::Json::object();
  v["totalRuns"] = total_runs;
  v["totalWords"] = total_words;
  v["totalAudioMs"] = total_audio_ms;
  v["runsToday"] = runs_today;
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
  // Only the normalised text is stored, so every row's created_at has the one form that since
  // compares against.
  auto stored_time = util::time::normalise(created_at);
  // Storage reports every failure as a database error, whatever the cause.
  if (!stored_time) return std::unexpected(AppError::db(stored_time.error().text()));
  // Each call draws a fresh id, so inserting the same numbers twice stores two separate rows.
  return execute(pool,
                 "INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
                 util::uuid_v4(), *stored_time, words, duration_ms);
}

Result<std::vector<std::string>> months(const DbPool& pool) {
  // The 'localtime' modifier shifts each stored time into the process's zone before the month is
  // taken, so a row stored just before a month ends in UTC may be grouped under the next local
  // month. An empty table yields no rows.
  return query_all(pool,
                   "SELECT DISTINCT strftime('%Y-%m', created_at, 'localtime') AS month "
                   "FROM usage ORDER BY month",
                   [](const Statement& row) { return row.text("month"); });
}

Result<std::vector<UsageEntry>> since(const DbPool& pool, std::string_view from) {
  // Stored times compare as text only with each other; a bound written another way ("Z" for
  // "+00:00") would otherwise cut off the row at exactly that instant.
  const std::string bound = util::time::stored_bound(from).value_or(std::string(from));
  // Ordering by the text column gives oldest first only because stored times share one form.
  return query_all(pool,
                   "SELECT created_at, words, duration_ms FROM usage WHERE created_at >= ?1 "
                   "ORDER BY created_at",
                   from_row, bound);
}

Result<void> clear(const DbPool& pool) {
  return execute(pool, "DELETE FROM usage");
}

Result<TakeStats> take_stats(const DbPool& pool, std::string_view today) {
  return with_connection(pool, [&](Connection& c) -> Result<TakeStats> {
    // COALESCE turns the NULL that SUM gives over no rows into 0, so with no successful takes the
    // totals come out as 0, 0 and 0.
    auto totals =
        query_one(c,
                  "SELECT COUNT(*) AS total_runs, COALESCE(SUM(word_count), 0) AS total_words, "
                  "COALESCE(SUM(duration_ms), 0) AS total_audio_ms FROM takes WHERE status = 'ok'",
                  [](const Statement& row) -> Result<TakeStats> {
                    TakeStats stats;
                    RowReader columns(row);
                    columns.get("total_runs", stats.total_runs)
                        .get("total_words", stats.total_words)
                        .get("total_audio_ms", stats.total_audio_ms);
                    return columns.finish(stats);
                  });
    if (!totals) return std::unexpected(totals.error());
    // An aggregate query without GROUP BY returns one row even over an empty table; the empty
    // TakeStats only covers query_one finding none.
    TakeStats stats = totals->value_or(TakeStats{});
    auto runs_today = query_one(
        c, "SELECT COUNT(*) AS n FROM takes WHERE status = 'ok' AND created_at LIKE ?1",
        [](const Statement& row) { return row.integer("n"); }, std::string(today) + "%");
    if (!runs_today) return std::unexpected(runs_today.error());
    stats.runs_today = runs_today->value_or(0);
    return stats;
  });
}

}  // namespace usage
}  // namespace db
