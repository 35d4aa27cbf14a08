/*
 * Keeps the samples of a recording under way in "<id>.spool" in the recordings folder, and reads
 * back the spools a crash left. create opens the folder through platform::dirs::open_folder, makes
 * the file exclusively and writes the header. append encodes samples as little-endian bytes and
 * syncs every kSpoolSyncEvery samples; seal syncs the rest; keep, remove and the destructor decide
 * whether the file outlives the object, all under the one mutex. unfinished lists the folder,
 * reads each spool past its header and removes those with no whole sample. A process-wide slot
 * holds the one spool under way, handed between the threads that set, read and take it.
 */
#include "recordings/spool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "platform/dirs.hpp"
#include "util/logger.hpp"

namespace recordings {
namespace {

using util::Fd;

constexpr std::string_view kSuffix = ".spool";

auto log() {
  return logging::get("quillowind_lib::recordings");
}

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

AppError spool_failed(std::string_view why) {
  return AppError::audio(lang::ui_is_chinese()
                             ? fmt::format("无法边录边存录音：{}", why)
                             : fmt::format("could not keep the recording on disk: {}", why));
}

// The default Sync: fdatasync flushes the bytes and the size needed to read them back, and the
// answer follows Sync's rule of 0 or the error number.
int data_sync(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

// Loops because a write may take fewer bytes than asked; an interrupted write is retried, and any
// other error answers false with errno left for the caller to report.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, bytes + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The samples of one spool, read through the folder: none when the entry is not one of ours
// and must be left alone.
std::optional<std::vector<std::uint8_t>> read_spool(int folder, const std::string& name) {
  // Not through a link, and without waiting on a named pipe.
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Any of these makes the entry not one of ours: it stays where it is, as unfinished skips a
  // nullopt without removing anything.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink > 1 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return std::nullopt;
  // Sized by fstat; if the file is shorter by the time it is read, the loop stops at end of file
  // and the vector is cut to what was actually read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  // Whatever the header says: a crash while it was written leaves it torn, and its lengths were
  // never kept up to date. Only whole samples count.
  if (bytes.size() <= kSpoolHeaderBytes) return std::vector<std::uint8_t>{};
  // Example: 3,245 bytes read leave 3,201 after the 44-byte header; halving and doubling gives
  // 3,200, so the odd trailing byte of a half-written sample is dropped.
  const std::size_t whole = (bytes.size() - kSpoolHeaderBytes) / 2 * 2;
  return std::vector<std::uint8_t>(bytes.begin() + kSpoolHeaderBytes,
                                   bytes.begin() + kSpoolHeaderBytes + whole);
}

}  // namespace

std::string spool_name(std::string_view id) {
  return fmt::format("{}{}", id, kSuffix);
}

// The id is checked by forming the recording name it would have, so an id is accepted here only if
// "<id>.wav" passes is_recording_name.
std::optional<std::string> spool_id(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view id = name.substr(0, name.size() - kSuffix.size());
  if (!is_recording_name(fmt::format("{}.wav", id))) return std::nullopt;
  return std::string(id);
}

Spool::Spool(Fd folder, Fd file, std::string id, Sync sync)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      id_(std::move(id)),
      sync_(std::move(sync)) {
  // The same function syncs both the file and the folder in sync_locked.
  if (!sync_) sync_ = data_sync;
}

Result<std::shared_ptr<Spool>> Spool::create(const std::filesystem::path& dir, std::string id,
                                             std::span<const std::uint8_t> header, Sync sync) {
  // Refusing an id that makes no spool name keeps the name from reaching outside the folder.
  if (!spool_id(spool_name(id))) return std::unexpected(spool_failed("unusable name"));
  auto opened = platform::dirs::open_folder(dir);
  if (!opened) return std::unexpected(spool_failed(opened.error().display()));
  const std::string name = spool_name(id);
  // O_EXCL fails on any existing entry of that name, a link included, so a spool is never reused
  // or written through.
  Fd file(::openat(opened->get(), name.c_str(),
                   O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected(spool_failed(system_error_text(errno)));
  // The umask may have left more than the user's own bits; the recording is the user's voice.
  if (::fchmod(file.get(), 0600) != 0 || !write_all(file.get(), header.data(), header.size())) {
    // errno is saved first because unlinkat may overwrite it; the half-made file is removed so a
    // failed create leaves no spool behind.
    const int error = errno;
    ::unlinkat(opened->get(), name.c_str(), 0);
    return std::unexpected(spool_failed(system_error_text(error)));
  }
  // The constructor is private, so the shared_ptr is built from new rather than make_shared.
  return std::shared_ptr<Spool>(
      new Spool(std::move(*opened), std::move(file), std::move(id), std::move(sync)));
}

Spool::~Spool() {
  std::lock_guard lock(mutex_);
  if (!kept_ && !removed_) ::unlinkat(folder_.get(), spool_name(id_).c_str(), 0);
}

void Spool::sync_locked() {
  if (failed_ || file_.get() < 0) return;
  // On a failed sync unsynced_ is not reset, so it stays at or above kSpoolSyncEvery and every
  // later append tries the sync again.
  if (const int error = sync_(file_.get()); error != 0) {
    log()->warn("the recording under way could not be made durable: {}", system_error_text(error));
    return;
  }
  // The folder is synced only after a file sync succeeds; if the folder sync fails, the next sync
  // retries it.
  unsynced_ = 0;
  // The file's own name must last as long as its bytes do.
  if (!folder_synced_) folder_synced_ = sync_(folder_.get()) == 0;
}

void Spool::append(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (failed_ || removed_ || samples.empty()) return;
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast keeps the two's-complement bits; the low byte goes first, as WAV wants. Example: -2
    // is 0xFFFE, written FE FF.
    const auto value = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(value);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  if (!write_all(file_.get(), bytes.data(), bytes.size())) {
    // A full disk: the recording goes on in memory, only a crash would now cost more of it.
    failed_ = true;
    log()->warn("the recording under way is no longer kept on disk: {}", system_error_text(errno));
    return;
  }
  unsynced_ += samples.size();
  if (unsynced_ >= kSpoolSyncEvery) sync_locked();
}

void Spool::seal() {
  std::lock_guard lock(mutex_);
  // Nothing is done once failed_ is set, as sync_locked returns at once.
  if (unsynced_ > 0 || !folder_synced_) sync_locked();
}

void Spool::keep() {
  std::lock_guard lock(mutex_);
  // A keep after remove has no effect: the file is already gone.
  if (!removed_) kept_ = true;
}

void Spool::remove() {
  std::lock_guard lock(mutex_);
  if (removed_) return;
  ::unlinkat(folder_.get(), spool_name(id_).c_str(), 0);
  // Set whatever unlinkat answered, so the destructor does not try again.
  removed_ = true;
  kept_ = false;
}

std::vector<Unfinished> unfinished(const std::filesystem::path& dir) {
  std::vector<Unfinished> found;
  auto opened = platform::dirs::open_folder(dir);
  if (!opened) return found;
  // fdopendir takes the descriptor over on success and closedir then closes it; on failure it is
  // still ours and closed by hand.
  const int fd = opened->release();
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
  if (!listing) {
    ::close(fd);
    return found;
  }
  const int folder = ::dirfd(listing.get());
  // Names are gathered before anything is removed, so unlinking does not happen during the readdir
  // walk.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (spool_id(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const auto& name : names) {
    auto samples = read_spool(folder, name);
    if (!samples) continue;
    if (samples->empty()) {
      // Begun and never spoken into, or torn inside its header: nothing to keep.
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    // spool_id already matched this name in the listing loop above.
    found.push_back({*spool_id(name), std::move(*samples)});
  }
  return found;
}

namespace {

struct UnderWay {
  std::mutex mutex;  // guards spool
  std::shared_ptr<Spool> spool;
};

// A function-local static is built once, on first use, and its initialisation is thread-safe.
UnderWay& under_way_slot() {
  static UnderWay slot;
  return slot;
}

}  // namespace

void set_under_way(std::shared_ptr<Spool> spool) {
  auto& slot = under_way_slot();
  std::lock_guard lock(slot.mutex);
  slot.spool = std::move(spool);
}

std::shared_ptr<Spool> under_way() {
  auto& slot = under_way_slot();
  std::lock_guard lock(slot.mutex);
  return slot.spool;
}

std::shared_ptr<Spool> take_under_way() {
  auto& slot = under_way_slot();
  std::shared_ptr<Spool> taken;
  {
    std::lock_guard lock(slot.mutex);
    taken = std::move(slot.spool);
  }
  // Dropped, if it is the last holder, outside the lock: that removes the file.
  return taken;
}

// Works from the id alone, without a Spool object; a folder that cannot be opened or a failed
// unlink is ignored.
void remove_spool(const std::filesystem::path& dir, std::string_view id) {
  auto folder = platform::dirs::open_folder(dir);
  if (!folder) return;
  ::unlinkat(folder->get(), spool_name(id).c_str(), 0);
}

}  // namespace recordings
