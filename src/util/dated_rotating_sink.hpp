// A log file sink that keeps each file under a byte limit: when a record would take the
// current file past it, the file is set aside under a name carrying the UTC date and time of
// that moment and a new one is begun, and only the most recent files are kept. A folder that
// refuses the setting aside costs no record: the current file then grows past the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace util {

class DatedRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Sets a file aside under a new name: 0, or the errno of the failure. Tests stand in a folder
  // that refuses, which permission bits cannot make for root.
  using Rename =
      std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

  // Writes <dir>/<stem>.log, appending to a file already there (its size counts toward
  // max_bytes). keep counts every file, the current one included; at least one is kept. The
  // folder must exist. Set-aside files are named <stem>_YYYY-MM-DD_HH-MM-SS.log, with a
  // counter (_0001, ...) when a name for that second is already taken. An empty clock means
  // the system clock; an empty rename, the system's.
  DatedRotatingSink(std::filesystem::path dir, std::string stem, std::uint64_t max_bytes,
                    std::size_t keep, Clock clock = {}, Rename rename = {});
  ~DatedRotatingSink() override;

  // Whether the current file is open. A file that could not be opened is tried again on the
  // next record, so logging recovers when the folder becomes writable.
  bool is_open();

  std::filesystem::path current_path() const { return dir_ / (stem_ + ".log"); }

 protected:
  // Never throws: I/O failures are reported on standard error and the record is dropped.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Records are written straight to the file descriptor, so there is nothing to flush.
  void flush_() override {}

 private:
  void write_record(std::string_view record);
  // False when the write failed; a failure part-way marks the line unfinished.
  bool write_all(std::string_view text);
  bool open_current();
  void close_current();
  // Sets the current file aside and begins a new one. When the folder refuses, the current
  // file stays open and the next try waits until it has grown some more.
  void rotate();
  std::filesystem::path set_aside_name() const;
  void prune(const std::filesystem::path& just_set_aside);
  void report(std::string_view what, int err) noexcept;

  const std::filesystem::path dir_;
  const std::string stem_;
  const std::uint64_t max_bytes_;
  const std::size_t keep_;
  const Clock clock_;
  const Rename rename_;

  // All below are guarded by base_sink's mutex_ (held by spdlog around sink_it_).
  int fd_ = -1;
  std::uint64_t size_ = 0;
  // The size past which a record sets the file aside: the limit, or after a refused rotation,
  // a little beyond the size at that time.
  std::uint64_t rotate_at_ = max_bytes_;
  // The file ends in part of a record that a failed write cut short.
  bool mid_line_ = false;
  // Only the first failure of a run of failures is reported, so a full disk does not flood
  // standard error; a successful write ends the run.
  bool failing_ = false;
};

}  // namespace util
