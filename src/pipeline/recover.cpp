/*
 * Turns recordings that an earlier run left in the spool into error takes. recover_unfinished
 * loads the settings once, then checks each leftover id against the stored takes. An existing
 * take, or a history set to "off", only removes the spool file. Any other leftover is wrapped in a
 * WAV, inserted with its peaks, and then removed; a database failure leaves it for the next start.
 */
#include "pipeline/recover.hpp"

#include <utility>
#include <vector>

#include "audio/wav.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "lang/lang.hpp"
#include "pipeline/text.hpp"
#include "recordings/spool.hpp"
#include "util/logger.hpp"

namespace pipeline {
namespace {

auto log() {
  return logging::get("quillowind_lib::pipeline");
}

// Spooled samples take two bytes each, so 32,000 bytes are 16,000 samples, which gives 16,000 *
// 1000 / 16,000 = 1,000 ms.
constexpr std::int64_t kSampleRate = 16'000;

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The recording's file: the header of our WAV files, with the lengths of what the samples
// (already in the file's own form) hold, and the samples copied as they are, never converted
// again.
std::vector<std::uint8_t> wav_of_samples(const std::vector<std::uint8_t>& samples) {
  // Encoding no samples yields the bare header, whose two length fields are then patched. With a
  // 44-byte header and 32,000 sample bytes, offset 4 gets 32,036 and the header's last four bytes
  // get 32,000.
  std::vector<std::uint8_t> file = audio::encode_wav({});
  const std::size_t header = file.size();
  file.insert(file.end(), samples.begin(), samples.end());
  const auto data = static_cast<std::uint32_t>(samples.size());
  put_u32(file.data() + 4, data + static_cast<std::uint32_t>(header) - 8);
  put_u32(file.data() + header - 4, data);
  return file;
}

}  // namespace

std::string unfinished_text() {
  return lang::ui_is_chinese()
             ? "澜笺在这次语音输入完成前停止了，请重新识别以获取文字。"
             : "Quillowind stopped before this dictation was finished. Transcribe it again to get "
               "the text.";
}

Recovered recover_unfinished(const db::DbPool& db, const std::filesystem::path& recordings_dir) {
  Recovered recovered;
  auto found = recordings::unfinished(recordings_dir);
  if (found.empty()) return recovered;
  // Without settings nothing can be decided, so every spool file stays.
  auto settings = db::settings::load(db);
  if (!settings) {
    log()->warn("{} unfinished dictation(s) wait for the next start: {}", found.size(),
                settings.error().display());
    return recovered;
  }
  for (auto& left : found) {
    auto landed = db::takes::get(db, left.id);
    if (landed) {
      recordings::remove_spool(recordings_dir, left.id);
      continue;
    }
    // Only a confirmed absence makes a new take; any other error leaves the file untouched.
    if (landed.error().kind() != AppError::Kind::NotFound) {
      log()->warn("an unfinished dictation waits for the next start: {}", landed.error().display());
      continue;
    }
    if (settings->history_retention == db::Retention::Off) {
      log()->info("an unfinished dictation was removed: the history is not kept");
      recordings::remove_spool(recordings_dir, left.id);
      ++recovered.dropped;
      continue;
    }
    const auto samples = static_cast<std::int64_t>(left.samples.size() / 2);
    db::NewTake take;
    take.id = left.id;
    take.duration_ms = samples * 1000 / kSampleRate;
    take.transcription_model = "";
    take.status = "error";
    take.error = unfinished_text();
    take.audio = wav_of_samples(left.samples);
    // Frees the spooled bytes now that the WAV copy holds them, so a recording is not held twice.
    std::vector<std::uint8_t>().swap(left.samples);
    if (auto decoded = audio::decode_wav(*take.audio)) take.peaks = peaks(*decoded);
    auto stored = db::takes::insert(db, recordings_dir, take);
    if (!stored) {
      log()->warn("an unfinished dictation waits for the next start: {}", stored.error().display());
      continue;
    }
    // Removed only after the insert succeeds, so a crash in between leaves a file whose take the
    // next start finds and only deletes.
    recordings::remove_spool(recordings_dir, left.id);
    log()->warn("kept a dictation left unfinished ({} ms) as take {}", take.duration_ms,
                stored->id);
    ++recovered.kept;
  }
  return recovered;
}

}  // namespace pipeline
