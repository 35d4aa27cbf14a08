// How long takes and their recordings are kept: the two retention settings turned into cutoff
// instants, the sweep that removes what is older, the count of what a sweep would remove, and
// the daily task that sweeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace lib {
struct App;
}
namespace rt {
class Timer;
}

namespace retention {

// RFC 3339 UTC instants, the same form as a take's created_at; absent means nothing expires.
// A row expires when its created_at compares lower than the cutoff as text.
struct Cutoffs {
  std::optional<std::string> history;
  std::optional<std::string> recordings;

  bool operator==(const Cutoffs&) const = default;
};

// The cutoffs at `now` (one instant for both). A recording never outlives its take, so the
// recording cutoff follows the shorter of the two policies.
Cutoffs cutoffs(db::Retention history, db::Retention recordings,
                std::chrono::system_clock::time_point now);
// The same at the current time.
Cutoffs cutoffs(db::Retention history, db::Retention recordings);

// What a sweep removed, or what a preview counts.
struct Removed {
  std::int64_t takes = 0;
  std::int64_t recordings = 0;

  bool operator==(const Removed&) const = default;
};

// Removes the takes and the recordings older than the settings allow. Database changes come
// before the deletion of their files; a failing statement ends the sweep with its AppError::Db
// and leaves earlier removals standing. When anything went, logs it and tells every window
// that the history changed. Any thread; blocks on the database and the disk.
Result<Removed> sweep(lib::App& app, const db::AppSettings& settings);
// The same with the settings stored at this moment (loaded afresh: they are never cached). A
// stored document that cannot be read removes nothing: its defaults are not the user's choice.
Result<Removed> sweep(lib::App& app);

// What a sweep with these settings would remove now, without removing or emitting anything.
// A take the history limit removes is not counted again as a recording.
Result<Removed> preview(const db::DbPool& pool, const db::AppSettings& settings);

// {"takes": n, "recordings": m}: the reply of the preview command.
util::json::Json to_value(const Removed& removed);

inline constexpr std::chrono::milliseconds kDaily{86'400'000};

// The daily task: a sweep at once, then one every `period` after the end of the last; a failed
// sweep is logged as a warning and the next one still comes. Call once after the managed state
// exists; the task lives as long as the process (the returned timer is for tests to stop it).
std::shared_ptr<rt::Timer> start_task(lib::App& app, std::chrono::milliseconds period = kDaily);

}  // namespace retention
