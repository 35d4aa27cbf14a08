#include "db/takes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "lang/lang.hpp"
#include "lib/logger.hpp"
#include "pipeline/text.hpp"
#include "recordings/recordings.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db {
namespace {

constexpr char kTarget[] = "quillowind_lib::db::takes";

util::json::Json or_null(const std::optional<std::string>& value) {
  return value ? util::json::Json(*value) : util::json::Json(nullptr);
}

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

AppError save_failed(int error) {
  return AppError::audio(
      lang::ui_is_chinese()
          ? fmt::format("无法保存录音：{}", system_error_text(error))
          : fmt::format("could not save the recording: {}", system_error_text(error)));
}

// The file holds the user's voice: it is created for the user alone, and a file of the same
// name left from before is overwritten and brought to the same mode.
Result<void> write_private_file(const std::filesystem::path& path,
                                const std::vector<std::uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(save_failed(errno));
  auto fail = [&](int error) {
    ::close(fd);
    return std::unexpected(save_failed(error));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems only report a failed write when the file is closed.
  if (::close(fd) != 0) return std::unexpected(save_failed(errno));
  return {};
}

// The recording's file name, or nullopt when it could not be kept (already logged).
std::optional<std::string> save_recording(const std::filesystem::path& dir, const std::string& id,
                                          const std::vector<std::uint8_t>& audio) {
  std::string name = id + ".wav";
  Result<void> saved;
  if (auto path = recordings::safe_join(dir, name))
    saved = write_private_file(*path, audio);
  else
    saved = std::unexpected(AppError::audio(
        lang::ui_is_chinese() ? "录音文件名无效" : "that recording has an unusable name"));
  if (!saved) {
    logging::get(kTarget)->warn("{}", saved.error().display());
    return std::nullopt;
  }
  return name;
}

Result<Take> get_on(Connection& connection, std::string_view id) {
  auto found = query_one(connection, "SELECT * FROM takes WHERE id = ?1", takes::from_row, id);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(AppError::not_found(lang::ui_is_chinese() ? "这条记录" : "that take"));
  return std::move(**found);
}

// Stored names are text; a file whose name is not cannot be matched against them, so the sweep
// leaves it alone rather than guess.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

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
  std::string id = util::uuid_v4();
  auto words = static_cast<std::int64_t>(pipeline::word_count(take.output));
  std::optional<std::string> audio_file;
  if (take.audio) audio_file = save_recording(recordings_dir, id, *take.audio);
  std::string created_at = util::time::now_stored();

  // A file that no row names is only swept at the next start; remove it at once instead, so a
  // failed insert that the caller retries leaves no second copy behind.
  auto drop_file = [&] {
    if (!audio_file) return;
    std::error_code ignored;
    std::filesystem::remove(recordings_dir / *audio_file, ignored);
  };
  auto lease = pool.acquire();
  if (!lease) {
    drop_file();
    return std::unexpected(lease.error());
  }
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
  return get_on(**lease, id);
}

Result<Take> get(const DbPool& pool, std::string_view id) {
  return with_connection(pool, [&](Connection& c) { return get_on(c, id); });
}

Result<std::size_t> sweep_orphans(const DbPool& pool, const std::filesystem::path& dir) {
  auto keep = named_recordings(pool);
  if (!keep) return std::unexpected(keep.error());

  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_utf8(name) || keep->contains(std::string(name)))
      continue;
    // unlink(2) removes files only; a sub-folder fails here and stays, as it should.
    if (::unlink((dir / name).c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace takes
}  // namespace db
