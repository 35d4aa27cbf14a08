#include "recordings/spool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"
#include "recordings/recordings.hpp"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kId[] = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70";
constexpr char kOtherId[] = "0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f";

Strings names_in(const fs::path& dir) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A header of 44 bytes that says nothing true: the lengths of a file still being written.
std::vector<std::uint8_t> header() {
  std::vector<std::uint8_t> h(recordings::kSpoolHeaderBytes, 0);
  const std::string riff = "RIFF";
  std::copy(riff.begin(), riff.end(), h.begin());
  return h;
}

std::string header_text() {
  auto h = header();
  return std::string(h.begin(), h.end());
}

class SpoolTest : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const fs::path dir_ = temp_.path() / "recordings";
  void SetUp() override { fs::create_directory(dir_); }
};

TEST(SpoolName, OnlyATakeIdAndSpool) {
  EXPECT_EQ(recordings::spool_name(kId), std::string(kId) + ".spool");
  EXPECT_EQ(recordings::spool_id(std::string(kId) + ".spool"), std::string(kId));
  for (const std::string& name :
       {std::string(kId) + ".wav", std::string(kId) + ".spool.partial", std::string("x.spool"),
        std::string(kId) + ".SPOOL", std::string(".spool"), std::string("../") + kId + ".spool"})
    EXPECT_FALSE(recordings::spool_id(name)) << name;
}

// What a crash leaves is durable up to the last second: the samples are synced once per second
// of them, the folder's entry with the first sync, and all of them at the seal.
TEST_F(SpoolTest, WritesTheSamplesAsTheyComeAndSyncsAboutOnceASecond) {
  std::vector<int> synced;
  auto spool = recordings::Spool::create(dir_, kId, header(), [&](int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    synced.push_back(S_ISDIR(st.st_mode) ? -1 : static_cast<int>(st.st_size));
    return 0;
  });
  ASSERT_TRUE(spool) << spool.error().display();
  const fs::path file = dir_ / recordings::spool_name(kId);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // 2.5 s in blocks of 100 ms.
  std::vector<std::int16_t> block(1600);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i - 800);
  for (int i = 0; i < 25; ++i) (*spool)->append(block);
  const int data_at_1s = 44 + 2 * 16'000, data_at_2s = 44 + 2 * 32'000;
  EXPECT_EQ(synced, (std::vector<int>{data_at_1s, -1, data_at_2s}));
  (*spool)->seal();
  EXPECT_EQ(synced.back(), 44 + 2 * 40'000);

  const std::string bytes = fakes::read_file(file);
  ASSERT_EQ(bytes.size(), 44u + 2 * 40'000);
  EXPECT_EQ(bytes.substr(0, 44), header_text());
  // Little-endian 16-bit: the first sample is -800.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[44]), 0xE0);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[45]), 0xFC);
}

TEST_F(SpoolTest, ACancelledRecordingLeavesNothingAndAKeptOneStays) {
  const fs::path file = dir_ / recordings::spool_name(kId);
  {
    auto spool = recordings::Spool::create(dir_, kId, header());
    ASSERT_TRUE(spool);
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file)) << "dropped without a word: cancelled or discarded";
  {
    auto spool = recordings::Spool::create(dir_, kId, header());
    ASSERT_TRUE(spool);
    (*spool)->keep();
  }
  EXPECT_TRUE(fs::exists(file)) << "kept for the next start";
  // A name already taken is not written over.
  EXPECT_FALSE(recordings::Spool::create(dir_, kId, header()));
  recordings::remove_spool(dir_, kId);
  EXPECT_FALSE(fs::exists(file));
}

// What a start finds: the samples up to the last whole one, whatever the header says; nothing
// when nothing was recorded (and then the file goes).
TEST_F(SpoolTest, AnUnfinishedRecordingIsKeptUpToItsLastWholeSample) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string samples;  // none: removed
  };
  const std::string pcm = "\x01\x02\x03\x04\x05\x06";
  const Case cases[] = {
      {"whole", header_text() + pcm, pcm},
      {"a torn last sample", header_text() + pcm + "\x07", pcm},
      {"a garbage header", std::string(44, '\xff') + pcm, pcm},
      {"a header of zeros, as a crash may leave one", std::string(44, '\0') + pcm, pcm},
      {"only the header", header_text(), ""},
      {"the header and half a sample", header_text() + "\x01", ""},
      {"a torn header", "RIFF\x24", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / recordings::spool_name(kId);
    write_file(file, c.bytes);
    auto found = recordings::unfinished(dir_);
    if (c.samples.empty()) {
      EXPECT_TRUE(found.empty());
      EXPECT_FALSE(fs::exists(file)) << "a leftover without audio goes";
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, kId);
    EXPECT_EQ(std::string(found[0].samples.begin(), found[0].samples.end()), c.samples);
    EXPECT_TRUE(fs::exists(file)) << "it goes only once what it held is stored";
    fs::remove(file);
  }
}

// Only a file of ours counts: anything else named as one is the user's, and stays as it is.
TEST_F(SpoolTest, ALeftoverThatIsNotOursIsLeftAlone) {
  fakes::TempDir outside;
  write_file(outside.path() / "voice.raw", header_text() + "\x01\x02");
  const std::string linked = recordings::spool_name(kId);
  const std::string folder = recordings::spool_name(kOtherId);
  fs::create_symlink(outside.path() / "voice.raw", dir_ / linked);
  fs::create_directory(dir_ / folder);
  write_file(dir_ / folder / "inside", "x");
  write_file(dir_ / "notes.spool", header_text() + "\x01\x02");
  write_file(dir_ / (std::string(kId) + ".wav.spool"), header_text() + "\x01\x02");
  const std::string hard = "11111111-2222-4333-8444-555555555555.spool";
  fs::create_hard_link(outside.path() / "voice.raw", dir_ / hard);
  const Strings before = names_in(dir_);

  EXPECT_TRUE(recordings::unfinished(dir_).empty());
  EXPECT_EQ(names_in(dir_), before);
  EXPECT_EQ(fakes::read_file(outside.path() / "voice.raw"), header_text() + "\x01\x02");
  EXPECT_TRUE(fs::exists(dir_ / folder / "inside"));
}

// A recording under way, or one left by a crash, is never taken for a stray recording: neither
// the start-up sweep nor a set-aside touches it.
TEST_F(SpoolTest, NeitherTheSweepNorASetAsideTouchesASpool) {
  const std::string spool = recordings::spool_name(kId);
  write_file(dir_ / spool, header_text() + "\x01\x02");
  write_file(dir_ / (std::string(kOtherId) + ".wav"), "RIFF stray");
  EXPECT_EQ(recordings::remove_unnamed(dir_, {}), 1u);
  EXPECT_EQ(names_in(dir_), Strings{spool});
  write_file(dir_ / (std::string(kOtherId) + ".wav"), "RIFF stray");
  auto aside = recordings::set_aside(dir_, {});
  ASSERT_TRUE(aside) << aside.error().display();
  EXPECT_EQ(aside->moved, 1u);
  EXPECT_EQ(names_in(dir_), (Strings{spool, aside->folder.filename()}));
  recordings::delete_files(dir_, {std::string(kId) + ".wav"});
  EXPECT_TRUE(fs::exists(dir_ / spool));
}

}  // namespace
