#include "recordings/recordings.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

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

}  // namespace
