#include "db/takes.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> keys_of(const util::json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex kStoredTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

class TakesTest : public fakes::MigratedDbTest {
 protected:
  void SetUp() override {
    fs::create_directory(recordings_);
    MigratedDbTest::SetUp();
  }

  db::Take insert(const db::NewTake& take) {
    auto stored = db::takes::insert(*pool_, recordings_, take);
    EXPECT_TRUE(stored.has_value()) << stored.error().display();
    return stored.value_or(db::Take{});
  }

  const fs::path recordings_ = dir_.path() / "recordings";
};

TEST(TakeJson, KeysInOrderWithNullForAbsentValues) {
  db::Take take{
      .id = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70",
      .transcript = "hello world",
      .output = "Hello, \"world\".",
      .duration_ms = 1500,
      .latency_ms = 320,
      .word_count = 2,
      .transcription_model = "whisper-1",
      .status = "ok",
      .error = std::nullopt,
      .audio_file = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav",
      .folder_id = std::nullopt,
      .peaks = "0 12 255",
      .created_at = "2026-01-02T03:04:05.123456+00:00",
  };
  EXPECT_EQ(util::json::to_text(take.to_value()),
            R"({"id":"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70","transcript":"hello world",)"
            R"("output":"Hello, \"world\".","durationMs":1500,"latencyMs":320,"wordCount":2,)"
            R"("transcriptionModel":"whisper-1","status":"ok","error":null,)"
            R"("audioFile":"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav","folderId":null,)"
            R"("peaks":"0 12 255","createdAt":"2026-01-02T03:04:05.123456+00:00"})");

  take.error = "boom";
  take.audio_file = std::nullopt;
  take.folder_id = "f1";
  take.peaks = std::nullopt;
  EXPECT_EQ(util::json::to_text(take.to_value()),
            R"({"id":"3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70","transcript":"hello world",)"
            R"("output":"Hello, \"world\".","durationMs":1500,"latencyMs":320,"wordCount":2,)"
            R"("transcriptionModel":"whisper-1","status":"ok","error":"boom",)"
            R"("audioFile":null,"folderId":"f1","peaks":null,)"
            R"("createdAt":"2026-01-02T03:04:05.123456+00:00"})");
}

TEST_F(TakesTest, TakeWithoutAudioIsStoredAndReadBack) {
  db::Take stored = insert({
      .transcript = "um hello there",
      .output = "Hello there, it's a well-known fact.",
      .duration_ms = 2100,
      .latency_ms = 640,
      .transcription_model = "whisper-1",
      .peaks = "1 2 3",
  });
  EXPECT_TRUE(std::regex_match(stored.id, kUuid)) << stored.id;
  EXPECT_TRUE(std::regex_match(stored.created_at, kStoredTime)) << stored.created_at;
  EXPECT_EQ(stored.transcript, "um hello there");
  EXPECT_EQ(stored.output, "Hello there, it's a well-known fact.");
  // Counted from the output, not the transcript.
  EXPECT_EQ(stored.word_count, 6);
  EXPECT_EQ(stored.duration_ms, 2100);
  EXPECT_EQ(stored.latency_ms, 640);
  EXPECT_EQ(stored.transcription_model, "whisper-1");
  EXPECT_EQ(stored.status, "ok");
  EXPECT_EQ(stored.error, std::nullopt);
  EXPECT_EQ(stored.audio_file, std::nullopt);
  EXPECT_EQ(stored.folder_id, std::nullopt);
  EXPECT_EQ(stored.peaks, "1 2 3");

  auto value = stored.to_value();
  EXPECT_TRUE(value["audioFile"].is_null());
  EXPECT_TRUE(value["folderId"].is_null());
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"id", "transcript", "output", "durationMs", "latencyMs",
                                      "wordCount", "transcriptionModel", "status", "error",
                                      "audioFile", "folderId", "peaks", "createdAt"}));

  auto again = db::takes::get(*pool_, stored.id);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(*again, stored);
  EXPECT_TRUE(fs::is_empty(recordings_));
}

TEST_F(TakesTest, RecordingIsWrittenForTheUserAlone) {
  const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(5000, '\x7f');
  db::Take stored = insert({.transcript = "hi",
                            .output = "hi",
                            .audio = std::vector<std::uint8_t>(wav.begin(), wav.end())});
  ASSERT_EQ(stored.audio_file, stored.id + ".wav");
  const fs::path file = recordings_ / *stored.audio_file;
  EXPECT_EQ(fakes::read_file(file), wav);
  EXPECT_EQ(mode_of(file), 0600);
}

TEST_F(TakesTest, UnwritableRecordingCostsOnlyTheFileAndOneWarning) {
  fs::remove(recordings_);
  struct Case {
    bool chinese;
    std::string warning;
  };
  const Case cases[] = {
      {false, "microphone: could not save the recording: No such file or directory"},
      {true, "麦克风：无法保存录音：No such file or directory"},
  };
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    fakes::CapturedLog log("quillowind_lib::db::takes");
    db::Take stored = insert({.transcript = "hi",
                              .output = "hi",
                              .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
    EXPECT_FALSE(stored.id.empty());
    EXPECT_EQ(stored.audio_file, std::nullopt);
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_EQ(records[0].text, c.warning);
  }
}

TEST_F(TakesTest, ErrorTakeRoundTrips) {
  db::Take stored = insert({
      .folder_id = std::nullopt,
      .transcript = "",
      .output = "",
      .duration_ms = 4200,
      .latency_ms = 15000,
      .transcription_model = "",
      .status = "error",
      .error = "network error: operation timed out",
      .peaks = "0 0 9",
  });
  EXPECT_EQ(stored.status, "error");
  EXPECT_EQ(stored.error, "network error: operation timed out");
  EXPECT_EQ(stored.transcript, "");
  EXPECT_EQ(stored.output, "");
  EXPECT_EQ(stored.word_count, 0);
  EXPECT_EQ(stored.transcription_model, "");
  EXPECT_EQ(stored.duration_ms, 4200);
  EXPECT_EQ(stored.latency_ms, 15000);
  auto again = db::takes::get(*pool_, stored.id);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(*again, stored);
}

TEST_F(TakesTest, UnknownIdIsNotFoundInTheUiLanguage) {
  // The name is picked when the error is made, so the flag at that moment decides it.
  const std::pair<bool, std::string_view> cases[] = {{true, "找不到这条记录"},
                                                     {false, "that take not found"}};
  for (const auto& [chinese, text] : cases) {
    fakes::ScopedUiLanguage language(chinese);
    auto got = db::takes::get(*pool_, "00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(got.error().display(), text);
  }
}

TEST_F(TakesTest, RowWithAMissingOrMistypedColumnIsADatabaseError) {
  insert({.transcript = "hi", .output = "hi"});
  auto lease = pool_->acquire();
  ASSERT_TRUE(lease.has_value());
  for (std::string_view sql :
       {"SELECT id, transcript, output FROM takes",
        "SELECT id, transcript, output, duration_ms, latency_ms, word_count, transcription_model, "
        "status, error, audio_file, folder_id, peaks, 5 AS created_at FROM takes"}) {
    auto statement = (*lease)->prepare(sql);
    ASSERT_TRUE(statement.has_value()) << statement.error().display();
    ASSERT_EQ(statement->step().value_or(false), true);
    auto take = db::takes::from_row(*statement);
    ASSERT_FALSE(take.has_value()) << sql;
    EXPECT_EQ(take.error().kind(), AppError::Kind::Db) << sql;
  }
}

TEST_F(TakesTest, SweepRemovesUnnamedFilesOnly) {
  db::Take named = insert(
      {.transcript = "hi", .output = "hi", .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
  ASSERT_TRUE(named.audio_file.has_value());
  // A take whose file has gone is no reason to fail.
  db::Take lost = insert({.transcript = "lost",
                          .output = "lost",
                          .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
  ASSERT_TRUE(lost.audio_file.has_value());
  fs::remove(recordings_ / *lost.audio_file);
  std::ofstream(recordings_ / "orphan.wav") << "RIFF";
  std::ofstream(recordings_ / "notes.txt") << "text";
  fs::create_directory(recordings_ / "empty-sub");
  const std::string not_text = "\xff\xfe.wav";
  std::ofstream(recordings_ / not_text) << "RIFF";

  auto removed = db::takes::sweep_orphans(*pool_, recordings_);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(fs::exists(recordings_ / *named.audio_file));
  EXPECT_FALSE(fs::exists(recordings_ / "orphan.wav"));
  EXPECT_FALSE(fs::exists(recordings_ / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(recordings_ / "empty-sub"));
  EXPECT_TRUE(fs::exists(recordings_ / not_text));

  auto again = db::takes::sweep_orphans(*pool_, recordings_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

TEST_F(TakesTest, SweepWithoutTheFolderRemovesNothing) {
  fs::remove(recordings_);
  auto removed = db::takes::sweep_orphans(*pool_, recordings_);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(*removed, 0u);
}

}  // namespace
