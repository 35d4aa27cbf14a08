#include "recordings/recordings.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr char kRecording[] = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav";
constexpr char kOtherRecording[] = "0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav";

TEST(SafeJoin, RefusesNamesThatCouldLeaveTheFolder) {
  const fs::path dir = "/data/recordings";
  struct Case {
    std::string_view name;
    bool accepted;
  };
  const Case cases[] = {
      {"", false},
      {"/", false},
      {"\\", false},
      {"..", false},
      {"a..wav", false},
      {"x/..", false},
      {"sub/a.wav", false},
      {"sub\\a.wav", false},
      {"/etc/passwd", false},
      {"...", false},
      {".hidden", true},
      {"a.b.wav", true},
      {"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav", true},
  };
  for (const auto& c : cases) {
    auto joined = recordings::safe_join(dir, c.name);
    ASSERT_EQ(joined.has_value(), c.accepted) << '"' << c.name << '"';
    if (joined) {
      EXPECT_EQ(*joined, dir / c.name) << c.name;
    }
  }
}

class RecordingsTest : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const fs::path dir_ = temp_.path() / "recordings";
  void SetUp() override { fs::create_directory(dir_); }
};

TEST_F(RecordingsTest, ReadsTheWholeFile) {
  std::string bytes = "RIFF";
  bytes += std::string(200'000, '\0');
  bytes += "end";
  write_file(dir_ / "a.wav", bytes);
  auto read = recordings::read(dir_, "a.wav");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(std::string(read->begin(), read->end()), bytes);
}

TEST_F(RecordingsTest, AFileRemovedByHandIsNotFound) {
  write_file(dir_ / "gone.wav", "RIFF");
  fs::remove(dir_ / "gone.wav");
  fakes::ScopedUiLanguage english(false);
  auto read = recordings::read(dir_, "gone.wav");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), AppError::Kind::NotFound);
  EXPECT_EQ(read.error().display(), "that recording not found");
}

TEST_F(RecordingsTest, RefusedNamesAndFoldersAreNotFoundInTheUiLanguage) {
  write_file(temp_.path() / "outside.wav", "RIFF");
  fs::create_directory(dir_ / "folder.wav");
  fakes::ScopedUiLanguage chinese(true);
  for (std::string_view name : {"../outside.wav", "folder.wav", ""}) {
    auto read = recordings::read(dir_, name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().kind(), AppError::Kind::NotFound) << name;
    EXPECT_EQ(read.error().display(), "找不到这段录音") << name;
  }
}

TEST_F(RecordingsTest, DeleteRemovesWhatExistsAndSkipsTheRest) {
  write_file(temp_.path() / "outside.wav", "RIFF");
  write_file(dir_ / "present.wav", "RIFF");
  fs::create_directory(dir_ / "sub");

  recordings::delete_files(dir_, {"missing.wav", "present.wav", "../outside.wav", "sub"});

  EXPECT_FALSE(fs::exists(dir_ / "present.wav"));
  EXPECT_TRUE(fs::exists(temp_.path() / "outside.wav"));
  // Only files go: neither an empty sub-folder nor the recordings folder, now empty of files.
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  EXPECT_TRUE(fs::is_directory(dir_));
}

TEST(RecordingName, OnlyATakeIdAndWav) {
  const std::pair<std::string_view, bool> cases[] = {
      {kRecording, true},
      {"0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav", true},
      {"3F2C1A9E-8D4B-4C6E-9F1A-2B3C4D5E6F70.wav", false},  // upper case
      {"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.WAV", false},
      {"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70", false},
      {"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav.bak", false},
      {"3f2c1a9e-8d4b-1c6e-9f1a-2b3c4d5e6f70.wav", false},  // not version 4
      {"3f2c1a9e-8d4b-4c6e-cf1a-2b3c4d5e6f70.wav", false},  // not the RFC 4122 variant
      {"3f2c1a9e8d4b-4c6e-9f1a-2b3c4d5e6f70-.wav", false},
      {"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6g70.wav", false},
      {"thesis.odt", false},
      {"orphan.wav", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(recordings::is_recording_name(name), expected) << name;
}

// What a user's disk may hold where a recording or the recordings folder should be.
class HostileFilesTest : public RecordingsTest {
 protected:
  const fs::path outside_ = temp_.path() / "outside";
  void SetUp() override {
    RecordingsTest::SetUp();
    fs::create_directory(outside_);
    write_file(outside_ / "thesis.odt", "chapter one");
    write_file(outside_ / kRecording, "RIFF from elsewhere");
    fs::permissions(outside_, fs::perms(0755), fs::perm_options::replace);
  }
  // Puts a link to the outside folder where the recordings folder is.
  void link_the_folder() {
    fs::remove_all(dir_);
    fs::create_directory_symlink(outside_, dir_);
  }
  void expect_outside_untouched() {
    EXPECT_EQ(names_in(outside_), (std::vector<std::string>{kRecording, "thesis.odt"}));
    EXPECT_EQ(fakes::read_file(outside_ / "thesis.odt"), "chapter one");
    EXPECT_EQ(fakes::read_file(outside_ / kRecording), "RIFF from elsewhere");
    EXPECT_EQ(mode_of(outside_), 0755u);
  }
};

TEST_F(HostileFilesTest, OnlyARegularFileInTheFolderIsRead) {
  fs::create_symlink(outside_ / "thesis.odt", dir_ / "linked.wav");
  fs::create_symlink("/etc/passwd", dir_ / "passwd.wav");
  fs::create_symlink(outside_ / "missing", dir_ / "dangling.wav");
  // A second name of a file elsewhere, which the user can read: the recording it names is that
  // file, wherever it lies.
  fs::create_hard_link(outside_ / "thesis.odt", dir_ / "hard.wav");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  // A file larger than any recording: holes, so it costs no disk.
  {
    std::ofstream(dir_ / "huge.wav") << "RIFF";
    fs::resize_file(dir_ / "huge.wav", recordings::kMaxFileBytes + 1);
  }
  fakes::ScopedUiLanguage english(false);
  for (std::string_view name :
       {"linked.wav", "passwd.wav", "dangling.wav", "hard.wav", "pipe.wav", "huge.wav"}) {
    // Opening a pipe must not wait for a writer; should it, a writer releases it after a while
    // so that the test fails instead of hanging.
    auto reading = std::async(std::launch::async, [&] { return recordings::read(dir_, name); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was still being opened after 5 s";
      int writer = ::open((dir_ / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto read = reading.get();
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().kind(), AppError::Kind::NotFound) << name;
    EXPECT_EQ(read.error().display(), "that recording not found") << name;
  }
  // The largest recording there can be is still read.
  fs::resize_file(dir_ / "huge.wav", recordings::kMaxFileBytes);
  auto largest = recordings::read(dir_, "huge.wav");
  ASSERT_TRUE(largest.has_value()) << largest.error().display();
  EXPECT_EQ(largest->size(), recordings::kMaxFileBytes);
}

TEST_F(HostileFilesTest, AFolderLinkedToAFolderOfTheUsersOwnIsUsedThroughTheLink) {
  // Recordings moved to another disk, with a link left in their place.
  link_the_folder();

  auto read = recordings::read(dir_, kRecording);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(std::string(read->begin(), read->end()), "RIFF from elsewhere");
  auto written = recordings::write(dir_, kOtherRecording, {'R', 'I', 'F', 'F'});
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(fakes::read_file(outside_ / kOtherRecording), "RIFF");
  EXPECT_EQ(mode_of(outside_ / kOtherRecording), 0600u);
  // Only recordings are the application's to remove; the user's files and the folder's mode
  // stay as the user has them.
  EXPECT_EQ(recordings::remove_unnamed(dir_, {kOtherRecording}), 1u);
  EXPECT_EQ(names_in(outside_), (std::vector<std::string>{kOtherRecording, "thesis.odt"}));
  EXPECT_EQ(fakes::read_file(outside_ / "thesis.odt"), "chapter one");
  EXPECT_EQ(mode_of(outside_), 0755u);
  EXPECT_TRUE(fs::is_symlink(dir_));
}

TEST_F(HostileFilesTest, AFolderLinkedToAnythingElseIsNeitherReadNorWrittenNorSwept) {
  write_file(temp_.path() / "notes.txt", "mine");
  std::vector<std::pair<const char*, fs::path>> targets = {
      {"a file", temp_.path() / "notes.txt"},
      {"nothing (a disk that is not mounted)", temp_.path() / "disk"},
  };
  // Only root can give a folder away.
  if (::geteuid() == 0 && ::chown(outside_.c_str(), 65534, 65534) == 0)
    targets.push_back({"a folder of another user", outside_});
  fakes::ScopedUiLanguage english(false);
  for (const auto& [what, target] : targets) {
    fs::remove_all(dir_);
    fs::create_directory_symlink(target, dir_);

    auto read = recordings::read(dir_, kRecording);
    ASSERT_FALSE(read.has_value()) << what;
    EXPECT_EQ(read.error().display(), "that recording not found") << what;
    auto written = recordings::write(dir_, kOtherRecording, {'R', 'I', 'F', 'F'});
    ASSERT_FALSE(written.has_value()) << what;
    EXPECT_EQ(written.error().kind(), AppError::Kind::Audio) << what;
    EXPECT_NE(written.error().display().find("it is a symbolic link to " + target.string()),
              std::string::npos)
        << written.error().display();
    recordings::delete_files(dir_, {kRecording, "thesis.odt"});
    EXPECT_EQ(recordings::remove_unnamed(dir_, {}), 0u) << what;
    EXPECT_FALSE(recordings::set_aside(dir_, {}).has_value()) << what;
    EXPECT_TRUE(fs::is_symlink(dir_)) << what;
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "disk"));
  EXPECT_EQ(fakes::read_file(temp_.path() / "notes.txt"), "mine");
  expect_outside_untouched();
}

TEST_F(HostileFilesTest, ALinkInPlaceOfARecordingIsNeitherWrittenThroughNorFollowedToDelete) {
  fs::create_symlink(outside_ / kRecording, dir_ / kRecording);
  fs::create_symlink(outside_ / "thesis.odt", dir_ / kOtherRecording);

  EXPECT_FALSE(recordings::write(dir_, kRecording, {'n', 'e', 'w'}).has_value());
  recordings::delete_files(dir_, {kRecording});
  EXPECT_EQ(recordings::remove_unnamed(dir_, {}), 1u);
  // The links went; what they pointed at stayed.
  EXPECT_TRUE(fs::is_empty(dir_));
  expect_outside_untouched();
}

TEST_F(RecordingsTest, TheSweepRemovesOnlyRecordingsThatNoTakeNames) {
  write_file(dir_ / kRecording, "RIFF named");
  write_file(dir_ / kOtherRecording, "RIFF orphan");
  write_file(dir_ / "notes.txt", "mine");
  write_file(dir_ / "orphan.wav", "not a name we give");
  fs::create_directory(dir_ / "0d1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav");

  EXPECT_EQ(recordings::remove_unnamed(dir_, {kRecording}), 1u);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"0d1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav",
                                                      kRecording, "notes.txt", "orphan.wav"}));
}

TEST_F(RecordingsTest, SetAsideMovesUnnamedRecordingsIntoAPrivateSubFolder) {
  write_file(dir_ / kRecording, "RIFF named");
  write_file(dir_ / kOtherRecording, "RIFF lost history");
  write_file(dir_ / "notes.txt", "mine");

  auto set_aside = recordings::set_aside(dir_, {kRecording});
  ASSERT_TRUE(set_aside.has_value()) << set_aside.error().display();
  EXPECT_EQ(set_aside->moved, 1u);
  ASSERT_EQ(set_aside->folder.parent_path(), dir_);
  EXPECT_TRUE(set_aside->folder.filename().string().starts_with("kept-"));
  EXPECT_EQ(mode_of(set_aside->folder), 0700u);
  EXPECT_EQ(fakes::read_file(set_aside->folder / kOtherRecording), "RIFF lost history");
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{kRecording, set_aside->folder.filename(), "notes.txt"}));
  // Nothing a sweep or a removal by name does reaches the kept ones.
  EXPECT_EQ(recordings::remove_unnamed(dir_, {}), 1u);
  recordings::delete_files(dir_, {kOtherRecording});
  EXPECT_EQ(fakes::read_file(set_aside->folder / kOtherRecording), "RIFF lost history");

  // With nothing to move, no folder is made.
  auto again = recordings::set_aside(dir_, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->moved, 0u);
  EXPECT_TRUE(again->folder.empty());
  EXPECT_EQ(names_in(dir_).size(), 2u);
}

TEST_F(RecordingsTest, ASetAsideThatCannotBeDoneIsAnErrorAndRemovesNothing) {
  // A folder that is not there holds nothing to set aside.
  auto nothing_there = recordings::set_aside(temp_.path() / "missing", {});
  ASSERT_TRUE(nothing_there.has_value()) << nothing_there.error().display();
  EXPECT_EQ(nothing_there->moved, 0u);

  write_file(dir_ / kRecording, "RIFF lost history");
  // Root writes into any folder; for everyone else a folder without write permission is one
  // where the sub-folder cannot be made.
  if (::geteuid() != 0) {
    fs::permissions(dir_, fs::perms(0500), fs::perm_options::replace);
    auto refused = recordings::set_aside(dir_, {});
    fs::permissions(dir_, fs::perms(0700), fs::perm_options::replace);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find("Permission denied"), std::string::npos)
        << refused.error().display();
  }
  // A folder that cannot be opened: a link to nothing.
  const fs::path unmounted = temp_.path() / "unmounted";
  fs::create_directory_symlink(temp_.path() / "disk", unmounted);
  auto unusable = recordings::set_aside(unmounted, {});
  ASSERT_FALSE(unusable.has_value());
  EXPECT_NE(unusable.error().display().find("which is not a folder"), std::string::npos)
      << unusable.error().display();
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{kRecording});
}

// A write that the disk cuts short, as a full disk does: here a file size limit, in a child
// process so that the limit binds nothing else. It answers the error's kind, or 99 for success.
int write_under_a_size_limit(const fs::path& dir, std::string_view name, std::size_t bytes,
                             rlim_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(98);
    auto written = recordings::write(dir, name, std::vector<std::uint8_t>(bytes, 'x'));
    ::_exit(written ? 99 : static_cast<int>(written.error().kind()));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(RecordingsTest, AWriteThatFailsPartWayLeavesNoFileBehind) {
  fakes::ScopedUiLanguage english(false);
  EXPECT_EQ(write_under_a_size_limit(dir_, kRecording, 256 * 1024, 64 * 1024),
            static_cast<int>(AppError::Kind::Audio));
  EXPECT_TRUE(fs::is_empty(dir_)) << names_in(dir_).front();
  // A recording written before stays as it was when its replacement fails.
  write_file(dir_ / kOtherRecording, "RIFF kept");
  EXPECT_EQ(write_under_a_size_limit(dir_, kOtherRecording, 256 * 1024, 64 * 1024),
            static_cast<int>(AppError::Kind::Audio));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{kOtherRecording});
  EXPECT_EQ(fakes::read_file(dir_ / kOtherRecording), "RIFF kept");
  // Under the limit, the same write goes through whole.
  EXPECT_EQ(write_under_a_size_limit(dir_, kRecording, 32 * 1024, 64 * 1024), 99);
  EXPECT_EQ(fs::file_size(dir_ / kRecording), 32u * 1024);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{kOtherRecording, kRecording}));
}

// What a recording's name holds at a moment: its size, or "none".
std::string size_at(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? "none" : std::to_string(size);
}

// What each sync saw: whether it made a file or a folder last, and where the recording's
// bytes were at that moment.
struct SyncLog {
  fs::path dir;
  std::string name;
  int fail_at = -1;  // the index of the call that fails with EIO; -1: none fails
  std::vector<std::string> seen;

  recordings::Sync sync() {
    return [this](int fd) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return errno;
      seen.push_back(std::string(S_ISDIR(st.st_mode) ? "folder" : "file") +
                     " partial=" + size_at(dir / recordings::partial_name(name)) +
                     " named=" + size_at(dir / name));
      if (static_cast<int>(seen.size()) - 1 == fail_at) return EIO;
      return ::fsync(fd) == 0 ? 0 : errno;
    };
  }
};

// A power cut must not leave a take naming an empty recording: the bytes are on the disk before
// the file takes its name, and the name is before the write answers (and the take is stored).
TEST_F(RecordingsTest, AWriteSyncsTheFileBeforeItsNameAndTheFolderAfter) {
  const std::vector<std::uint8_t> bytes(5, 'x');
  SyncLog fresh{.dir = dir_, .name = kRecording};
  ASSERT_TRUE(recordings::write(dir_, kRecording, bytes, fresh.sync()).has_value());
  EXPECT_EQ(fresh.seen,
            (std::vector<std::string>{"file partial=5 named=none", "folder partial=none named=5"}));
  // A recording replaced by the rename: the old one holds the name until the new one is whole.
  write_file(dir_ / kOtherRecording, "RIF");
  SyncLog replaced{.dir = dir_, .name = kOtherRecording};
  ASSERT_TRUE(recordings::write(dir_, kOtherRecording, bytes, replaced.sync()).has_value());
  EXPECT_EQ(replaced.seen,
            (std::vector<std::string>{"file partial=5 named=3", "folder partial=none named=5"}));
  EXPECT_EQ(fakes::read_file(dir_ / kOtherRecording), "xxxxx");
}

// A sync that fails is a write that failed: the take is stored without a recording rather than
// naming one that may not last, and nothing is left behind to take space.
TEST_F(RecordingsTest, AFailedSyncIsAFailedWriteThatLeavesNothingBehind) {
  fakes::ScopedUiLanguage english(false);
  struct Case {
    int fail_at;
    bool replacing;
    std::vector<std::string> left;  // the folder afterwards
  };
  const Case cases[] = {
      {0, false, {}},
      {1, false, {}},
      // The recording it was to replace stays as it was while the new one is not yet named.
      {0, true, {kRecording}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fail at " << c.fail_at << ", replacing " << c.replacing);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (c.replacing) write_file(dir_ / kRecording, "RIF");
    SyncLog log{.dir = dir_, .name = kRecording, .fail_at = c.fail_at};
    const auto written =
        recordings::write(dir_, kRecording, std::vector<std::uint8_t>(5, 'x'), log.sync());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), AppError::Kind::Audio);
    EXPECT_EQ(written.error().display(),
              "microphone: could not save the recording: Input/output error");
    EXPECT_EQ(log.seen.size(), static_cast<std::size_t>(c.fail_at) + 1);
    EXPECT_EQ(names_in(dir_), c.left);
    if (c.replacing) {
      EXPECT_EQ(fakes::read_file(dir_ / kRecording), "RIF");
    }
  }
}

// Recordings set aside must not come back as leftovers after a power cut, to be swept by the
// next start: both folders are made to last before the set-aside is done.
TEST_F(RecordingsTest, SetAsideSyncsBothFoldersAfterTheMove) {
  write_file(dir_ / kOtherRecording, "RIFF lost history");
  std::vector<std::string> seen;
  const recordings::Sync sync = [&](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    struct stat recordings_dir {};
    ::stat(dir_.c_str(), &recordings_dir);
    seen.push_back(std::string(st.st_ino == recordings_dir.st_ino ? "recordings" : "kept") +
                   (fs::exists(dir_ / kOtherRecording) ? " before the move" : " after the move"));
    return 0;
  };
  auto set_aside = recordings::set_aside(dir_, {}, sync);
  ASSERT_TRUE(set_aside.has_value()) << set_aside.error().display();
  EXPECT_EQ(seen, (std::vector<std::string>{"kept after the move", "recordings after the move"}));

  // A sync that fails leaves the set-aside to be done again.
  write_file(dir_ / kRecording, "RIFF lost history");
  const recordings::Sync failing = [](int) { return EIO; };
  auto failed = recordings::set_aside(dir_, {}, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AppError::Kind::Runtime);
  EXPECT_NE(failed.error().display().find("Input/output error"), std::string::npos)
      << failed.error().display();
}

TEST_F(RecordingsTest, AHalfWrittenRecordingThatACrashLeftIsSweptAndNeverSetAside) {
  const std::string partial = recordings::partial_name(kRecording);
  EXPECT_FALSE(recordings::is_recording_name(partial));
  write_file(dir_ / partial, "RIF");
  write_file(dir_ / kOtherRecording, "RIFF lost history");
  auto set_aside = recordings::set_aside(dir_, {});
  ASSERT_TRUE(set_aside.has_value()) << set_aside.error().display();
  EXPECT_EQ(set_aside->moved, 1u);
  EXPECT_EQ(names_in(set_aside->folder), std::vector<std::string>{kOtherRecording});
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{set_aside->folder.filename()});

  write_file(dir_ / partial, "RIF");
  // Only recordings count as removed.
  EXPECT_EQ(recordings::remove_unnamed(dir_, {}), 0u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{set_aside->folder.filename()});
}

}  // namespace
