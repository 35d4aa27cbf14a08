#include "util/dated_rotating_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace util {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".log";
// After a refused rotation, the file grows by this share of the limit before the next try.
constexpr std::uint64_t kRetryShares = 10;
// "YYYY-MM-DD_HH-MM-SS": fixed width, so the names of set-aside files sort by time.
constexpr std::string_view kStampShape = "dddd-dd-dd_dd-dd-dd";

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string(text, n);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct SetAside {
  fs::path path;
  std::string stamp;
  std::uint64_t counter = 0;  // 0 for the name without a counter
};

// Recognises only names this sink makes, so other files in the folder are never touched.
std::optional<SetAside> parse_set_aside(const fs::path& path, std::string_view stem) {
  std::string name = path.filename().string();
  std::string_view rest = name;
  if (!rest.starts_with(stem) || !rest.ends_with(kExtension)) return std::nullopt;
  rest.remove_prefix(stem.size());
  rest.remove_suffix(kExtension.size());
  if (!rest.starts_with('_') || rest.size() < 1 + kStampShape.size()) return std::nullopt;
  rest.remove_prefix(1);
  std::string_view stamp = rest.substr(0, kStampShape.size());
  for (std::size_t i = 0; i < kStampShape.size(); ++i) {
    bool ok = kStampShape[i] == 'd' ? is_digit(stamp[i]) : stamp[i] == kStampShape[i];
    if (!ok) return std::nullopt;
  }
  rest.remove_prefix(kStampShape.size());
  std::uint64_t counter = 0;
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '_' || rest.size() > 20) return std::nullopt;
    for (char c : rest.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      counter = counter * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  return SetAside{path, std::string(stamp), counter};
}

std::vector<SetAside> list_set_asides(const fs::path& dir, std::string_view stem) {
  std::vector<SetAside> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto entry = parse_set_aside(it->path(), stem)) found.push_back(std::move(*entry));
  }
  return found;
}

// Cuts a record that alone exceeds the limit, keeping its line ending and whole UTF-8
// characters, so the file stays readable line by line.
std::string_view truncated(std::string_view record, std::uint64_t limit, std::string& storage) {
  if (record.size() <= limit) return record;
  bool newline = record.ends_with('\n');
  std::size_t keep = static_cast<std::size_t>(limit) - (newline ? 1 : 0);
  while (keep > 0 && (static_cast<unsigned char>(record[keep]) & 0xC0) == 0x80) --keep;
  storage.assign(record.substr(0, keep));
  if (newline) storage.push_back('\n');
  return storage;
}

}  // namespace

DatedRotatingSink::DatedRotatingSink(fs::path dir, std::string stem, std::uint64_t max_bytes,
                                     std::size_t keep, Clock clock, Rename rename)
    : dir_(std::move(dir)),
      stem_(std::move(stem)),
      max_bytes_(std::max<std::uint64_t>(max_bytes, 1)),
      keep_(std::max<std::size_t>(keep, 1)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      rename_(rename ? std::move(rename) : Rename([](const fs::path& from, const fs::path& to) {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      })) {
  std::lock_guard lock(mutex_);
  open_current();
  // A smaller keep than a previous run used takes effect at once.
  prune({});
}

DatedRotatingSink::~DatedRotatingSink() {
  close_current();
}

bool DatedRotatingSink::is_open() {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void DatedRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
  try {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    write_record(std::string_view(formatted.data(), formatted.size()));
  } catch (const std::exception& e) {
    report(e.what(), 0);
  } catch (...) {
    report("could not write a log record", 0);
  }
}

void DatedRotatingSink::write_record(std::string_view record) {
  std::string storage;
  record = truncated(record, max_bytes_, storage);
  if (fd_ < 0 && !open_current()) return;
  if (size_ > 0 && size_ + record.size() > rotate_at_) {
    rotate();
    if (fd_ < 0) return;
  }
  // The line a failed write left unfinished ends here, so this record is not glued to it.
  if (mid_line_ && !write_all("\n")) return;
  mid_line_ = false;
  if (!write_all(record)) return;
  failing_ = false;
}

bool DatedRotatingSink::write_all(std::string_view text) {
  const std::size_t whole = text.size();
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (text.size() < whole) mid_line_ = true;
      report("could not write the log file", err);
      return false;
    }
    size_ += static_cast<std::uint64_t>(written);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool DatedRotatingSink::open_current() {
  close_current();
  fs::path path = current_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    report(fmt::format("could not open {}", path.string()), errno);
    return false;
  }
  // A file left by an older run may have been created with looser permissions.
  (void)::fchmod(fd, 0600);
  struct stat info {};
  size_ = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  fd_ = fd;
  return true;
}

void DatedRotatingSink::close_current() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DatedRotatingSink::rotate() {
  fs::path aside = set_aside_name();
  if (const int err = rename_(current_path(), aside); err != 0) {
    report(fmt::format("could not set {} aside as {}", current_path().string(), aside.string()),
           err);
    // Records go on into the current file, past the limit, rather than being lost; the
    // folder is asked again once the file has grown by another share of the limit, not at
    // every record.
    rotate_at_ = size_ + std::max<std::uint64_t>(max_bytes_ / kRetryShares, 1);
    return;
  }
  rotate_at_ = max_bytes_;
  mid_line_ = false;
  open_current();
  prune(aside);
}

fs::path DatedRotatingSink::set_aside_name() const {
  std::string base = stem_ + "_" + utc_stamp(clock_());
  // Several rotations within one second share a stamp; a counter above every existing one
  // keeps the newest last in name order even after older ones were deleted.
  std::optional<std::uint64_t> highest;
  std::string stamp = base.substr(stem_.size() + 1);
  for (const auto& entry : list_set_asides(dir_, stem_))
    if (entry.stamp == stamp) highest = std::max(highest.value_or(0), entry.counter);
  if (!highest) return dir_ / (base + std::string(kExtension));
  return dir_ / fmt::format("{}_{:04}{}", base, *highest + 1, kExtension);
}

void DatedRotatingSink::prune(const fs::path& just_set_aside) {
  std::vector<SetAside> entries = list_set_asides(dir_, stem_);
  // Newest first. The file just set aside counts as the newest whatever its name says, so a
  // clock that went back cannot make it the first to go.
  auto newer = [&](const SetAside& a, const SetAside& b) {
    bool a_just = a.path == just_set_aside, b_just = b.path == just_set_aside;
    if (a_just != b_just) return a_just;
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    return a.counter > b.counter;
  };
  std::sort(entries.begin(), entries.end(), newer);
  std::size_t set_aside_slots = keep_ - 1;  // the current file takes one
  for (std::size_t i = set_aside_slots; i < entries.size(); ++i) {
    std::error_code ec;
    if (!fs::remove(entries[i].path, ec) && ec)
      report(fmt::format("could not remove {}", entries[i].path.string()), ec.value());
  }
}

void DatedRotatingSink::report(std::string_view what, int err) noexcept {
  if (failing_) return;
  failing_ = true;
  const int width = static_cast<int>(what.size());
  try {
    if (err != 0)
      std::fprintf(stderr, "[log error] %.*s: %s\n", width, what.data(),
                   std::generic_category().message(err).c_str());
    else
      std::fprintf(stderr, "[log error] %.*s\n", width, what.data());
  } catch (...) {
    // Out of memory for the error's text: the bare description still helps.
    std::fprintf(stderr, "[log error] %.*s\n", width, what.data());
  }
}

}  // namespace util
