// Usage rows: the numbers of each dictation that produced text, kept apart from the takes so
// the usage calendar survives when history is deleted or never kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace db {

struct UsageEntry {
  std::string created_at;
  std::int64_t words = 0;
  std::int64_t duration_ms = 0;

  // createdAt, words, durationMs, in that order; the row's id stays private.
  util::json::Json to_value() const;

  bool operator==(const UsageEntry&) const = default;
};

namespace usage {

// The current row of a query selecting created_at, words and duration_ms, read by name.
Result<UsageEntry> from_row(const Statement& row);

// Stores one row under a new id. The time may come in any RFC 3339 form: it is stored in the
// one form that compares correctly as text, and a time that is not RFC 3339 is refused (Db).
Result<void> insert(const DbPool& pool, std::string_view created_at, std::int64_t words,
                    std::int64_t duration_ms);

// The local months ("YYYY-MM") that hold any usage, ascending, each once. Local by the process's
// time zone, as the calendar groups by the computer's days.
Result<std::vector<std::string>> months(const DbPool& pool);

// The rows created at or after `from`, oldest first. A bound in any RFC 3339 form is compared as
// the instant it names (a page's "...Z" time included); any other text is compared as given.
Result<std::vector<UsageEntry>> since(const DbPool& pool, std::string_view from);

// Removes every usage row; takes and recordings stay.
Result<void> clear(const DbPool& pool);

// The totals over the successful takes, and how many of them were stored on `today`.
struct TakeStats {
  std::int64_t total_runs = 0;
  std::int64_t total_words = 0;
  std::int64_t total_audio_ms = 0;
  std::int64_t runs_today = 0;

  // totalRuns, totalWords, totalAudioMs, runsToday, in that order.
  util::json::Json to_value() const;

  bool operator==(const TakeStats&) const = default;
};

// `today` is the UTC date "YYYY-MM-DD" that counts as today: takes are stored in UTC, and a take
// counts for the day of its stored time, whatever the local time.
Result<TakeStats> take_stats(const DbPool& pool, std::string_view today);

}  // namespace usage
}  // namespace db
