/*
 * Installs an update package, a gzip tar held in memory, into the layout of the installed program.
 * install makes a mkdtemp folder beside the program and wraps it in Staging, which locks it and
 * removes it on every return. unpack then streams each entry through libarchive, vetting its name
 * with clean_name and the allowed_folder and allowed_file rules, and write_entry writes files
 * under a running size cap. Only when the whole package has unpacked and holds the program does
 * install rename the share files under the prefix, and the program last. remove_leftovers sweeps
 * staging folders named as staging_name expects, owned by the effective user and not locked.
 */
#include "update/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/fd.hpp"

namespace update::package {
namespace {

namespace fs = std::filesystem;

AppError bad(std::string text) {
  return AppError::runtime(std::move(text));
}

std::string in_quotes(std::string_view name) {
  return fmt::format("\"{}\"", name);
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

using util::Fd;

// The name starts with a dot, so the staging folder is hidden in listings of the program's folder.
constexpr std::string_view kStagingPrefix = ".quillowind-update-";
// mkdtemp's six letters and digits.
constexpr std::size_t kStagingSuffix = 6;

// The private folder the package is unpacked into; removed with whatever is left in it. It is
// locked while it exists, so that a start-up's sweep of the folders killed installs left
// behind passes over it.
class Staging {
 public:
  // If the open fails, lock_ stays invalid and no lock is taken, but the destructor still removes
  // the folder.
  explicit Staging(fs::path path)
      : path_(std::move(path)),
        lock_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    // A failed flock is ignored: the install goes on without the lock.
    if (lock_.get() >= 0) (void)::flock(lock_.get(), LOCK_EX);
  }
  // The destructor's body runs before the members are destroyed, so remove_all works while lock_
  // still holds the lock. Removal errors are ignored.
  ~Staging() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  util::Fd lock_;  // let go only once the folder is gone
};

// Only names shaped exactly like mkdtemp's output match: the prefix followed by six ASCII letters
// or digits, such as ".quillowind-update-a1B2c3". Any other length or character leaves the entry
// out of the sweep.
bool staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + kStagingSuffix)
    return false;
  return std::ranges::all_of(name.substr(kStagingPrefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The entry's name as a relative path of plain steps ("./" and "." steps dropped), or none when
// it is absolute, climbs with "..", or is empty.
std::optional<std::string> clean_name(std::string_view name) {
  // For example, "./bin//quillowind" gives "bin/quillowind", "bin/../x" gives none, and "./" gives
  // none because nothing is left.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string clean;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view step = name.substr(0, slash);
    if (step == "..") return std::nullopt;
    if (!step.empty() && step != ".") {
      if (!clean.empty()) clean += '/';
      clean += step;
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  // A NUL inside the name would cut the path short once it is passed through c_str, so such a name
  // is refused.
  if (clean.empty() || clean.find('\0') != std::string::npos) return std::nullopt;
  return clean;
}

// The slash check keeps "share/iconsX" from counting as under "share/icons", and the folder itself
// is not under itself.
bool under(std::string_view name, std::string_view folder) {
  return name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == '/';
}

// A package may hold exactly bin, share, share/applications, share/icons and anything below
// share/icons; a folder such as "bin/extra" is refused.
bool allowed_folder(std::string_view name) {
  return name == "bin" || name == "share" || name == "share/applications" ||
         name == "share/icons" || under(name, "share/icons");
}

// Files: only the program, direct children of share/applications (for example
// "share/applications/a/b.desktop" is refused), and anything at any depth under share/icons.
bool allowed_file(std::string_view name) {
  return name == kProgramEntry ||
         (under(name, "share/applications") &&
          name.find('/', std::string_view("share/applications/").size()) == std::string::npos) ||
         under(name, "share/icons");
}

// Each step of `relative` is created below `root`, and steps that already exist are accepted. An
// empty `relative` creates nothing and succeeds.
Result<void> make_folders(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& step : relative) {
    at /= step;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(
          bad(fmt::format("could not create {}: {}", at.string(), std::strerror(errno))));
  }
  return {};
}

Result<void> write_entry(archive* reader, const fs::path& target, mode_t mode,
                         std::uintmax_t& unpacked) {
  // O_EXCL makes a second entry with the same name fail instead of overwriting the first. The file
  // starts at 0600 until fchmod gives it its final mode.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0)
    return std::unexpected(
        bad(fmt::format("could not write {}: {}", target.string(), std::strerror(errno))));
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0)
      return std::unexpected(
          bad(fmt::format("the package is damaged: {}", archive_error_string(reader))));
    // `unpacked` is shared across every entry of the package. It is checked before each chunk is
    // written, so at most kMaxUnpackedBytes ever reach the disk.
    unpacked += static_cast<std::uintmax_t>(got);
    if (unpacked > kMaxUnpackedBytes)
      return std::unexpected(
          bad(fmt::format("the package unpacks to more than {} bytes", kMaxUnpackedBytes)));
    // A short write loops for the rest, and EINTR retries the same write.
    for (la_ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(out.get(), buffer.data() + done, got - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(
            bad(fmt::format("could not write {}: {}", target.string(), std::strerror(errno))));
      }
      done += wrote;
    }
  }
  // The final mode is set and the data synced before close, and a failing close is reported too;
  // errno is whatever the failing call left.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || !out.close())
    return std::unexpected(
        bad(fmt::format("could not write {}: {}", target.string(), std::strerror(errno))));
  return {};
}

// Unpacks every entry into `root` and answers the names of the files, in the package's order.
Result<std::vector<std::string>> unpack(std::string_view package, const fs::path& root) {
  // Archive frees the reader on every return path.
  Archive reader(archive_read_new());
  if (!reader) return std::unexpected(bad("could not start reading the package"));
  // Only the gzip filter and the tar format are enabled, so libarchive refuses any other
  // compression or format.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(
        bad(fmt::format("the package is not a gzip tar: {}", archive_error_string(reader.get()))));

  std::vector<std::string> files;
  std::uintmax_t unpacked = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return std::unexpected(
          bad(fmt::format("the package is damaged: {}", archive_error_string(reader.get()))));
    const char* raw_name = archive_entry_pathname(entry);
    // A missing pathname becomes the empty string, which clean_name refuses.
    const std::string shown = raw_name == nullptr ? std::string() : std::string(raw_name);
    const auto name = clean_name(shown);
    if (!name)
      return std::unexpected(
          bad(fmt::format("the package names a path outside its folder: {}", in_quotes(shown))));
    // Links are refused before the type is looked at, whatever type the entry claims.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
      return std::unexpected(bad(fmt::format("the package holds a link: {}", in_quotes(shown))));
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      if (!allowed_folder(*name))
        return std::unexpected(
            bad(fmt::format("the package holds an unexpected folder: {}", in_quotes(shown))));
      // Folder entries only create folders and are not counted among the files.
      if (auto made = make_folders(root, *name); !made) return std::unexpected(made.error());
      continue;
    }
    // Anything that is neither a folder nor a regular file, such as a device or a fifo, stops the
    // unpacking.
    if (type != AE_IFREG)
      return std::unexpected(
          bad(fmt::format("the package holds a link or special file: {}", in_quotes(shown))));
    if (!allowed_file(*name))
      return std::unexpected(
          bad(fmt::format("the package holds an unexpected file: {}", in_quotes(shown))));
    const fs::path relative(*name);
    if (auto made = make_folders(root, relative.parent_path()); !made)
      return std::unexpected(made.error());
    // Only the program is made executable.
    const mode_t mode = *name == kProgramEntry ? 0755 : 0644;
    if (auto wrote = write_entry(reader.get(), root / relative, mode, unpacked); !wrote)
      return std::unexpected(wrote.error());
    // The cleaned names are collected, so install can match them against kProgramEntry and rebuild
    // the same paths.
    files.push_back(*name);
  }
  return files;
}

Result<void> move_into_place(const fs::path& from, const fs::path& to) {
  // rename replaces an existing target in one step, so the old file stays whole until the new one
  // takes its name.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(
        bad(fmt::format("could not put {} in place: {}", to.string(), std::strerror(errno))));
  return {};
}

}  // namespace

// For example, "/opt/q/bin/quillowind" gives the prefix "/opt/q", while "/opt/q/build/quillowind"
// gives none.
Layout Layout::of_program(const fs::path& program) {
  Layout layout{program, std::nullopt};
  const fs::path folder = program.parent_path();
  if (folder.filename() == "bin") layout.prefix = folder.parent_path();
  return layout;
}

Result<void> check_writable(const Layout& layout) {
  const fs::path folder = layout.program.parent_path();
  // Creating and renaming entries in the folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(bad(fmt::format("cannot update: the folder {} is not writable ({})",
                                           folder.string(), std::strerror(errno))));
  return {};
}

Result<void> install(const Layout& layout, std::string_view package) {
  const fs::path folder = layout.program.parent_path();
  // mkdtemp makes the folder 0700: nobody else can slip a file into it while it fills.
  std::string pattern = (folder / fmt::format("{}XXXXXX", kStagingPrefix)).string();
  // mkdtemp replaces the XXXXXX in `pattern` in place, so afterwards `pattern` holds the new
  // folder's path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(bad(fmt::format("cannot update: the folder {} is not writable ({})",
                                           folder.string(), std::strerror(errno))));
  // From here, every return, whether success or failure, removes the staging folder.
  const Staging staging{fs::path(pattern)};

  auto files = unpack(package, staging.path());
  if (!files) return std::unexpected(files.error());
  // The program's presence is checked after the full unpack and before anything is moved.
  if (std::ranges::find(*files, kProgramEntry) == files->end())
    return std::unexpected(bad(fmt::format("the package holds no {}", kProgramEntry)));

  // Without a prefix, the unpacked share files are never moved and go away with the staging
  // folder.
  if (layout.prefix) {
    // Files move in the package's order. A failure part-way leaves the share files already moved
    // in place, while the old program is still untouched.
    for (const auto& name : *files) {
      if (name == kProgramEntry) continue;
      const fs::path relative(name);
      if (auto made = make_folders(*layout.prefix, relative.parent_path()); !made)
        return std::unexpected(made.error());
      if (auto moved = move_into_place(staging.path() / relative, *layout.prefix / relative);
          !moved)
        return std::unexpected(moved.error());
    }
  }
  // The one step that changes the program: a rename within its own folder, so the old file
  // stays whole until the new one takes its name, and the running process keeps its own.
  return move_into_place(staging.path() / kProgramEntry, layout.program);
}

Leftovers remove_leftovers(const Layout& layout) {
  Leftovers leftovers;
  // An empty program path gives no folder to sweep, and the result reports nothing.
  if (layout.program.empty()) return leftovers;
  const fs::path folder = layout.program.parent_path();
  std::error_code error;
  // The first iteration error ends the loop and is reported once, after it.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path path = entry->path();
    if (!staging_name(path.filename().string())) continue;
    // O_NOFOLLOW: a link named like one is left alone, and so is whatever it points to.
    const Fd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat seen {};
    // Entries that cannot be opened as a folder without following a link, or that belong to
    // another user, are skipped silently.
    if (opened.get() < 0 || ::fstat(opened.get(), &seen) != 0 || seen.st_uid != ::geteuid())
      continue;
    // An install under way holds its folder's lock until the folder is gone.
    if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code removed;
    // The lock taken here is held while the folder is removed and is let go when `opened` closes
    // at the end of the iteration.
    fs::remove_all(path, removed);
    if (removed)
      leftovers.failures.push_back(fmt::format("{}: {}", path.string(), removed.message()));
    else
      ++leftovers.removed;
  }
  if (error) leftovers.failures.push_back(fmt::format("{}: {}", folder.string(), error.message()));
  return leftovers;
}

}  // namespace update::package
