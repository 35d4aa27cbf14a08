// Takes: one dictation each, as kept in the history. Storing a finished dictation (with its
// recording file), reading one back, the row decoding every take query shares, and the
// start-up sweep of recording files that no take names.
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

// What the pipeline hands over to be stored. The id, the word count and the creation time are
// made by the insert.
struct NewTake {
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

// Removes every entry of the recordings folder that no take names and that can be removed as
// a file (sub-folders stay); answers how many went. A folder that cannot be listed counts 0;
// only the database query can fail.
Result<std::size_t> sweep_orphans(const DbPool& pool, const std::filesystem::path& dir);

}  // namespace takes
}  // namespace db
