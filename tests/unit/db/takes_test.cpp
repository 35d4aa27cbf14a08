/*
 * Exercises the take store end to end against a migrated test database: inserting takes with and
 * without a recording, reading them back, sweeping the recordings folder, and the history queries
 * for listing, searching, date ranges, moving, editing, removing and expiry. TakesTest goes
 * through db::takes::insert and a real recordings folder under the fixture's scratch directory, so
 * file names, permissions and failed writes can be checked on disk. TakeQueriesTest instead writes
 * rows with plain SQL, so each case can fix creation times, folders and recording names exactly.
 * Some cases switch the process-wide interface language through fakes::ScopedUiLanguage to check
 * translated error and log text.
 */
#include "db/takes.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connect.hpp"
#include "db/query.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

// Returns only the permission bits, setuid, setgid and sticky included, so a file written as 0600
// compares equal to 0600; a stat failure yields 0, which makes a missing file fail that comparison
// instead of crashing.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Collects the keys in the order items() yields them, so comparing against a vector checks key
// order as well as key names.
std::vector<std::string> keys_of(const util::json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Lowercase version-4 UUID: the third group starts with 4 and the fourth with one of 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Stored creation time: whole seconds, an optional fraction of exactly 3, 6 or 9 digits, and
// always the +00:00 offset, never Z.
const std::regex kStoredTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

class TakesTest : public fakes::MigratedDbTest {
 protected:
  // Every test starts with an empty recordings folder; tests that need it missing remove it
  // themselves.
  void SetUp() override {
    fs::create_directory(recordings_);
    MigratedDbTest::SetUp();
  }

  // Checks success without stopping the test: on failure it records the error text and hands back
  // a default Take, so the later expectations fail one by one instead of the test aborting. The
  // streamed error() is only evaluated when the check fails, so it is never called on a success.
  db::Take insert(const db::NewTake& take) {
    auto stored = db::takes::insert(*pool_, recordings_, take);
    EXPECT_TRUE(stored.has_value()) << stored.error().display();
    return stored.value_or(db::Take{});
  }

  // Built from dir_, a member of the base fixture and so constructed first, which makes the path
  // valid by the time SetUp creates the folder.
  const fs::path recordings_ = dir_.path() / "recordings";
};

// Pins the serialised form: camelCase keys in a fixed order, every optional field present as null
// when absent, and embedded quotes escaped.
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

  // Flipping which optionals are set checks that each one switches between a value and null on its
  // own.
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

// A take with no audio still gets a generated UUID and a UTC creation time, keeps the peaks string
// as given and leaves the recordings folder untouched. The output splits into six words, Hello,
// there,, it's, a, well-known and fact., where the transcript would give three.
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

  // Absent audio file and folder come out as null in JSON too, and the key list must match
  // exactly, in order.
  auto value = stored.to_value();
  EXPECT_TRUE(value["audioFile"].is_null());
  EXPECT_TRUE(value["folderId"].is_null());
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"id", "transcript", "output", "durationMs", "latencyMs",
                                      "wordCount", "transcriptionModel", "status", "error",
                                      "audioFile", "folderId", "peaks", "createdAt"}));

  // Reading back by id must give a take equal in every field to the one insert returned.
  auto again = db::takes::get(*pool_, stored.id);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(*again, stored);
  // No audio was given, so no file may have been created.
  EXPECT_TRUE(fs::is_empty(recordings_));
}

TEST_F(TakesTest, RecordingIsWrittenForTheUserAlone) {
  // The length argument keeps the four NUL bytes after RIFF, which a plain C string would cut off:
  // 12 header bytes plus 5000 filler bytes make 5012 bytes to compare with the file.
  const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(5000, '\x7f');
  db::Take stored = insert({.transcript = "hi",
                            .output = "hi",
                            .audio = std::vector<std::uint8_t>(wav.begin(), wav.end())});
  // The file is named after the take's id with a .wav suffix and stored relative to the recordings
  // folder.
  ASSERT_EQ(stored.audio_file, stored.id + ".wav");
  const fs::path file = recordings_ / *stored.audio_file;
  EXPECT_EQ(fakes::read_file(file), wav);
  // Owner read and write only, with no access for group or others.
  EXPECT_EQ(mode_of(file), 0600);
}

// With the folder gone the recording write fails, yet the take must still be stored, without a
// file name, and exactly one warning logged.
TEST_F(TakesTest, UnwritableRecordingCostsOnlyTheFileAndOneWarning) {
  fs::remove(recordings_);
  struct Case {
    bool chinese;
    std::string warning;
  };
  // The prefix is translated, but the system's error text after it is kept as the system gives it.
  const Case cases[] = {
      {false, "microphone: could not save the recording: No such file or directory"},
      {true, "麦克风：无法保存录音：No such file or directory"},
  };
  for (const auto& c : cases) {
    // Language and log capture are set up afresh in each iteration, so the second case sees only
    // its own warning.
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

// A failed transcription is stored as a take too: empty texts, status error with its message, and
// the timings kept; an empty output gives a word count of 0.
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
    // A well-formed id that no row has, so the lookup itself finds nothing.
    auto got = db::takes::get(*pool_, "00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(got.error().display(), text);
  }
}

// Two result shapes from_row must reject with a database error instead of misreading: one query
// lacks most columns, the other returns the integer 5 where the creation time text belongs.
TEST_F(TakesTest, RowWithAMissingOrMistypedColumnIsADatabaseError) {
  // Guarantees the table has one row, so each statement's first step yields a row.
  insert({.transcript = "hi", .output = "hi"});
  auto lease = pool_->acquire();
  ASSERT_TRUE(lease.has_value());
  for (std::string_view sql :
       {"SELECT id, transcript, output FROM takes",
        "SELECT id, transcript, output, duration_ms, latency_ms, word_count, transcription_model, "
        "status, error, audio_file, folder_id, peaks, 5 AS created_at FROM takes"}) {
    auto statement = (*lease)->prepare(sql);
    ASSERT_TRUE(statement.has_value()) << statement.error().display();
    // true means a row is ready; a failed step and an empty result both become false here.
    ASSERT_EQ(statement->step().value_or(false), true);
    auto take = db::takes::from_row(*statement);
    ASSERT_FALSE(take.has_value()) << sql;
    EXPECT_EQ(take.error().kind(), AppError::Kind::Db) << sql;
  }
}

// Only a UUID-named .wav that no take refers to is deleted; other names, other extensions and
// subfolders stay.
TEST_F(TakesTest, SweepRemovesRecordingsNoTakeNamesAndNothingElse) {
  db::Take named = insert(
      {.transcript = "hi", .output = "hi", .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
  ASSERT_TRUE(named.audio_file.has_value());
  // A take whose file has gone is no reason to fail.
  db::Take lost = insert({.transcript = "lost",
                          .output = "lost",
                          .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
  ASSERT_TRUE(lost.audio_file.has_value());
  fs::remove(recordings_ / *lost.audio_file);
  const std::string orphan = "0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav";
  std::ofstream(recordings_ / orphan) << "RIFF";
  // Not named as the application names recordings: the user's, whatever their extension.
  std::ofstream(recordings_ / "orphan.wav") << "RIFF";
  std::ofstream(recordings_ / "notes.txt") << "text";
  fs::create_directory(recordings_ / "empty-sub");

  // false: the database is not new, so orphans are deleted rather than set aside.
  auto swept = db::takes::sweep_orphans(*pool_, recordings_, false);
  ASSERT_TRUE(swept.has_value()) << swept.error().display();
  // The one removal is the UUID-named orphan; the lost take's missing file is neither an error nor
  // counted.
  EXPECT_EQ(swept->removed, 1u);
  EXPECT_EQ(swept->kept, 0u);
  EXPECT_TRUE(fs::exists(recordings_ / *named.audio_file));
  EXPECT_FALSE(fs::exists(recordings_ / orphan));
  EXPECT_TRUE(fs::exists(recordings_ / "orphan.wav"));
  EXPECT_TRUE(fs::exists(recordings_ / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(recordings_ / "empty-sub"));

  // A second sweep finds nothing left to remove.
  auto again = db::takes::sweep_orphans(*pool_, recordings_, false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->removed, 0u);
}

TEST_F(TakesTest, BesideANewDatabaseTheRecordingsAreKeptAside) {
  // A database made afresh beside a folder of recordings lost its history; the recordings are
  // what is left of it, and later sweeps must not take them either.
  const std::vector<std::string> voices = {"0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav",
                                           "5c00dbf0-bcc7-4135-b839-4d553e537df1.wav"};
  for (const auto& name : voices) std::ofstream(recordings_ / name) << "RIFF " << name;
  std::ofstream(recordings_ / "notes.txt") << "text";

  // true: the database is new, so UUID-named recordings are moved aside instead of deleted, and
  // kept counts them.
  auto swept = db::takes::sweep_orphans(*pool_, recordings_, true);
  ASSERT_TRUE(swept.has_value()) << swept.error().display();
  EXPECT_EQ(swept->removed, 0u);
  EXPECT_EQ(swept->kept, 2u);
  // The set-aside folder sits directly inside the recordings folder, and each moved file keeps its
  // name and content.
  ASSERT_EQ(swept->kept_in.parent_path(), recordings_);
  for (const auto& name : voices)
    EXPECT_EQ(fakes::read_file(swept->kept_in / name), "RIFF " + name) << name;
  EXPECT_TRUE(fs::exists(recordings_ / "notes.txt"));

  // Files in the set-aside folder survive a later ordinary sweep.
  auto later = db::takes::sweep_orphans(*pool_, recordings_, false);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->removed, 0u);
  for (const auto& name : voices) EXPECT_TRUE(fs::exists(swept->kept_in / name)) << name;
}

TEST_F(TakesTest, ASetAsideThatCannotBeDoneSaysWhyAndRemovesNothing) {
  // The recordings folder is a link to a disk that is not mounted.
  fs::remove(recordings_);
  // The link points at a path that does not exist yet; the sweep must still succeed and report why
  // in waiting.
  fs::create_directory_symlink(dir_.path() / "disk", recordings_);
  auto swept = db::takes::sweep_orphans(*pool_, recordings_, true);
  ASSERT_TRUE(swept.has_value()) << swept.error().display();
  EXPECT_EQ(swept->removed, 0u);
  EXPECT_EQ(swept->kept, 0u);
  ASSERT_TRUE(swept->waiting.has_value());
  // Only a fragment of the message is checked, so the rest of its wording may change.
  EXPECT_NE(swept->waiting->find("which is not a folder"), std::string::npos) << *swept->waiting;

  // Once the disk is there, its recordings are set aside, never swept.
  fs::create_directory(dir_.path() / "disk");
  const std::string voice = "0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f.wav";
  // Written through the link, so the file lands in the newly created disk folder.
  std::ofstream(recordings_ / voice) << "RIFF voice";
  auto later = db::takes::sweep_orphans(*pool_, recordings_, true);
  ASSERT_TRUE(later.has_value()) << later.error().display();
  // The streamed value is only evaluated when the check fails, that is when waiting does hold a
  // message.
  EXPECT_FALSE(later->waiting.has_value()) << *later->waiting;
  EXPECT_EQ(later->removed, 0u);
  EXPECT_EQ(later->kept, 1u);
  EXPECT_EQ(fakes::read_file(later->kept_in / voice), "RIFF voice");
}

TEST_F(TakesTest, ARecordingCutShortByTheDiskCostsNeitherTheTakeNorTheSpace) {
  // A size limit stands in for a disk that fills up during the recording's write: above every
  // file of the database as it is now, below the recording. It binds a child process only.
  std::uintmax_t largest = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  // For example, with the largest database file at 100 KiB the limit is 356 KiB and the recording
  // below is that plus 1 MiB, so its write must fail while the database writes still fit.
  const rlim_t limit = largest + 256 * 1024;
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    // Exit codes tell the parent where the child stopped: 2 limit not set, 3 no connection, 4
    // insert failed, 5 a file name was stored, and 0 the take was kept without a recording. _exit
    // also keeps the child from running the test framework's or static objects' shutdown.
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
    // A connection of the child's own: one made before the fork is not the child's to use.
    auto pool = db::connect(dir_.path() / "quillowind.sqlite3");
    if (!pool) ::_exit(3);
    auto stored = db::takes::insert(*pool, recordings_,
                                    {.transcript = "kept",
                                     .output = "kept",
                                     .audio = std::vector<std::uint8_t>(limit + 1024 * 1024, 'x')});
    ::_exit(!stored ? 4 : stored->audio_file ? 5 : 0);
  }
  int status = 0;
  // Waits for the child to end; only a normal exit with status 0 passes below.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The row the child wrote must exist with its output and no recording name.
  EXPECT_EQ(column("SELECT output || ' ' || COALESCE(audio_file, 'none') AS v FROM takes"),
            std::vector<std::string>{"kept none"});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(recordings_))
    left.push_back(entry.path().filename());
  // An empty folder shows the partly written file was removed; the message reads the first name,
  // but is only evaluated when the folder is not empty.
  EXPECT_TRUE(left.empty()) << left.front();
}

// Without the recordings folder, both sweep modes succeed with nothing removed or kept.
TEST_F(TakesTest, SweepWithoutTheFolderRemovesNothing) {
  fs::remove(recordings_);
  for (bool database_is_new : {false, true}) {
    auto swept = db::takes::sweep_orphans(*pool_, recordings_, database_is_new);
    ASSERT_TRUE(swept.has_value()) << swept.error().display();
    EXPECT_EQ(swept->removed, 0u);
    EXPECT_EQ(swept->kept, 0u);
  }
}

// Takes as the history's queries see them: rows written directly, with the times and the file
// names each case needs.
class TakeQueriesTest : public fakes::MigratedDbTest {
 protected:
  // Fields a case can set; unset text fields default to empty and unset optionals to nullopt.
  struct Row {
    std::string id;
    std::string created_at;
    std::string output = "";
    std::optional<std::string> folder_id = std::nullopt;
    std::optional<std::string> audio_file = std::nullopt;
    std::string transcript = "";
  };

  // Inserts straight into takes, bypassing the store, so creation times and recording names are
  // exactly those given and word_count is 0.
  void add(const Row& row) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease.has_value());
    auto done = db::execute(**lease,
                            "INSERT INTO takes (id, folder_id, transcript, output, word_count, "
                            "audio_file, created_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
                            row.id, row.folder_id, row.transcript, row.output, row.audio_file,
                            row.created_at);
    ASSERT_TRUE(done.has_value()) << done.error().display(false);
  }

  // Inserts a category whose name is its id, under parent when one is given, with fixed
  // timestamps.
  void add_folder(const std::string& id, std::optional<std::string> parent = std::nullopt) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease.has_value());
    auto done = db::execute(**lease,
                            "INSERT INTO folders (id, parent_id, name, position, created_at, "
                            "updated_at) VALUES (?1, ?2, ?1, 0, '2026-01-01T00:00:00+00:00', "
                            "'2026-01-01T00:00:00+00:00')",
                            id, parent);
    ASSERT_TRUE(done.has_value()) << done.error().display(false);
  }

  // Returns a value, so it uses EXPECT: gtest's ASSERT macros only work in functions returning
  // void. On error it records the message and returns an empty list.
  static std::vector<std::string> ids_of(const Result<std::vector<db::Take>>& takes) {
    std::vector<std::string> ids;
    EXPECT_TRUE(takes.has_value()) << takes.error().display(false);
    if (takes)
      for (const auto& take : *takes) ids.push_back(take.id);
    return ids;
  }

  // Sorted by id, so comparisons do not depend on insertion order.
  std::vector<std::string> stored_ids() { return column("SELECT id AS v FROM takes ORDER BY id"); }
  // COALESCE turns NULL into the marker <null>, telling a cleared name apart from an empty one;
  // nullopt means no such row.
  std::optional<std::string> audio_file_of(const std::string& id) {
    auto names = fakes::column(
        *pool_, "SELECT COALESCE(audio_file, '<null>') AS v FROM takes WHERE id = ?1", id);
    if (names.empty()) return std::nullopt;
    return names[0];
  }
};

using Ids = std::vector<std::string>;

TEST_F(TakeQueriesTest, ListIsNewestFirstAndDefaultsTo300) {
  // 301 takes, one a second; the newest is number 301.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
      "INSERT INTO takes (id, created_at) SELECT printf('t%03d', i), "
      "strftime('%Y-%m-%dT%H:%M:%S', '2026-03-01 00:00:00', '+' || i || ' seconds') || "
      "'.000000+00:00' FROM n");
  // Ids t001 to t301 are one second apart, so the default limit of 300 keeps t301 down to t002 and
  // drops only the oldest, t001.
  auto all = ids_of(db::takes::list(*pool_, {}));
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front(), "t301");
  EXPECT_EQ(all.back(), "t002");

  // An explicit limit overrides the default.
  EXPECT_EQ(ids_of(db::takes::list(*pool_, {.limit = 2})), (Ids{"t301", "t300"}));
}

// A category lists only takes filed directly in it, not those of its subcategory, while a search
// ignores the category.
TEST_F(TakeQueriesTest, ACategoryListsOnlyItsOwnTakesUnlessSearching) {
  add_folder("work");
  add_folder("sub", "work");
  add({.id = "in-work",
       .created_at = "2026-03-01T10:00:00.000000+00:00",
       .output = "memo",
       .folder_id = "work"});
  add({.id = "in-sub",
       .created_at = "2026-03-01T11:00:00.000000+00:00",
       .output = "memo",
       .folder_id = "sub"});
  add({.id = "loose", .created_at = "2026-03-01T12:00:00.000000+00:00", .output = "memo"});

  struct Case {
    db::takes::ListFilter filter;
    Ids expected;
  };
  const Case cases[] = {
      {{.folder_id = "work"}, {"in-work"}},
      {{.folder_id = "sub"}, {"in-sub"}},
      // Blank search: as if none was given, so the category applies.
      {{.folder_id = "work", .search = " \t\n\u3000"}, {"in-work"}},
      // A search covers every take, whatever the category.
      {{.folder_id = "work", .search = "memo"}, {"loose", "in-sub", "in-work"}},
      {{.folder_id = "nowhere"}, {}},
  };
  // Results are newest first, as loose, in-sub, in-work shows, and an unknown category gives an
  // empty list rather than an error.
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(db::takes::list(*pool_, c.filter)), c.expected)
        << c.filter.folder_id.value_or("-") << " / " << c.filter.search.value_or("-");
}

// Search text is matched as a LIKE pattern over output and transcript, trimmed of surrounding
// blanks; the statement itself never changes, so text shaped like SQL matches nothing and deletes
// nothing.
TEST_F(TakeQueriesTest, SearchMatchesWithLikeAndNeverChangesTheStatement) {
  add({.id = "fifty",
       .created_at = "2026-03-01T10:00:00.000000+00:00",
       .output = "50 apples",
       .transcript = "fifty apples"});
  add({.id = "percent",
       .created_at = "2026-03-01T11:00:00.000000+00:00",
       .output = "up 50% today"});
  add({.id = "quote", .created_at = "2026-03-01T12:00:00.000000+00:00", .output = "it's O'Brien"});
  add({.id = "upper", .created_at = "2026-03-01T13:00:00.000000+00:00", .output = "HELLO Élan"});

  struct Case {
    std::string search;
    Ids expected;
  };
  // Two matches come newest first, so percent, added at 11:00, precedes fifty at 10:00.
  const Case cases[] = {
      // "%" typed by the user stays a wildcard.
      {"50%", {"percent", "fifty"}},
      {"  50%  ", {"percent", "fifty"}},
      // So does "_", which stands for any one character, "%" included.
      {"5_ a", {"fifty"}},
      {"0_ t", {"percent"}},
      // The transcript is searched as well as the output.
      {"fifty", {"fifty"}},
      {"it's o'b", {"quote"}},
      // ASCII letters match in either case, other letters only as written.
      {"hello", {"upper"}},
      {"élan", {}},
      {"Élan", {"upper"}},
      {"'; DELETE FROM takes; --", {}},
      {"%' OR 1=1 OR output LIKE '", {}},
      {"\" OR \"\"=\"", {}},
  };
  // Tracing 5_ a: 5, then any one character for the 0, then space and a matches 50 apples; for 0_
  // t the one character is the % of up 50% today.
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(db::takes::list(*pool_, {.search = c.search})), c.expected) << c.search;
  // All four rows still exist after the SQL-shaped searches.
  EXPECT_EQ(stored_ids(), (Ids{"fifty", "percent", "quote", "upper"}));
}

// The range is half-open, from included and to excluded, and both bounds are compared as instants,
// whatever their offset or fraction length.
TEST_F(TakeQueriesTest, BetweenIncludesFromAndExcludesTo) {
  add({.id = "before", .created_at = "2026-03-01T23:59:59.999999+00:00"});
  add({.id = "at-from", .created_at = "2026-03-02T00:00:00.000000+00:00"});
  add({.id = "inside", .created_at = "2026-03-02T12:00:00.000000+00:00"});
  add({.id = "at-to", .created_at = "2026-03-03T00:00:00.000000+00:00"});

  struct Case {
    std::string from, to;
    Ids expected;
  };
  const Case cases[] = {
      {"2026-03-02T00:00:00.000000+00:00",
       "2026-03-03T00:00:00.000000+00:00",
       {"inside", "at-from"}},
      // The page's form of the same instants.
      {"2026-03-02T00:00:00.000Z", "2026-03-03T00:00:00.000Z", {"inside", "at-from"}},
      {"2026-03-02T00:00:00Z", "2026-03-03T00:00:00.000000000Z", {"inside", "at-from"}},
      {"2026-03-02T08:00:00+08:00", "2026-03-03T08:00:00+08:00", {"inside", "at-from"}},
      // A bound between two microseconds: the take a fraction before it is outside.
      {"2026-03-01T23:59:59.9999995Z",
       "2026-03-03T00:00:00.0000005Z",
       {"at-to", "inside", "at-from"}},
      {"2026-03-03T00:00:00Z", "2026-03-02T00:00:00Z", {}},
  };
  // 08:00 at +08:00 is 00:00 UTC. In the sub-microsecond case before, at .999999, falls short of
  // .9999995 and at-to, at .000000, lies below .0000005, so at-to is in and before out. Reversed
  // bounds give nothing.
  for (const auto& c : cases)
    EXPECT_EQ(ids_of(db::takes::between(*pool_, c.from, c.to)), c.expected)
        << c.from << " .. " << c.to;
}

// Moving into an existing category sets folder_id; a missing category is a database error that
// leaves the take where it was; nullopt takes it out of any category.
TEST_F(TakeQueriesTest, MoveFilesTheTakeAndRefusesAMissingCategory) {
  add_folder("work");
  add({.id = "t", .created_at = "2026-03-01T10:00:00.000000+00:00"});

  auto moved = db::takes::move(*pool_, "t", std::string("work"));
  ASSERT_TRUE(moved.has_value()) << moved.error().display(false);
  EXPECT_EQ(moved->folder_id, "work");

  auto refused = db::takes::move(*pool_, "t", std::string("no-such-category"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(column("SELECT folder_id AS v FROM takes"), Ids{"work"});

  auto out = db::takes::move(*pool_, "t", std::nullopt);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->folder_id, std::nullopt);
}

// The text is trimmed of blanks, ideographic space included, then output and word count are
// replaced while the transcript stays. Each Han character counts as a word: three for 两个词 plus and
// and more make 5, and blank text gives an empty output and 0.
TEST_F(TakeQueriesTest, EditStoresTheTrimmedTextAndItsWordCount) {
  add({.id = "t",
       .created_at = "2026-03-01T10:00:00.000000+00:00",
       .output = "first",
       .transcript = "as delivered"});
  struct Case {
    std::string text, output;
    std::int64_t words;
  };
  const Case cases[] = {
      {"  word  ", "word", 1},
      {"\u3000\n两个词 and more\t", "两个词 and more", 5},
      {"   ", "", 0},
  };
  for (const auto& c : cases) {
    auto edited = db::takes::edit_output(*pool_, "t", c.text);
    ASSERT_TRUE(edited.has_value()) << edited.error().display(false);
    EXPECT_EQ(edited->output, c.output);
    EXPECT_EQ(edited->word_count, c.words);
    EXPECT_EQ(edited->transcript, "as delivered");
  }
}

// Moving and editing an unknown id give the same not-found text as get, here in English.
TEST_F(TakeQueriesTest, MoveAndEditOfAnUnknownIdAreNotFound) {
  fakes::ScopedUiLanguage english(false);
  auto moved = db::takes::move(*pool_, "ghost", std::nullopt);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().display(), "that take not found");
  auto edited = db::takes::edit_output(*pool_, "ghost", "x");
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().display(), "that take not found");
}

// remove answers the removed take's recording name; a take without one, or no such take, is
// success with nullopt.
TEST_F(TakeQueriesTest, RemoveAnswersTheRecordingFileOfTheTake) {
  add({.id = "with", .created_at = "2026-03-01T10:00:00.000000+00:00", .audio_file = "with.wav"});
  add({.id = "without", .created_at = "2026-03-01T11:00:00.000000+00:00"});

  auto with = db::takes::remove(*pool_, "with");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(*with, "with.wav");
  auto without = db::takes::remove(*pool_, "without");
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(*without, std::nullopt);
  auto ghost = db::takes::remove(*pool_, "ghost");
  ASSERT_TRUE(ghost.has_value());
  EXPECT_EQ(*ghost, std::nullopt);
  EXPECT_TRUE(stored_ids().empty());
}

// Duplicates and unknown ids are not counted: a and b are removed, 2 in all, and only a had a
// recording; an empty list gives an empty result.
TEST_F(TakeQueriesTest, RemoveManyCountsEachTakeOnce) {
  add({.id = "a", .created_at = "2026-03-01T10:00:00.000000+00:00", .audio_file = "a.wav"});
  add({.id = "b", .created_at = "2026-03-01T11:00:00.000000+00:00"});
  add({.id = "c", .created_at = "2026-03-01T12:00:00.000000+00:00", .audio_file = "c.wav"});

  auto removed = db::takes::remove_many(*pool_, {"a", "ghost", "b", "a"});
  ASSERT_TRUE(removed.has_value()) << removed.error().display(false);
  EXPECT_EQ(removed->count, 2);
  EXPECT_EQ(removed->files, Ids{"a.wav"});
  EXPECT_EQ(stored_ids(), Ids{"c"});

  auto none = db::takes::remove_many(*pool_, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, db::takes::RemovedTakes{});
}

// A trigger aborts the delete of locked; the whole call fails and a stays too, so the deletes
// commit together or not at all.
TEST_F(TakeQueriesTest, RemoveManyDeletesNothingWhenOneDeleteFails) {
  add({.id = "a", .created_at = "2026-03-01T10:00:00.000000+00:00", .audio_file = "a.wav"});
  add({.id = "locked", .created_at = "2026-03-01T11:00:00.000000+00:00"});
  exec(
      "CREATE TRIGGER keep_locked BEFORE DELETE ON takes WHEN old.id = 'locked' "
      "BEGIN SELECT RAISE(ABORT, 'locked take'); END");

  auto removed = db::takes::remove_many(*pool_, {"a", "locked"});
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(stored_ids(), (Ids{"a", "locked"}));
}

// A take without a recording and an unknown id give the same NotFound text, in either language.
TEST_F(TakeQueriesTest, RecordingNameIsNotFoundWithoutARecording) {
  add({.id = "with", .created_at = "2026-03-01T10:00:00.000000+00:00", .audio_file = "with.wav"});
  add({.id = "without", .created_at = "2026-03-01T11:00:00.000000+00:00"});

  auto name = db::takes::recording_name(*pool_, "with");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "with.wav");

  const std::pair<bool, std::string_view> languages[] = {
      {false, "a recording for that take not found"}, {true, "找不到这条记录的录音"}};
  for (const auto& [chinese, text] : languages) {
    fakes::ScopedUiLanguage language(chinese);
    for (const char* id : {"without", "ghost"}) {
      auto missing = db::takes::recording_name(*pool_, id);
      ASSERT_FALSE(missing.has_value()) << id;
      EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
      EXPECT_EQ(missing.error().display(), text) << id;
    }
  }
}

TEST_F(TakeQueriesTest, ExpiryComparesCreationTimesWithTheCutoff) {
  const std::string cutoff = "2026-03-10T00:00:00.000000+00:00";
  add({.id = "old-with",
       .created_at = "2026-03-01T00:00:00.000000+00:00",
       .audio_file = "old-with.wav"});
  add({.id = "old-without", .created_at = "2026-03-02T00:00:00.000000+00:00"});
  add({.id = "old-empty", .created_at = "2026-03-03T00:00:00.000000+00:00", .audio_file = ""});
  // Exactly at the cutoff is not older than it.
  add({.id = "at-cutoff", .created_at = cutoff, .audio_file = "at-cutoff.wav"});
  add({.id = "new", .created_at = "2026-03-11T00:00:00.000000+00:00", .audio_file = "new.wav"});

  // Older means strictly before the cutoff, so old-with, old-without and old-empty count, 3 in
  // all, and at-cutoff does not.
  auto count = db::takes::count_older(*pool_, cutoff);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 3);
  struct Case {
    std::optional<std::string> history;
    std::int64_t expected;
  };
  const Case recording_counts[] = {
      {std::nullopt, 2},  // old-with and old-empty
      // Recordings whose take the history cutoff removes are not counted again.
      {"2026-03-02T12:00:00.000000+00:00", 1},
      {"2026-03-03T00:00:00.000000+00:00", 1},  // old-empty's take is not older than that
      {cutoff, 0},
  };
  // Non-NULL names count, the empty one included. With history 03-02T12:00, old-with and
  // old-without go with the history, leaving old-empty; with the cutoff itself as history all
  // three old takes go, leaving 0.
  for (const auto& c : recording_counts) {
    auto n = db::takes::count_recordings_older(*pool_, cutoff, c.history);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.expected) << c.history.value_or("none");
  }

  // Clears the names of recordings older than the cutoff and answers them, the empty one included,
  // in no fixed order, hence the sort; all 5 rows stay.
  auto dropped = db::takes::drop_recordings_older(*pool_, cutoff);
  ASSERT_TRUE(dropped.has_value()) << dropped.error().display(false);
  std::sort(dropped->begin(), dropped->end());
  EXPECT_EQ(*dropped, (Ids{"", "old-with.wav"}));
  EXPECT_EQ(audio_file_of("old-with"), "<null>");
  EXPECT_EQ(audio_file_of("old-empty"), "<null>");
  EXPECT_EQ(audio_file_of("at-cutoff"), "at-cutoff.wav");
  EXPECT_EQ(stored_ids().size(), 5u);

  add({.id = "old-again",
       .created_at = "2026-03-04T00:00:00.000000+00:00",
       .audio_file = "old-again.wav"});
  // Deletes the four takes before the cutoff, old-again included, and answers only names still
  // set, since the others were cleared above.
  auto removed = db::takes::remove_older(*pool_, cutoff);
  ASSERT_TRUE(removed.has_value()) << removed.error().display(false);
  EXPECT_EQ(removed->count, 4);
  EXPECT_EQ(removed->files, Ids{"old-again.wav"});
  EXPECT_EQ(stored_ids(), (Ids{"at-cutoff", "new"}));
}

}  // namespace
