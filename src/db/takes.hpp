// Takes: one dictation each, as kept in the history. Storing a finished dictation (with its
// recording file), reading one back, the row decoding every take query shares, the start-up
// sweep of recording files that no take names, and the queries of the history's commands and
// of retention.
//
// The queries that remove takes or recordings answer the file names they released and leave
// the files to the caller, who deletes them once the rows are gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace db {

// What the pipeline hands over to be stored. The word count and the creation time are made by
// the insert, and so is the id unless the recording already named it (the file it was kept in
// while captured): a take stored once under that id is never stored a second time.
struct NewTake {
  std::optional<std::string> id;
  std::optional<std::string> folder_id;
  std::string transcript;  // as first delivered
  std::string output;      // as shown and copied; the word count is taken from this
  std::int64_t duration_ms = 0;
  std::int64_t latency_ms = 0;
  std::string transcription_model;  // "" for an error take
  std::string status = "ok";        // "ok" or "error"
  std::optional<std::string> error;
  std::optional<std::vector<std::uint8_t>> audio;  // the WAV file, when recordings are kept
  std::optional<std::string> peaks;
};

// One row of `takes`.
struct Take {
  std::string id;
  std::string transcript;
  std::string output;
  std::int64_t duration_ms = 0;
  std::int64_t latency_ms = 0;
  std::int64_t word_count = 0;
  std::string transcription_model;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> audio_file;  // a bare name inside the recordings folder
  std::optional<std::string> folder_id;
  std::optional<std::string> peaks;
  std::string created_at;

  // The page's form: id, transcript, output, durationMs, latencyMs, wordCount,
  // transcriptionModel, status, error, audioFile, folderId, peaks, createdAt, in that order,
  // with null for absent values.
  util::json::Json to_value() const;

  bool operator==(const Take&) const = default;
};

namespace takes {

// Stores a take. A recording that cannot be written is logged as a warning and the take is
// stored without one: the text matters more than the audio.
Result<Take> insert(const DbPool& pool, const std::filesystem::path& recordings_dir,
                    const NewTake& take);

// NotFound naming "that take" / "这条记录" when no take has the id.
Result<Take> get(const DbPool& pool, std::string_view id);

// The current row of a statement that selects every column of `takes`, read by column name.
Result<Take> from_row(const Statement& row);

// What the history lists. A search (not blank after trimming) covers every take whatever the
// category; otherwise a category lists only the takes filed directly in it.
struct ListFilter {
  std::optional<std::string> folder_id;
  std::optional<std::int64_t> limit;  // nullopt: kDefaultListLimit
  std::optional<std::string> search;  // matched with LIKE: "%" and "_" stay wildcards
};
inline constexpr std::int64_t kDefaultListLimit = 300;

// Newest first.
Result<std::vector<Take>> list(const DbPool& pool, const ListFilter& filter);

// The takes created at or after `from` and before `to`, newest first. Bounds in any RFC 3339
// form are compared as instants; any other text is compared as given.
Result<std::vector<Take>> between(const DbPool& pool, std::string_view from, std::string_view to);

// Files the take into a category, or into none; a category that does not exist fails on the
// foreign key (Db) and the take stays where it was. NotFound ("that take") for an unknown id.
Result<Take> move(const DbPool& pool, std::string_view id,
                  const std::optional<std::string>& folder_id);

// Replaces the shown text with `text` trimmed of white space, and its word count; the
// transcript stays as first delivered. NotFound ("that take") for an unknown id.
Result<Take> edit_output(const DbPool& pool, std::string_view id, std::string_view text);

// Re-transcription. A failed request leaves only its text in `error`; a successful one replaces
// both texts, the numbers, the model and the peaks, and makes the take "ok" with `note` as its
// error detail (none, or what the take says about its text: that it was cut). The
// category, the latency, the recording and the creation time stay. Both answer the take as it
// is afterwards: NotFound ("that take") when it was deleted meanwhile.
Result<Take> record_error(const DbPool& pool, std::string_view id, std::string_view error);
struct Retranscribed {
  std::string text;
  std::int64_t duration_ms = 0;
  std::string transcription_model;
  std::string peaks;
  std::optional<std::string> note;
};
Result<Take> rewrite(const DbPool& pool, std::string_view id, const Retranscribed& result);

// Deletes one take; answers the name of its recording file, if it had one. An unknown id
// deletes nothing and is no error.
Result<std::optional<std::string>> remove(const DbPool& pool, std::string_view id);

struct RemovedTakes {
  std::int64_t count = 0;
  std::vector<std::string> files;  // recording files of the removed takes

  bool operator==(const RemovedTakes&) const = default;
};

// Deletes the takes of the ids in one transaction: any failure deletes none of them. An id
// that names no take (or one already deleted earlier in the list) counts nothing.
Result<RemovedTakes> remove_many(const DbPool& pool, const std::vector<std::string>& ids);

// The name of the take's recording file; NotFound naming "a recording for that take" /
// "这条记录的录音" when there is no such take or it kept no recording.
Result<std::string> recording_name(const DbPool& pool, std::string_view id);

// Retention. `cutoff` is a time in the stored form; rows whose created_at compares lower as
// text are the expired ones. Each removal is two statements outside a transaction, so two
// overlapping sweeps may both report a row the other one removed.

// Deletes the takes created before the cutoff; every removed take counts, with or without a
// recording.
Result<RemovedTakes> remove_older(const DbPool& pool, std::string_view cutoff);
// Forgets the recordings of the takes created before the cutoff (the takes stay, without a
// file name), except those of failed takes, which wait to be transcribed again; answers the
// released names.
Result<std::vector<std::string>> drop_recordings_older(const DbPool& pool, std::string_view cutoff);
// How many takes remove_older would delete now.
Result<std::int64_t> count_older(const DbPool& pool, std::string_view cutoff);
// How many recordings drop_recordings_older would release now, leaving out the takes created
// before `history_cutoff` (those go with their take anyway).
Result<std::int64_t> count_recordings_older(const DbPool& pool, std::string_view cutoff,
                                            const std::optional<std::string>& history_cutoff);

// What the start-up sweep did with the recordings that no take names.
struct OrphanSweep {
  std::size_t removed = 0;
  std::size_t kept = 0;           // set aside instead
  std::filesystem::path kept_in;  // where; empty when none were
  // Why they could not be set aside, when they could not: they stay where they are.
  std::optional<std::string> waiting;
};

// Removes every recording file (a take's id and ".wav") of the recordings folder that no take
// names; anything else there is not the application's and stays. With `set_aside` (the database
// is new, or a start that made it could not yet set aside what was there: recordings already in
// the folder are the history it lost, not leftovers) they are set aside in a sub-folder instead
// (recordings::set_aside), where no later sweep reaches them; what stopped that is answered in
// `waiting`, and nothing is removed. A folder that cannot be listed removes nothing; only the
// database query can fail.
Result<OrphanSweep> sweep_orphans(const DbPool& pool, const std::filesystem::path& dir,
                                  bool set_aside);

}  // namespace takes
}  // namespace db
