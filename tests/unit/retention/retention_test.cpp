/*
 * Tests how retention turns two policies into cutoffs, how a sweep removes old takes and their
 * recordings, and the task that repeats the sweep. Library builds a test application with real
 * database rows and files in its recordings folder. A sweep deletes takes older than the history
 * cutoff along with their files. It then clears the recording of surviving takes older than the
 * recording cutoff and deletes that file. Any removal logs one info line and emits one "history"
 * data-changed event. A database error is returned by the sweep; the repeating task logs it as a
 * warning and runs again.
 */
#include "retention/retention.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/test_app.hpp"
#include "rt/runtime.hpp"
#include "util/time.hpp"

namespace retention {
// Lets gtest print a Removed as its two counts in failure messages, rather than as raw bytes.
void PrintTo(const Removed& removed, std::ostream* out) {
  *out << "{takes " << removed.takes << ", recordings " << removed.recordings << "}";
}
}  // namespace retention

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using db::Retention;
using Strings = std::vector<std::string>;

using fakes::eventually;

// A stored timestamp for now minus whole days. It uses the same format as created_at, so it
// compares with the sweep's cutoffs.
std::string days_ago(int days) {
  return util::time::to_stored(std::chrono::system_clock::now() - std::chrono::days(days));
}

// Settings with only the two retention policies set; every other field keeps its default.
db::AppSettings policies(Retention history, Retention recordings) {
  db::AppSettings settings;
  settings.history_retention = history;
  settings.recording_retention = recordings;
  return settings;
}

// A cutoff is now minus the policy's span: a week before 03-31 is 03-24, and a month is 30 days,
// so 03-01. Forever gives no cutoff and Off gives now itself.
TEST(Cutoffs, FollowTheShorterPolicyForRecordings) {
  const auto now = util::time::parse("2026-03-31T12:00:00.123456Z").value();
  const std::string at_now = "2026-03-31T12:00:00.123456+00:00";
  const std::string week_ago = "2026-03-24T12:00:00.123456+00:00";
  const std::string month_ago = "2026-03-01T12:00:00.123456+00:00";
  struct Case {
    Retention history, recordings;
    retention::Cutoffs expected;
  };
  // The recording cutoff is the later of the two times, because a take past the history cutoff
  // loses its recording with it. So Week/Month gives week_ago for both, and history Off sets both
  // to now.
  const Case cases[] = {
      {Retention::Forever, Retention::Forever, {std::nullopt, std::nullopt}},
      {Retention::Forever, Retention::Month, {std::nullopt, month_ago}},
      {Retention::Forever, Retention::Off, {std::nullopt, at_now}},
      {Retention::Off, Retention::Forever, {at_now, at_now}},
      {Retention::Off, Retention::Month, {at_now, at_now}},
      {Retention::Week, Retention::Forever, {week_ago, week_ago}},
      {Retention::Week, Retention::Month, {week_ago, week_ago}},
      {Retention::Month, Retention::Week, {month_ago, week_ago}},
      {Retention::Month, Retention::Off, {month_ago, at_now}},
  };
  for (const auto& c : cases) {
    auto got = retention::cutoffs(c.history, c.recordings, now);
    EXPECT_EQ(got.history, c.expected.history)
        << db::retention_name(c.history) << "/" << db::retention_name(c.recordings);
    EXPECT_EQ(got.recordings, c.expected.recordings)
        << db::retention_name(c.history) << "/" << db::retention_name(c.recordings);
  }
}

// The application's state with takes of chosen ages and their recording files.
class Library {
 public:
  // add_state creates the application state whose database and recordings folder every helper
  // uses. The folder must exist before add writes files into it.
  Library() {
    t.add_state();
    fs::create_directories(dir());
  }

  const fs::path& dir() const { return t.app.state->recordings_dir; }
  const db::DbPool& db() const { return t.app.state->db; }

  // A take, with a recording file on disk when it has a file name.
  void add(const std::string& id, const std::string& created_at,
           std::optional<std::string> audio_file = std::nullopt) {
    auto lease = db().acquire();
    ASSERT_TRUE(lease.has_value());
    auto done =
        db::execute(**lease, "INSERT INTO takes (id, audio_file, created_at) VALUES (?1, ?2, ?3)",
                    id, audio_file, created_at);
    ASSERT_TRUE(done.has_value()) << done.error().display(false);
    // A file is made only for a bare name. A name with a slash, such as "../outside.wav", is
    // stored in the row but nothing is written through it.
    if (audio_file && audio_file->find('/') == std::string::npos)
      std::ofstream(dir() / *audio_file) << "RIFF";
  }
  void store(const db::AppSettings& settings) {
    ASSERT_TRUE(db::settings::save(db(), settings).has_value());
  }

  // Sorted by id, so tests compare against sorted lists without depending on insertion order.
  Strings ids() { return fakes::column(db(), "SELECT id AS v FROM takes ORDER BY id"); }
  // The takes that still name a recording.
  Strings with_recording() {
    return fakes::column(db(),
                         "SELECT id AS v FROM takes WHERE audio_file IS NOT NULL ORDER BY id");
  }
  Strings files() {
    Strings names;
    for (const auto& entry : fs::directory_iterator(dir()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Draining the main loop first lets queued events reach the shell. Each data-changed event
  // becomes its optional label plus its JSON payload, so "\"history\"" is an unlabelled event
  // naming the history.
  Strings changes() {
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://data-changed")
        out.push_back((e.label ? *e.label + " " : "") + e.json);
    return out;
  }

  // Declared before t so English is in force before the application starts and while it runs,
  // which fixes the error and log texts the tests compare.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{lib::CommandTable{}};
};

// With history Off the cutoff is now, so even a minute-old take goes, while one stamped a minute
// ahead survives. Files m.wav and old.wav are deleted, yet only takes are counted: the recording
// step finds no surviving take past its cutoff.
TEST(Sweep, HistoryOffRemovesEveryEarlierTakeWithItsFile) {
  Library l;
  fakes::CapturedLog log("quillowind_lib::retention");
  l.add("minute-ago", util::time::to_stored(std::chrono::system_clock::now() - 1min), "m.wav");
  l.add("old", days_ago(40), "old.wav");
  l.add("never-kept", days_ago(2));
  // Stored while the sweep runs: its time is later than the cutoff.
  l.add("during", util::time::to_stored(std::chrono::system_clock::now() + 1min), "during.wav");

  auto swept = retention::sweep(l.t.app, policies(Retention::Off, Retention::Forever));
  ASSERT_TRUE(swept.has_value()) << swept.error().display();
  // A take without a recording counts as a take, not as a recording.
  EXPECT_EQ(*swept, (retention::Removed{3, 0}));
  EXPECT_EQ(l.ids(), Strings{"during"});
  EXPECT_EQ(l.files(), Strings{"during.wav"});
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, spdlog::level::info);
  EXPECT_EQ(log.records()[0].text, "retention: removed 3 take(s) and 0 recording(s)");
  EXPECT_EQ(l.changes(), Strings{"\"history\""});
}

TEST(Sweep, ByPolicies) {
  struct Case {
    Retention history, recordings;
    retention::Removed removed;
    Strings ids, with_recording, files;
  };
  // Each case uses takes aged 1, 10, 40 and 40 days, the last without a file. Forever/Month drops
  // only the 40-day recording, giving {0, 1}. Month/Week removes both 40-day takes, then clears
  // the 10-day recording, giving {2, 1}. Forever/Off clears the three recordings and keeps every
  // take.
  const Case cases[] = {
      // The recording cutoff is the history cutoff: nothing is left for it.
      {Retention::Week, Retention::Forever, {3, 0}, {"recent"}, {"recent"}, {"recent.wav"}},
      {Retention::Forever,
       Retention::Month,
       {0, 1},
       {"forty-days", "forty-no-file", "recent", "ten-days"},
       {"recent", "ten-days"},
       {"recent.wav", "ten-days.wav"}},
      {Retention::Month,
       Retention::Week,
       {2, 1},
       {"recent", "ten-days"},
       {"recent"},
       {"recent.wav"}},
      {Retention::Forever,
       Retention::Off,
       {0, 3},
       {"forty-days", "forty-no-file", "recent", "ten-days"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(db::retention_name(c.history)) + "/" +
                              std::string(db::retention_name(c.recordings));
    // A fresh Library per case, so no case sees rows, files or events left by another.
    Library l;
    l.add("recent", days_ago(1), "recent.wav");
    l.add("ten-days", days_ago(10), "ten-days.wav");
    l.add("forty-days", days_ago(40), "forty-days.wav");
    l.add("forty-no-file", days_ago(40));

    auto swept = retention::sweep(l.t.app, policies(c.history, c.recordings));
    ASSERT_TRUE(swept.has_value()) << label << ": " << swept.error().display();
    EXPECT_EQ(*swept, c.removed) << label;
    EXPECT_EQ(l.ids(), c.ids) << label;
    EXPECT_EQ(l.with_recording(), c.with_recording) << label;
    EXPECT_EQ(l.files(), c.files) << label;
    // Removing only recordings is a change of the history too.
    EXPECT_EQ(l.changes(), Strings{"\"history\""}) << label;
  }
}

// Both policy sets leave the one-day take alone, so the sweep returns zero counts with no log line
// and no event.
TEST(Sweep, NothingToRemoveLogsAndAnnouncesNothing) {
  Library l;
  fakes::CapturedLog log("quillowind_lib::retention");
  l.add("recent", days_ago(1), "recent.wav");
  for (auto settings : {policies(Retention::Month, Retention::Week),
                        policies(Retention::Forever, Retention::Forever)}) {
    auto swept = retention::sweep(l.t.app, settings);
    ASSERT_TRUE(swept.has_value());
    EXPECT_EQ(*swept, retention::Removed{});
  }
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(l.changes().empty());
  EXPECT_EQ(l.files(), Strings{"recent.wav"});
}

// Both rows name a file outside the folder. The 40-day take is removed by the month history
// cutoff. The 10-day one loses its recording under the week cutoff and counts as a removed
// recording. The outside file stays, because the name is never followed out of the folder.
TEST(Sweep, NamesThatLeaveTheFolderAreNeverFollowed) {
  Library l;
  const fs::path outside = l.dir().parent_path() / "outside.wav";
  std::ofstream(outside) << "RIFF";
  l.add("take", days_ago(40), "../outside.wav");
  l.add("recording", days_ago(40), "../outside.wav");
  fakes::exec(l.db(),
              "UPDATE takes SET created_at = '" + days_ago(10) + "' WHERE id = 'recording'");

  auto swept = retention::sweep(l.t.app, policies(Retention::Month, Retention::Week));
  ASSERT_TRUE(swept.has_value());
  EXPECT_EQ(*swept, (retention::Removed{1, 1}));
  EXPECT_EQ(l.ids(), Strings{"recording"});
  EXPECT_TRUE(l.with_recording().empty());
  EXPECT_TRUE(fs::exists(outside));
}

// The trigger aborts only the step that clears audio_file. The take step has already removed the
// 40-day take and its file, and that removal stays. The error comes back as a Db error, and the
// sweep itself neither logs nor emits an event.
TEST(Sweep, AFailedRecordingStepKeepsTheRemovedTakesAndSaysNothing) {
  Library l;
  fakes::CapturedLog log("quillowind_lib::retention");
  l.add("forty-days", days_ago(40), "forty-days.wav");
  l.add("ten-days", days_ago(10), "ten-days.wav");
  fakes::exec(l.db(),
              "CREATE TRIGGER keep_files BEFORE UPDATE OF audio_file ON takes "
              "BEGIN SELECT RAISE(ABORT, 'files are kept'); END");

  auto swept = retention::sweep(l.t.app, policies(Retention::Month, Retention::Week));
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(swept.error().display(), "database error: files are kept");
  EXPECT_EQ(l.ids(), Strings{"ten-days"});
  EXPECT_EQ(l.files(), Strings{"ten-days.wav"});
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(l.changes().empty());
}

// Without explicit settings the sweep reads the stored ones, here Forever/Forever, so nothing
// goes.
TEST(Sweep, UsesTheStoredSettingsAndNeverDefaultsItCouldNotRead) {
  Library l;
  l.add("ten-days", days_ago(10), "ten-days.wav");
  l.add("forty-days", days_ago(40), "forty-days.wav");
  l.store(policies(Retention::Forever, Retention::Forever));
  auto kept = retention::sweep(l.t.app);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, retention::Removed{});

  // The defaults would drop the month-old recording, which the user may have chosen to keep.
  fakes::exec(l.db(), "UPDATE settings SET value = '{\"historyRetention\": 7}' WHERE key = 'app'");
  fakes::CapturedLog log("quillowind_lib::retention");
  auto skipped = retention::sweep(l.t.app);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(*skipped, retention::Removed{});
  EXPECT_EQ(l.files(), (Strings{"forty-days.wav", "ten-days.wav"}));
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, spdlog::level::warn);

  // Week/Week: both takes are past the history cutoff, so two takes go and no recording is counted
  // separately.
  l.store(policies(Retention::Week, Retention::Week));
  auto swept = retention::sweep(l.t.app);
  ASSERT_TRUE(swept.has_value());
  EXPECT_EQ(*swept, (retention::Removed{2, 0}));
  EXPECT_TRUE(l.ids().empty());
}

// With a 20 ms interval the task sweeps at once. The trigger makes every delete fail, each failure
// logged as a warning. Once the trigger is dropped, a later run removes the take. cancel stops the
// task before the final checks.
TEST(RetentionTask, SweepsAtOnceAndGoesOnAfterAFailure) {
  Library l;
  fakes::CapturedLog log("quillowind_lib::retention");
  l.add("old", days_ago(40), "old.wav");
  l.store(policies(Retention::Month, Retention::Month));
  fakes::exec(l.db(),
              "CREATE TRIGGER keep_takes BEFORE DELETE ON takes "
              "BEGIN SELECT RAISE(ABORT, 'takes are kept'); END");

  auto task = retention::start_task(l.t.app, 20ms);
  auto has = [&](const std::string& text) {
    auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  };
  EXPECT_TRUE(eventually([&] { return has("retention: database error: takes are kept"); }));
  EXPECT_EQ(log.records().front().level, spdlog::level::warn);
  EXPECT_EQ(l.ids(), Strings{"old"});

  fakes::exec(l.db(), "DROP TRIGGER keep_takes");
  EXPECT_TRUE(eventually([&] { return has("retention: removed 1 take(s) and 0 recording(s)"); }));
  task->cancel();
  EXPECT_TRUE(l.ids().empty());
  EXPECT_TRUE(l.files().empty());
}

}  // namespace
