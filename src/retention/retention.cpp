/*
 * Turns the two retention policies into cutoff instants and removes takes and recordings created
 * before them. cutoff subtracts a policy's keep time from the current instant and stores it in the
 * text form created_at uses. The sweep that takes settings removes old takes first, then old
 * recordings, each time changing the database before deleting the files and emitting a
 * data-changed event when something went; the sweep without settings loads them and does nothing
 * when the stored document could not be parsed. preview counts with the same cutoffs, and
 * start_task runs the loading sweep on the runtime's timer.
 */
#include "retention/retention.hpp"

#include <algorithm>
#include <utility>

#include "app/app.hpp"
#include "db/takes.hpp"
#include "recordings/recordings.hpp"
#include "rt/runtime.hpp"
#include "util/logger.hpp"
#include "util/time.hpp"

namespace retention {
namespace {

constexpr char kTarget[] = "quillowind_lib::retention";

auto log() {
  return logging::get(kTarget);
}

// How long a policy keeps things; nullopt: for ever.
std::optional<std::chrono::seconds> keep_time(db::Retention policy) {
  switch (policy) {
    case db::Retention::Off:
      // Off keeps nothing: the cutoff is the current instant, so everything created before it
      // expires.
      return std::chrono::seconds(0);
    case db::Retention::Week:
      // Seven days of 86,400 seconds; Month below is thirty such days, 2,592,000 seconds.
      return std::chrono::seconds(604'800);
    case db::Retention::Month:
      return std::chrono::seconds(2'592'000);
    case db::Retention::Forever:
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators listed; it is treated as keeping for ever.
  return std::nullopt;
}

std::optional<std::string> cutoff(db::Retention policy, std::chrono::system_clock::time_point now) {
  auto keep = keep_time(policy);
  if (!keep) return std::nullopt;
  return util::time::to_stored(now - *keep);
}

}  // namespace

Cutoffs cutoffs(db::Retention history, db::Retention recordings,
                std::chrono::system_clock::time_point now) {
  // Both cutoffs are taken at the one `now`, so two equal policies give the same string.
  return {cutoff(history, now), cutoff(std::min(history, recordings), now)};
}

Cutoffs cutoffs(db::Retention history, db::Retention recordings) {
  return cutoffs(history, recordings, std::chrono::system_clock::now());
}

Result<Removed> sweep(lib::App& app, const db::AppSettings& settings) {
  // Without the managed state there is no database or folder to sweep.
  if (!app.state) return std::unexpected(AppError::runtime("the application is not set up yet"));
  const auto& state = *app.state;
  const Cutoffs limits = cutoffs(settings.history_retention, settings.recording_retention);
  Removed removed;

  if (limits.history) {
    auto gone = db::takes::remove_older(state.db, *limits.history);
    if (!gone) return std::unexpected(gone.error());
    removed.takes = gone->count;
    // The files are deleted only once their rows are gone; a file left by a failed deletion is
    // only clutter for the start-up sweep.
    recordings::delete_files(state.recordings_dir, gone->files);
  }
  if (limits.recordings) {
    auto dropped = db::takes::drop_recordings_older(state.db, *limits.recordings);
    if (!dropped) return std::unexpected(dropped.error());
    // The names returned are both the count reported and the files deleted next.
    removed.recordings = static_cast<std::int64_t>(dropped->size());
    recordings::delete_files(state.recordings_dir, *dropped);
  }

  // No log line or event when nothing went, so a daily sweep that removes nothing stays quiet.
  if (removed.takes > 0 || removed.recordings > 0) {
    log()->info("retention: removed {} take(s) and {} recording(s)", removed.takes,
                removed.recordings);
    app.events.emit("quillowind://data-changed", "history");
  }
  return removed;
}

Result<Removed> sweep(lib::App& app) {
  if (!app.state) return std::unexpected(AppError::runtime("the application is not set up yet"));
  auto loaded = db::settings::load_checked(app.state->db);
  if (!loaded) return std::unexpected(loaded.error());
  // The defaults stand in for a document that could not be read; deleting by them could
  // remove what the user chose to keep, so nothing is removed until the settings read again.
  if (!loaded->parsed) {
    log()->warn("retention: the stored settings could not be read; nothing was removed");
    return Removed{};
  }
  return sweep(app, loaded->settings);
}

Result<Removed> preview(const db::DbPool& pool, const db::AppSettings& settings) {
  const Cutoffs limits = cutoffs(settings.history_retention, settings.recording_retention);
  Removed counted;
  if (limits.history) {
    auto takes = db::takes::count_older(pool, *limits.history);
    if (!takes) return std::unexpected(takes.error());
    counted.takes = *takes;
  }
  if (limits.recordings) {
    // The history cutoff goes along so that a take already counted above is not counted again for
    // its recording.
    auto files = db::takes::count_recordings_older(pool, *limits.recordings, limits.history);
    if (!files) return std::unexpected(files.error());
    counted.recordings = *files;
  }
  return counted;
}

util::json::Json to_value(const Removed& removed) {
  util::json::Json v = util::json::Json::object();
  v["takes"] = removed.takes;
  v["recordings"] = removed.recordings;
  return v;
}

std::shared_ptr<rt::Timer> start_task(lib::App& app, std::chrono::milliseconds period) {
  // The runtime counts each period from the end of the run before it, so a slow sweep never
  // overlaps the next one of this task.
  return app.rt.every(std::chrono::milliseconds::zero(), period, [&app] {
    // A failure is only logged; the timer keeps its schedule and the next sweep still comes.
    if (auto swept = sweep(app); !swept) log()->warn("retention: {}", swept.error().display());
  });
}

}  // namespace retention
