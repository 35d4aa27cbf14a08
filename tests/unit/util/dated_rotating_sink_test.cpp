#include "util/dated_rotating_sink.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-14 09:30:00 UTC
constexpr auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'240'600));

struct FakeClock {
  std::chrono::system_clock::time_point now = kStart;
  util::DatedRotatingSink::Clock fn() {
    return [this] { return now; };
  }
};

using fakes::read_file;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RotatingSinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<util::DatedRotatingSink> make_sink(std::uint64_t max_bytes, std::size_t keep,
                                                     util::DatedRotatingSink::Rename rename = {}) {
    auto sink = std::make_unique<util::DatedRotatingSink>(dir_, "quillowind", max_bytes, keep,
                                                          clock_.fn(), std::move(rename));
    // The bare message and a newline, so sizes in the tests are exact.
    sink->set_pattern("%v");
    return sink;
  }

  static void log(util::DatedRotatingSink& sink, std::string_view text) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "test", spdlog::level::info, text);
    sink.log(msg);
  }

  // File names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fakes::TempDir temp_;
  const fs::path dir_ = temp_.path();
  FakeClock clock_;
};

TEST_F(RotatingSinkTest, ManyRotationsStayUnderTheCapAndKeepThreeFiles) {
  auto sink = make_sink(100, 3);
  constexpr int kRecords = 60;
  for (int i = 1; i <= kRecords; ++i) {
    log(*sink, fmt::format("record {:04} padding-padding", i));  // 28 bytes with the newline
    for (const auto& entry : fs::directory_iterator(dir_))
      ASSERT_LE(fs::file_size(entry.path()), 100u) << entry.path() << " after record " << i;
  }

  auto files = names();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], "quillowind.log");
  EXPECT_TRUE(files[1].starts_with("quillowind_2026-12-14_09-30-00_")) << files[1];
  EXPECT_TRUE(files[2].starts_with("quillowind_2026-12-14_09-30-00_")) << files[2];

  // Set-aside names sort chronologically: read them in name order and then the current file.
  // The records must run on without a gap up to the last one, so the newest files were the
  // ones kept and the newest record is in the current file.
  std::string all =
      read_file(dir_ / files[1]) + read_file(dir_ / files[2]) + read_file(dir_ / "quillowind.log");
  std::istringstream lines(all);
  std::vector<int> numbers;
  for (std::string line; std::getline(lines, line);)
    numbers.push_back(std::stoi(line.substr(7, 4)));
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), kRecords);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(numbers.size(), 9u);  // three records of 28 bytes fit in each file
  EXPECT_NE(read_file(dir_ / "quillowind.log").find("record 0060"), std::string::npos);
}

TEST_F(RotatingSinkTest, SetAsideNamesCarryTheClockTimeAndACounterWithinOneSecond) {
  auto sink = make_sink(20, 10);
  log(*sink, "first record 1");  // 15 bytes each: every later record rotates
  log(*sink, "secnd record 2");
  log(*sink, "third record 3");
  clock_.now = kStart + 1h + 5s;
  log(*sink, "forth record 4");

  EXPECT_EQ(names(), (std::vector<std::string>{
                         "quillowind.log",
                         "quillowind_2026-12-14_09-30-00.log",
                         "quillowind_2026-12-14_09-30-00_0001.log",
                         "quillowind_2026-12-14_10-30-05.log",
                     }));
  EXPECT_EQ(read_file(dir_ / "quillowind_2026-12-14_09-30-00.log"), "first record 1\n");
  EXPECT_EQ(read_file(dir_ / "quillowind_2026-12-14_09-30-00_0001.log"), "secnd record 2\n");
  EXPECT_EQ(read_file(dir_ / "quillowind_2026-12-14_10-30-05.log"), "third record 3\n");
  EXPECT_EQ(read_file(dir_ / "quillowind.log"), "forth record 4\n");
}

TEST_F(RotatingSinkTest, CounterStaysAboveNamesAlreadyDeleted) {
  auto sink = make_sink(20, 2);
  // 9 bytes each, two to a file: records 3, 5 and 7 each set a file aside within one second,
  // and each set-aside deletes the one before.
  for (int i = 1; i <= 7; ++i) log(*sink, fmt::format("record {}", i));
  auto files = names();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "quillowind_2026-12-14_09-30-00_0002.log");
  EXPECT_EQ(read_file(dir_ / files[1]), "record 5\nrecord 6\n");
  EXPECT_EQ(read_file(dir_ / "quillowind.log"), "record 7\n");
}

TEST_F(RotatingSinkTest, ExistingFileIsAppendedToAndItsSizeCounts) {
  write_file(dir_ / "quillowind.log", "old line\n");  // 9 bytes
  {
    auto sink = make_sink(30, 3);
    log(*sink, "new line");
    EXPECT_EQ(read_file(dir_ / "quillowind.log"), "old line\nnew line\n");
  }

  write_file(dir_ / "quillowind.log", std::string(25, 'x') + "\n");  // 26 bytes
  auto sink = make_sink(30, 3);
  log(*sink, "new");  // 4 more bytes fill the file exactly to the cap
  EXPECT_EQ(names(), std::vector<std::string>{"quillowind.log"});
  log(*sink, "more");
  EXPECT_EQ(read_file(dir_ / "quillowind.log"), "more\n");
  EXPECT_EQ(read_file(dir_ / "quillowind_2026-12-14_09-30-00.log"),
            std::string(25, 'x') + "\nnew\n");
}

TEST_F(RotatingSinkTest, RecordLongerThanTheCapIsCut) {
  struct Case {
    std::string record, expected;
  };
  const std::vector<Case> cases = {
      {std::string(200, 'a'), std::string(49, 'a') + "\n"},
      // 3-byte characters: 49 bytes of room hold 16 whole ones.
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "语";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += "语";
         return s + "\n";
       }()},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    auto sink = make_sink(50, 3);
    log(*sink, "short");
    log(*sink, c.record);
    EXPECT_EQ(read_file(dir_ / "quillowind.log"), c.expected);
    for (const auto& entry : fs::directory_iterator(dir_))
      EXPECT_LE(fs::file_size(entry.path()), 50u);
  }
}

TEST_F(RotatingSinkTest, OnlyItsOwnOldFilesArePruned) {
  const std::vector<std::string> foreign = {"notes.txt", "quillowind_old.log",
                                            "quillowind_2020-01-01_00-00-00.log.bak",
                                            "other_2020-01-01_00-00-00.log"};
  for (const auto& name : foreign) write_file(dir_ / name, "keep me\n");
  for (const char* name :
       {"quillowind_2020-01-01_00-00-00.log", "quillowind_2021-05-01_00-00-00.log",
        "quillowind_2021-05-01_00-00-00_0003.log", "quillowind_2019-12-31_23-59-59.log"})
    write_file(dir_ / name, "older\n");

  // Pruning at start already brings the set-aside files down to keep - 1.
  auto sink = make_sink(100, 3);
  auto expected = foreign;
  expected.insert(expected.end(), {"quillowind.log", "quillowind_2021-05-01_00-00-00.log",
                                   "quillowind_2021-05-01_00-00-00_0003.log"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  auto single = make_sink(10, 1);
  log(*single, "one one");
  log(*single, "two two");
  expected = foreign;
  expected.push_back("quillowind.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read_file(dir_ / "quillowind.log"), "two two\n");
}

TEST_F(RotatingSinkTest, FilesAreOwnerOnly) {
  auto sink = make_sink(20, 3);
  log(*sink, "first record 1");
  log(*sink, "secnd record 2");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
  }
}

TEST_F(RotatingSinkTest, MissingFolderNeitherThrowsNorFloodsAndRecoversLater) {
  fs::path later = dir_ / "later";
  ::testing::internal::CaptureStderr();
  util::DatedRotatingSink sink(later, "quillowind", 100, 3, clock_.fn());
  sink.set_pattern("%v");
  EXPECT_FALSE(sink.is_open());
  EXPECT_NO_THROW(log(sink, "lost 1"));
  EXPECT_NO_THROW(log(sink, "lost 2"));
  std::string reported = ::testing::internal::GetCapturedStderr();
  // One line for the whole run of failures, not one per record.
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
  EXPECT_NE(reported.find("could not open"), std::string::npos) << reported;

  fs::create_directory(later);
  log(sink, "kept");
  EXPECT_TRUE(sink.is_open());
  EXPECT_EQ(read_file(later / "quillowind.log"), "kept\n");
}

// The numbers of the "record NNNN ..." lines in the files given, read in that order.
std::vector<int> record_numbers(const std::vector<fs::path>& files) {
  std::vector<int> numbers;
  for (const auto& file : files) {
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) numbers.push_back(std::stoi(line.substr(7)));
  }
  return numbers;
}

// A folder that refuses to let the file be set aside (as a read-only one does; the rename is
// where it refuses, also for root, whom permission bits do not stop) loses no record: they go
// on into the current file, the rotation is tried again now and then rather than at every
// record, and once the folder lets it, the file is set aside as usual.
TEST_F(RotatingSinkTest, AFolderThatRefusesTheRotationLosesNothingAndRotatesOnceMended) {
  bool refusing = true;
  int attempts = 0;
  auto sink = make_sink(1000, 3, [&](const fs::path& from, const fs::path& to) {
    ++attempts;
    if (refusing) return EACCES;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  });
  auto record = [&](int i) { log(*sink, fmt::format("record {:04} padding-padding", i)); };

  ::testing::internal::CaptureStderr();
  // 28 bytes each: the 36th is the first that does not fit.
  for (int i = 1; i <= 60; ++i) record(i);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("could not set"), std::string::npos) << reported;
  EXPECT_EQ(names(), std::vector<std::string>{"quillowind.log"});
  std::vector<int> expected(60);
  for (int i = 0; i < 60; ++i) expected[i] = i + 1;
  EXPECT_EQ(record_numbers({dir_ / "quillowind.log"}), expected);
  // Tried again, but not for each of the 25 records past the limit.
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 12);

  refusing = false;
  int last = 60;
  while (names().size() == 1 && last < 80) record(++last);
  const auto files = names();
  ASSERT_EQ(files.size(), 2u) << "no rotation by record " << last;
  EXPECT_LE(last, 65);
  record(++last);
  expected.clear();
  for (int i = 1; i <= last; ++i) expected.push_back(i);
  EXPECT_EQ(record_numbers({dir_ / files[1], dir_ / "quillowind.log"}), expected);
  EXPECT_LE(fs::file_size(dir_ / "quillowind.log"), 1000u);
}

// A write the disk cut short (here a file size limit, which stops a write part-way as a full
// disk does, also for root) leaves half a record; the next record begins on a line of its own
// rather than glued to it. In a child process, so the limit touches no other test.
TEST_F(RotatingSinkTest, ARecordCutShortLeavesTheNextOnALineOfItsOwn) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto sink = make_sink(10'000, 3);
    log(*sink, "first whole record");  // 19 bytes
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 30;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    log(*sink, "second record, cut short");  // 11 bytes of it fit
    log(*sink, "lost to the full disk");
    limit.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    log(*sink, "third record");
    sink.reset();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir_ / "quillowind.log"), "first whole record\nsecond reco\nthird record\n");
}

}  // namespace
