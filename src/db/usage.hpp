// Usage rows: the numbers of each dictation that produced text, kept apart from the takes so
// the usage calendar survives when history is deleted or never kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace usage
}  // namespace db
