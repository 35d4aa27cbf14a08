/*
 * Stores and queries the takes of the history in SQLite through the connection pool. Inserting
 * writes the recording file first, then the row, removes the file again if the row cannot be
 * stored, and reads the row back. Each update runs on one leased connection and then rereads the
 * row with get_on, so a missing id turns into NotFound. Removals and retention answer the file
 * names they released, and the start-up sweep checks the recordings folder against those names.
 */
#include "db/takes.hpp"

#include <iterator>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "lang/lang.hpp"
#include "recordings/recordings.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db {
namespace {

constexpr char kTarget[] = "quillowind_lib::db::takes";

// Absent values become JSON null, so to_value writes every key whether or not the value is set.
util::json::Json or_null(const std::optional<std::string>& value) {
  return value ? util::json::Json(*value) : util::json::Json(nullptr);
}

// The recording's file name, or nullopt when it could not be kept (already logged).
std::optional<std::string> save_recording(const std::filesystem::path& dir, const std::string& id,
                                          const std::vector<std::uint8_t>& audio) {
  // The file name is always the take's id plus ".wav", which is the form sweep_orphans treats as a
  // recording, so retrying with the same id reuses the same name.
  std::string name = id + ".wav";
  // A failed write is only logged, and the take is then stored with a NULL audio_file.
  if (auto saved = recordings::write(dir, name, audio); !saved) {
    logging::get(kTarget)->warn("{}", saved.error().display());
    return std::nullopt;
  }
  return name;
}

// Takes a connection rather than the pool, so the updaters can read the row back on the same lease
// they wrote with. query_one answers an empty optional when no row matches, and that becomes
// NotFound in the interface language.
Result<Take> get_on(Connection& connection, std::string_view id) {
  auto found = query_one(connection, "SELECT * FROM takes WHERE id = ?1", takes::from_row, id);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(AppError::not_found(lang::ui_is_chinese() ? "这条记录" : "that take"));
  return std::move(**found);
}

Result<std::vector<Take>> select_takes(const DbPool& pool, std::string_view sql,
                                       const auto&... args) {
  return query_all(pool, sql, takes::from_row, args...);
}

// A bound from outside in the stored form, so that it compares with created_at as the instant
// it names; a text that is no time at all is compared as it is.
std::string stored_bound(std::string_view bound) {
  // util::time::stored_bound answers nullopt for text it cannot read as a time, and that text is
  // then used as given.
  return util::time::stored_bound(bound).value_or(std::string(bound));
}

Result<std::int64_t> read_count(const Statement& row) {
  // The count queries must alias COUNT(*) as "n", or this read fails.
  return row.integer("n");
}

Result<std::optional<std::string>> read_audio_file(const Statement& row) {
  return row.text_or_null("audio_file");
}

// Every name a row still holds: the set of files the sweep must leave alone.
Result<std::unordered_set<std::string>> named_recordings(const DbPool& pool) {
  auto names = query_all(pool, "SELECT audio_file FROM takes WHERE audio_file IS NOT NULL",
                         [](const Statement& row) { return row.text("audio_file"); });
  if (!names) return std::unexpected(names.error());
  return std::unordered_set<std::string>(std::make_move_iterator(names->begin()),
                                         std::make_move_iterator(names->end()));
}

}  // namespace

util::json::Json Take::to_value() const {
  util::json::Json v = util::json::Json::object();
  v["id"] = id;
  v["transcript"] = transcript;
  v["output"] = output;
  v["durationMs"] = duration_ms;
  v["latencyMs"] = latency_ms;
  v["wordCount"] = word_count;
  v["transcriptionModel"] = transcription_model;
  v["status"] = status;
  v["error"] = or_null(error);
  v["audioFile"] = or_null(audio_file);
  v["folderId"] = or_null(folder_id);
  v["peaks"] = or_null(peaks);
  v["createdAt"] = created_at;
  return v;
}

namespace takes {

Result<Take> from_row(const Statement& row) {
  Take t;
  // Columns are read by name, so the column order of SELECT * does not matter.
  RowReader columns(row);
  columns.get("id", t.id)
      .get("transcript", t.transcript)
      .get("output", t.output)
      .get("duration_ms", t.duration_ms)
      .get("latency_ms", t.latency_ms)
      .get("word_count", t.word_count)
      .get("transcription_model", t.transcription_model)
      .get("status", t.status)
      .get("error", t.error)
      .get("audio_file", t.audio_file)
      .get("folder_id", t.folder_id)
      .get("peaks", t.peaks)
      .get("created_at", t.created_at);
  return columns.finish(std::move(t));
}

Result<Take> insert(const DbPool& pool, const std::filesystem::path& recordings_dir,
                    const NewTake& take) {
  // An id that the recording already named is kept, so the row and its file share that id.
  std::string id = take.id.value_or(util::uuid_v4());
  // The word count comes from the output text, not the transcript.
  auto words = static_cast<std::int64_t>(util::text::word_count(take.output));
  std::optional<std::string> audio_file;
  if (take.audio) audio_file = save_recording(recordings_dir, id, *take.audio);
  // Taken once, so the fallback Take below carries exactly the timestamp that was written.
  std::string created_at = util::time::now_stored();

  // A file that no row names is only swept at the next start; remove it at once instead, so a
  // failed insert that the caller retries leaves no second copy behind.
  auto drop_file = [&] {
    if (audio_file) recordings::delete_files(recordings_dir, {*audio_file});
  };
  // The lease is held across the insert and the read-back, so get_on sees the row on the same
  // connection.
  auto lease = pool.acquire();
  if (!lease) {
    drop_file();
    return std::unexpected(lease.error());
  }
  // Arguments bind to ?1 through ?13 in order and must follow the column list. An empty optional
  // such as audio_file binds as NULL.
  auto inserted = execute(
      **lease,
      "INSERT INTO takes (id, folder_id, transcript, output, duration_ms, latency_ms, word_count, "
      "transcription_model, status, error, audio_file, peaks, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      id, take.folder_id, take.transcript, take.output, take.duration_ms, take.latency_ms, words,
      take.transcription_model, take.status, take.error, audio_file, take.peaks, created_at);
  if (!inserted) {
    drop_file();
    return std::unexpected(inserted.error());
  }
  // The row is in: whatever the reading back says, the take is stored, and a caller told
  // otherwise would store it a second time (as an error take, or again on a busy database).
  // What was written is what the row holds.
  auto stored = get_on(**lease, id);
  if (stored) return stored;
  logging::get(kTarget)->warn("the take {} was stored but could not be read back: {}", id,
                              stored.error().display());
  // Rebuilt from the values that were bound, so it matches the row without reading it.
  Take written;
  written.id = std::move(id);
  written.transcript = take.transcript;
  written.output = take.output;
  written.duration_ms = take.duration_ms;
  written.latency_ms = take.latency_ms;
  written.word_count = words;
  written.transcription_model = take.transcription_model;
  written.status = take.status;
  written.error = take.error;
  written.audio_file = std::move(audio_file);
  written.folder_id = take.folder_id;
  written.peaks = take.peaks;
  written.created_at = std::move(created_at);
  return written;
}

Result<Take> get(const DbPool& pool, std::string_view id) {
  return with_connection(pool, [&](Connection& c) { return get_on(c, id); });
}

Result<std::vector<Take>> list(const DbPool& pool, const ListFilter& filter) {
  const std::int64_t limit = filter.limit.value_or(kDefaultListLimit);
  // A search that is blank after trimming falls through to the folder or unfiltered listing.
  const std::string_view search =
      filter.search ? util::text::trim_unicode(*filter.search) : std::string_view();
  if (!search.empty())
    return select_takes(pool,
                        "SELECT * FROM takes WHERE transcript LIKE ?1 OR output LIKE ?1 "
                        "ORDER BY created_at DESC LIMIT ?2",
                        fmt::format("%{}%", search), limit);
  // Reached only without a search, which is why a search ignores the category.
  if (filter.folder_id)
    return select_takes(
        pool, "SELECT * FROM takes WHERE folder_id = ?1 ORDER BY created_at DESC LIMIT ?2",
        *filter.folder_id, limit);
  return select_takes(pool, "SELECT * FROM takes ORDER BY created_at DESC LIMIT ?1", limit);
}

Result<std::vector<Take>> between(const DbPool& pool, std::string_view from, std::string_view to) {
  // The range is half-open: a take at exactly `to` is left out, and one at exactly `from` is
  // included.
  return select_takes(pool,
                      "SELECT * FROM takes WHERE created_at >= ?1 AND created_at < ?2 "
                      "ORDER BY created_at DESC",
                      stored_bound(from), stored_bound(to));
}

Result<Take> move(const DbPool& pool, std::string_view id,
                  const std::optional<std::string>& folder_id) {
  return with_connection(pool, [&](Connection& c) -> Result<Take> {
    // An unknown id updates no row and is not an error here; the following get_on turns it into
    // NotFound. A foreign-key failure returns before the read.
    if (auto moved = execute(c, "UPDATE takes SET folder_id = ?2 WHERE id = ?1", id, folder_id);
        !moved)
      return std::unexpected(moved.error());
    return get_on(c, id);
  });
}

Result<Take> edit_output(const DbPool& pool, std::string_view id, std::string_view text) {
  // The trimmed view both is stored and gives the word count, so the two always agree.
  const std::string_view output = util::text::trim_unicode(text);
  const auto words = static_cast<std::int64_t>(util::text::word_count(output));
  return with_connection(pool, [&](Connection& c) -> Result<Take> {
    if (auto edited = execute(c, "UPDATE takes SET output = ?2, word_count = ?3 WHERE id = ?1", id,
                              output, words);
        !edited)
      return std::unexpected(edited.error());
    return get_on(c, id);
  });
}

Result<Take> record_error(const DbPool& pool, std::string_view id, std::string_view error) {
  return with_connection(pool, [&](Connection& c) -> Result<Take> {
    if (auto recorded = execute(c, "UPDATE takes SET error = ?2 WHERE id = ?1", id, error);
        !recorded)
      return std::unexpected(recorded.error());
    return get_on(c, id);
  });
}

Result<Take> rewrite(const DbPool& pool, std::string_view id, const Retranscribed& result) {
  const auto words = static_cast<std::int64_t>(util::text::word_count(result.text));
  return with_connection(pool, [&](Connection& c) -> Result<Take> {
    // ?2 fills both transcript and output. The status is forced to 'ok', and a nullopt note binds
    // NULL, which clears an earlier error text.
    if (auto rewritten = execute(c,
                                 "UPDATE takes SET transcript = ?2, output = ?2, word_count = ?3, "
                                 "duration_ms = ?4, transcription_model = ?5, peaks = ?6, "
                                 "status = 'ok', error = ?7 WHERE id = ?1",
                                 id, result.text, words, result.duration_ms,
                                 result.transcription_model, result.peaks, result.note);
        !rewritten)
      return std::unexpected(rewritten.error());
    return get_on(c, id);
  });
}

Result<std::optional<std::string>> remove(const DbPool& pool, std::string_view id) {
  return with_connection(pool, [&](Connection& c) -> Result<std::optional<std::string>> {
    // Selected before the delete, since the name is gone once the row is. An unknown id yields no
    // row, and value_or(nullopt) flattens that into "no file" without an error.
    auto file = query_one(c, "SELECT audio_file FROM takes WHERE id = ?1", read_audio_file, id);
    if (!file) return std::unexpected(file.error());
    if (auto deleted = execute(c, "DELETE FROM takes WHERE id = ?1", id); !deleted)
      return std::unexpected(deleted.error());
    return file->value_or(std::nullopt);
  });
}

Result<RemovedTakes> remove_many(const DbPool& pool, const std::vector<std::string>& ids) {
  return with_connection(pool, [&](Connection& c) -> Result<RemovedTakes> {
    // Begun on the same connection the deletes use; every return before commit drops it and rolls
    // back.
    auto transaction = Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error());
    RemovedTakes removed;
    for (const auto& id : ids) {
      auto row =
          query_one(c, "DELETE FROM takes WHERE id = ?1 RETURNING audio_file", read_audio_file, id);
      // Leaving here drops the transaction uncommitted, which rolls it back: either every take
      // of the list goes or none does.
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      ++removed.count;
      // The first dereference unwraps the Result, the second the row, and the third the file name,
      // present only when the take had a recording.
      if (**row) removed.files.push_back(std::move(***row));
    }
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(committed.error());
    return removed;
  });
}

Result<std::string> recording_name(const DbPool& pool, std::string_view id) {
  auto file = query_one(pool, "SELECT audio_file FROM takes WHERE id = ?1", read_audio_file, id);
  if (!file) return std::unexpected(file.error());
  // No row and a NULL file name both answer the same NotFound.
  if (!*file || !**file)
    return std::unexpected(AppError::not_found(
        lang::ui_is_chinese() ? "这条记录的录音" : "a recording for that take"));
  return std::move(***file);
}

Result<RemovedTakes> remove_older(const DbPool& pool, std::string_view cutoff) {
  return with_connection(pool, [&](Connection& c) -> Result<RemovedTakes> {
    // Selected with the same cutoff as the delete that follows, so the names match the deleted
    // rows unless another writer changes the table in between.
    auto files =
        query_all(c, "SELECT audio_file FROM takes WHERE created_at < ?1", read_audio_file, cutoff);
    if (!files) return std::unexpected(files.error());
    if (auto deleted = execute(c, "DELETE FROM takes WHERE created_at < ?1", cutoff); !deleted)
      return std::unexpected(deleted.error());
    // The count is the number of selected rows, taken before the delete, and includes takes
    // without a recording.
    RemovedTakes removed{static_cast<std::int64_t>(files->size()), {}};
    for (auto& file : *files)
      if (file && !file->empty()) removed.files.push_back(std::move(*file));
    return removed;
  });
}

Result<std::vector<std::string>> drop_recordings_older(const DbPool& pool,
                                                       std::string_view cutoff) {
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<std::string>> {
    // A failed take keeps its recording until it is transcribed again: without it, it could
    // never be. The history's own limit still removes it whole.
    auto files = query_all(
        c,
        "SELECT audio_file FROM takes WHERE audio_file IS NOT NULL AND created_at < ?1 "
        "AND status <> 'error'",
        [](const Statement& row) { return row.text("audio_file"); }, cutoff);
    if (!files) return std::unexpected(files.error());
    // Uses the same WHERE clause as the select, so the names returned are exactly the ones cleared
    // here.
    if (auto dropped = execute(c,
                               "UPDATE takes SET audio_file = NULL "
                               "WHERE audio_file IS NOT NULL AND created_at < ?1 "
                               "AND status <> 'error'",
                               cutoff);
        !dropped)
      return std::unexpected(dropped.error());
    return std::move(*files);
  });
}

Result<std::int64_t> count_older(const DbPool& pool, std::string_view cutoff) {
  auto n =
      query_one(pool, "SELECT COUNT(*) AS n FROM takes WHERE created_at < ?1", read_count, cutoff);
  if (!n) return std::unexpected(n.error());
  // COUNT(*) always returns one row; the 0 only covers the empty optional query_one could give.
  return n->value_or(0);
}

Result<std::int64_t> count_recordings_older(const DbPool& pool, std::string_view cutoff,
                                            const std::optional<std::string>& history_cutoff) {
  // With no history_cutoff, ?2 IS NULL holds and every match counts. With one, for example a
  // history cutoff A and a recording cutoff B, only takes with A <= created_at < B count.
  auto n = query_one(pool,
                     "SELECT COUNT(*) AS n FROM takes "
                     "WHERE audio_file IS NOT NULL AND created_at < ?1 AND status <> 'error' "
                     "AND (?2 IS NULL OR created_at >= ?2)",
                     read_count, cutoff, history_cutoff);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

Result<OrphanSweep> sweep_orphans(const DbPool& pool, const std::filesystem::path& dir,
                                  bool set_aside) {
  auto keep = named_recordings(pool);
  // The database query is the only step here whose failure is returned as an error.
  if (!keep) return std::unexpected(keep.error());
  // Without set_aside, unnamed files are deleted and their count is reported.
  if (!set_aside) return OrphanSweep{.removed = recordings::remove_unnamed(dir, *keep)};
  auto moved = recordings::set_aside(dir, *keep);
  // A failed set-aside is still a success: the reason goes into `waiting`, and the files stay
  // where they are.
  if (!moved) return OrphanSweep{.waiting = moved.error().display()};
  return OrphanSweep{.kept = moved->moved, .kept_in = moved->folder};
}

}  // namespace takes
}  // namespace db
