/*
 * Exercises platform::note's leave and take on a real temporary directory, passed to them as an
 * open descriptor. leave writes a file that only its owner may read and write, and a second leave
 * replaces the first. take returns the text and removes the file, so the next take finds nothing.
 * take also refuses a symlink, a directory, a FIFO and a 257-byte file, returning nullopt and
 * leaving each one where it was.
 */
#include "platform/note.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

util::Fd open_dir(const fs::path& dir) {
  // O_DIRECTORY makes the open fail unless the path is a directory; every call here resolves the
  // note's name against this descriptor rather than a full path.
  return util::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(Note, LeftForTheUserAloneAndTakenOnce) {
  fakes::TempDir dir;
  const util::Fd folder = open_dir(dir.path());
  ASSERT_TRUE(platform::note::leave(folder, "gave-up", "6\n"));
  struct stat seen {};
  ASSERT_EQ(::stat((dir.path() / "gave-up").c_str(), &seen), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits, so 0600 means owner read and write and nothing more.
  EXPECT_EQ(seen.st_mode & 07777, 0600u);
  // Left again before anyone took it: the later one counts, and no draft stays beside it.
  ASSERT_TRUE(platform::note::leave(folder, "gave-up", "9\n"));
  // Counting every entry in the directory catches a temporary file left over from the second
  // leave, not only the note itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(platform::note::take(folder, "gave-up"), "9\n");
  EXPECT_FALSE(fs::exists(dir.path() / "gave-up"));
  EXPECT_EQ(platform::note::take(folder, "gave-up"), std::nullopt);
}

TEST(Note, LinkInItsPlaceIsReplacedWhenLeftAndLeftAloneWhenTaken) {
  fakes::TempDir dir;
  const util::Fd folder = open_dir(dir.path());
  const fs::path elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "the user's own\n";
  fs::create_symlink(elsewhere, dir.path() / "gave-up");
  // Never read through the link, nor the link removed.
  EXPECT_EQ(platform::note::take(folder, "gave-up"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "gave-up"));
  // Leaving one replaces the link itself: what it led to is untouched.
  ASSERT_TRUE(platform::note::leave(folder, "gave-up", "5\n"));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "gave-up"));
  EXPECT_EQ(fakes::read_file(elsewhere), "the user's own\n");
  EXPECT_EQ(platform::note::take(folder, "gave-up"), "5\n");
}

TEST(Note, WhatIsNoNoteIsLeftAlone) {
  fakes::TempDir dir;
  const util::Fd folder = open_dir(dir.path());
  fs::create_directory(dir.path() / "a-folder");
  EXPECT_EQ(platform::note::take(folder, "a-folder"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a-folder"));
  // Too large to be a note: take must return nothing and leave all 257 bytes in place.
  std::ofstream(dir.path() / "large") << std::string(257, 'x');
  EXPECT_EQ(platform::note::take(folder, "large"), std::nullopt);
  EXPECT_EQ(fs::file_size(dir.path() / "large"), 257u);
  ::mkfifo((dir.path() / "pipe").c_str(), 0600);
  EXPECT_EQ(platform::note::take(folder, "pipe"), std::nullopt);
  EXPECT_TRUE(fs::exists(dir.path() / "pipe"));
}

}  // namespace
