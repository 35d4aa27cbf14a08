// A recording kept on disk while it is captured, so that a crash, a lost display or a take the
// database refused costs at most the last second of it; and what a start makes of those that
// were left unfinished.
//
// The file is "<id>.spool" in the recordings folder, where <id> is the take's id to be: a WAV
// header written when the recording began (its lengths are not kept up to date), then 16-bit
// mono samples at 16 kHz as they come. Its name is no recording's name, so neither the start-up
// sweep, nor a set-aside, nor a removal by a take's name ever takes it for one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "recordings/recordings.hpp"
#include "util/fd.hpp"

namespace recordings {

// The bytes before the samples: a WAV header of the 44 bytes every recording begins with.
inline constexpr std::size_t kSpoolHeaderBytes = 44;
// Samples written between two syncs: one second at 16 kHz.
inline constexpr std::size_t kSpoolSyncEvery = 16'000;

// "<id>.spool".
std::string spool_name(std::string_view id);
// The id a spool's name carries (a version 4 UUID in lower-case hyphenated text), or none when
// the name is no spool's.
std::optional<std::string> spool_id(std::string_view name);

class Spool {
 public:
  // Creates the file for the user alone (0600), beginning with `header` (kSpoolHeaderBytes
  // long). An unusable folder, a name already taken or a failed write is AppError::Audio with
  // the system's text. `sync` makes the written bytes last (the system's fdatasync by default).
  static Result<std::shared_ptr<Spool>> create(const std::filesystem::path& dir, std::string id,
                                               std::span<const std::uint8_t> header,
                                               Sync sync = {});
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  // Removes the file, unless it was kept: a cancelled or discarded recording leaves nothing.
  ~Spool();

  const std::string& id() const { return id_; }

  // Samples at 16 kHz, appended as they come; made durable each kSpoolSyncEvery samples (the
  // first time with the folder's entry). One writer thread, never the capture's callback: the
  // sync waits for the disk. A failed write is logged once and ends the spooling; the
  // recording in memory is unaffected.
  void append(std::span<const std::int16_t> samples);
  // Makes everything appended durable: the recording has stopped and is whole on disk.
  void seal();
  // Leaves the file for the next start: what the recording was to become could not be stored.
  void keep();
  // Removes the file now: the recording is stored, or was not to be kept.
  void remove();

 private:
  Spool(util::Fd folder, util::Fd file, std::string id, Sync sync);
  void sync_locked();

  std::mutex mutex_;  // guards everything below
  util::Fd folder_;
  util::Fd file_;
  std::string id_;
  Sync sync_;
  std::size_t unsynced_ = 0;
  bool folder_synced_ = false;
  bool failed_ = false;
  bool kept_ = false;
  bool removed_ = false;
};

// The file of the dictation under way: one at a time, as one dictation holds the microphone at
// a time. The dictation sets it as it starts the microphone and takes it back at the stop (or
// drops it when the start fails or the run is cancelled); the audio thread's start hands it to
// the thread that writes the samples. The microphone check sets none, so its starts write no
// file. Any thread.
void set_under_way(std::shared_ptr<Spool> spool);
std::shared_ptr<Spool> under_way();
std::shared_ptr<Spool> take_under_way();

// A recording that a crash left unfinished, up to its last whole sample.
struct Unfinished {
  std::string id;
  std::vector<std::uint8_t> samples;  // 16-bit little-endian, 16 kHz, mono; never empty
};

// The spools the folder holds. Only a regular file of the user's, named as a spool, reached
// without following a link, with no second name and no larger than a recording can be, counts;
// anything else is left alone. Its header is not trusted (a crash may have torn it) and a last
// sample cut in half is dropped; one that holds no whole sample is removed here. A folder that
// cannot be listed holds none.
std::vector<Unfinished> unfinished(const std::filesystem::path& dir);

// Removes the spool of that id, once what it held is stored or was not to be kept.
void remove_spool(const std::filesystem::path& dir, std::string_view id);

}  // namespace recordings
