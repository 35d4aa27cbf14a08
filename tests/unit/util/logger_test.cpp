/*
 * Checks the logging module: how a logger's target name picks its level, and how loggable()
 * escapes and cuts message text. Through init() and shutdown(), it also checks what reaches the
 * log file. File tests each run in a fresh temporary folder. Loggers taken with get() before
 * init() must still write to the file once it is open. shutdown() is called before each file is
 * read back, so every record written is there to find.
 */
#include "util/logger.hpp"

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

// A target gets debug when it is the library target itself or starts with it followed by "::".
// key_sender and its "::" children get warn. Anything else gets info, including names that only
// share a prefix, a lone trailing colon and the empty name.
TEST(LoggerLevels, LevelForTarget) {
  struct Case {
    std::string_view target;
    spdlog::level::level_enum level;
  };
  const Case cases[] = {
      {"quillowind_lib", spdlog::level::debug},
      {"quillowind_lib::pipeline", spdlog::level::debug},
      {"quillowind_lib::modifier_key", spdlog::level::debug},
      {"quillowind_libx", spdlog::level::info},
      {"quillowind_lib:", spdlog::level::info},
      {"quillowind", spdlog::level::info},
      {"key_sender", spdlog::level::warn},
      {"key_sender::x11", spdlog::level::warn},
      {"key_senderx", spdlog::level::info},
      {"webkit", spdlog::level::info},
      {"", spdlog::level::info},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::level_for(c.target), c.level) << c.target;
}

// get() returns the same logger object for a repeated name, named as asked, with its level taken
// from level_for.
TEST(LoggerLevels, SameTargetGivesTheSameLoggerAtItsLevel) {
  auto a = logging::get("quillowind_lib::logger_test");
  EXPECT_EQ(a, logging::get("quillowind_lib::logger_test"));
  EXPECT_EQ(a->name(), "quillowind_lib::logger_test");
  EXPECT_EQ(a->level(), spdlog::level::debug);
  EXPECT_EQ(logging::get(logging::kKeySenderTarget)->level(), spdlog::level::warn);
}

TEST(LoggerMessages, ControlCharactersAreEscapedAndLongTextIsCut) {
  struct Case {
    std::string message;
    std::size_t limit;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text, 文字 and \\ as written", 100, "plain text, 文字 and \\ as written"},
      {"a\nb\r\tc", 100, R"(a\nb\r\tc)"},
      {std::string("nul\0bell\aesc\x1b del\x7f", 18), 100, R"(nul\x00bell\x07esc\x1b del\x7f)"},
      {"c1 \xc2\x85 and \xe2\x80\xa8 \xe2\x80\xa9 end", 100, R"(c1 \u0085 and \u2028 \u2029 end)"},
      // Not separators: other characters of the same lead bytes stay.
      {"\xc2\xa0\xe2\x80\x94", 100, "\xc2\xa0\xe2\x80\x94"},
      {"0123456789", 10, "0123456789"},
      {"0123456789ab", 10, "0123456789… (2 more bytes cut)"},
      // A cut never splits a character or an escape.
      {"12345678文字", 10, "12345678… (6 more bytes cut)"},
      {"123456789\n", 10, R"(123456789… (1 more bytes cut))"},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::loggable(c.message, c.limit), c.logged);
}

using fakes::read_file;

class LoggerFileTest : public ::testing::Test {
 protected:
  // Runs before the folder goes, so no sink still holds a file in it.
  void TearDown() override { logging::shutdown(); }

  fakes::TempDir temp_;
  const fs::path root_ = temp_.path();
};

// The three loggers exist before init, yet their records must reach the file, still filtered by
// level. The key_sender info line and the other library's debug line must not appear.
TEST_F(LoggerFileTest, LoggersFromBeforeInitReachTheFileWithTheirLevels) {
  auto early = logging::get("quillowind_lib::early_test");
  auto keys = logging::get(logging::kKeySenderTarget);
  auto other = logging::get("other_library_test");

  fs::path dir = root_ / "logs" / "nested";
  ASSERT_TRUE(logging::init({.dir = dir, .stem = "qwtest", .console = false}).has_value());
  early->debug("early debug");
  keys->info("keys info");
  keys->warn("keys warning");
  other->debug("other debug");
  other->info("other info");
  logging::shutdown();

  std::string text = read_file(dir / "qwtest.log");
  EXPECT_NE(text.find("[quillowind_lib::early_test] [debug] early debug\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[key_sender] [warning] keys warning\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[other_library_test] [info] other info\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("keys info"), std::string::npos) << text;
  EXPECT_EQ(text.find("other debug"), std::string::npos) << text;

  // The log folder is created together with its missing parent, and it is open to its owner only.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The stamp is read back with timegm, which treats it as UTC. A stamp in JST local time would sit
// nine hours from now and fail the 30-minute check.
TEST_F(LoggerFileTest, RecordsCarryTheUtcTimeWithMilliseconds) {
  std::chrono::system_clock::time_point now;
  {
    // A zone far from UTC, so a record stamped in local time would be hours off.
    fakes::ScopedEnv tz("TZ", "JST-9");
    ::tzset();

    ASSERT_TRUE(logging::init({.dir = root_, .console = false}).has_value());
    logging::get(logging::kAppTarget)->info("stamped");
    logging::shutdown();
    now = std::chrono::system_clock::now();
  }
  ::tzset();

  std::string text = read_file(root_ / "quillowind.log");
  std::smatch m;
  std::regex line(
      R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z \[quillowind_lib\] \[info\] stamped\n)");
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  auto stamped = std::chrono::system_clock::from_time_t(::timegm(&tm));
  auto off = std::chrono::abs(now - stamped);
  EXPECT_LT(off, std::chrono::minutes(30)) << text;
}

// A newline inside an argument must not start a new record, and a 10 MB argument must be cut near
// kMessageLimit. The file must therefore hold exactly three lines, one per call, with the forged
// text escaped in place.
TEST_F(LoggerFileTest, OutsideTextCannotForgeRecordsOrFloodTheFile) {
  ASSERT_TRUE(logging::init({.dir = root_, .console = false}).has_value());
  const std::string forged = "Control+X\n2026-01-01T00:00:00.000Z [quillowind_lib] [error] forged";
  const std::string huge(10'000'000, 'k');
  auto log = logging::get("quillowind_lib::shortcuts_test");
  log->warn("{} is not a valid shortcut: {}", forged, "bad key");
  log->warn("{} is not a valid shortcut: {}", huge, "bad key");
  logging::get("other_library_test")->warn("from a library: {}", forged);
  logging::shutdown();

  std::string text = read_file(root_ / "quillowind.log");
  std::vector<std::string> lines;
  // Splits on '\n'; the final newline closes the last line without adding an empty one.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << text.substr(0, 2000);
  EXPECT_TRUE(lines[0].ends_with(
      R"([warning] Control+X\n2026-01-01T00:00:00.000Z [quillowind_lib] [error] forged is not a )"
      R"(valid shortcut: bad key)"))
      << lines[0];
  EXPECT_LT(lines[1].size(), logging::kMessageLimit + 200);
  EXPECT_TRUE(lines[1].ends_with("more bytes cut)")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(R"([other_library_test] [warning] from a library: Control+X\n2026)"
                                 R"(-01-01T00:00:00.000Z [quillowind_lib] [error] forged)"))
      << lines[2];
}

// A regular file stands where a folder is needed, so the log folder cannot be made. The Runtime
// error must name that path.
TEST_F(LoggerFileTest, LogFolderThatCannotBeMadeIsAnError) {
  std::ofstream(root_ / "plain_file") << "x";
  auto result = logging::init({.dir = root_ / "plain_file" / "logs", .console = false});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AppError::Kind::Runtime);
  EXPECT_NE(result.error().display(false).find("plain_file"), std::string::npos);
}

// With max_bytes 400 and keep 3, fifty lines must spread over exactly three files, none over 400
// bytes. The newest line must be in the current file.
TEST_F(LoggerFileTest, FileIsRotatedAtTheConfiguredSize) {
  ASSERT_TRUE(
      logging::init({.dir = root_, .max_bytes = 400, .keep = 3, .console = false}).has_value());
  auto log = logging::get("quillowind_lib::rotation_test");
  for (int i = 0; i < 50; ++i) log->info("line {} of the rotation test", i);
  logging::shutdown();

  int files = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    ++files;
    EXPECT_LE(fs::file_size(entry.path()), 400u) << entry.path();
  }
  EXPECT_EQ(files, 3);
  EXPECT_NE(read_file(root_ / "quillowind.log").find("line 49 of"), std::string::npos);
}

}  // namespace
