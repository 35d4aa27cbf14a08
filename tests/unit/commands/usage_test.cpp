/*
 * Tests the usage commands registered by commands::register_usage (take_stats, usage_months,
 * usage_since and clear_usage) by invoking them through a fake app. The Usage helper gives the app
 * a state with a database. It seeds the usage and takes tables directly, checks that each reply is
 * JSON, and drains the main loop to collect data-changed page events. ScopedTimeZone switches TZ
 * so that month grouping in local time can be checked against rows stored in UTC. One test calls
 * db::usage::take_stats on its own pool so that it can pass a fixed date for today.
 */
#include "commands/usage.hpp"

#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/usage.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "util/time.hpp"

namespace {

using namespace std::chrono_literals;
using commands::Json;
using fakes::RecordingResponder;
using Kind = RecordingResponder::Reply::Kind;
using Strings = std::vector<std::string>;

// The process's time zone for the scope; SQLite's 'localtime' follows it.
class ScopedTimeZone {
 public:
  // tzset is called after TZ is set so the C library loads the new zone before any query asks
  // SQLite for local time.
  explicit ScopedTimeZone(std::string tz) : env_("TZ", std::move(tz)) { ::tzset(); }

 private:
  // Members go in reverse order: the variable is put back first, then read again.
  struct Reread {
    // If reread_ were declared after env_, tzset would run while the test zone was still set, and
    // the previous zone would never be loaded again.
    ~Reread() { ::tzset(); }
  } reread_;
  fakes::ScopedEnv env_;
};

class Usage {
 public:
  // db() dereferences t.app.state, so the state must exist before any seeding helper runs.
  Usage() { t.add_state(); }

  const db::DbPool& db() const { return t.app.state->db; }
  // Going through db::usage::insert makes seeded times pass the same normalizing as real rows; a
  // failed ASSERT returns from this helper only.
  void usage(const std::string& created_at, int words = 1, int duration_ms = 1000) {
    ASSERT_TRUE(db::usage::insert(db(), created_at, words, duration_ms).has_value());
  }
  void take(const std::string& id, const std::string& created_at, const std::string& status,
            int words, int duration_ms) {
    // Values are pasted into the SQL unescaped, so ids, statuses and times must not contain single
    // quotes.
    fakes::exec(db(), fmt::format("INSERT INTO takes (id, transcript, output, word_count, "
                                  "duration_ms, status, created_at) VALUES ('{}', 'x', 'x', {}, "
                                  "{}, '{}', '{}')",
                                  id, words, duration_ms, status, created_at));
  }
  std::string json_text(std::string name, Json args = Json::object()) {
    auto reply = t.invoke(std::move(name), std::move(args));
    // EXPECT rather than ASSERT lets the helper still return the text, and the reply text is
    // printed on mismatch.
    EXPECT_EQ(reply.kind, Kind::Json) << reply.text;
    return reply.text;
  }
  Json json(std::string name, Json args = Json::object()) {
    return Json::parse(json_text(std::move(name), std::move(args)));
  }
  Strings changes() {
    // Events posted by commands are only delivered once the main loop is drained, so collecting
    // before this would miss them.
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://data-changed") out.push_back(e.json);
    return out;
  }

  // Declared before t, so English is in effect while the app is built and for every reply text.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{[] {
    lib::CommandTable table;
    commands::register_usage(table);
    return table;
  }()};
};

// Comparing the raw text pins the key order as well as the values.
TEST(TakeStats, AnEmptyHistoryGivesFourZerosInOrder) {
  Usage u;
  EXPECT_EQ(u.json_text("take_stats"),
            R"({"totalRuns":0,"totalWords":0,"totalAudioMs":0,"runsToday":0})");
}

TEST(TakeStats, CountsSuccessfulTakesAndTodayByTheUtcDate) {
  Usage u;
  const auto now = std::chrono::system_clock::now();
  const std::string today = util::time::to_stored(now).substr(0, 10);
  const std::string yesterday = util::time::to_stored(now - 24h).substr(0, 10);
  // The ok takes sum to 3 runs, 3+4+5 = 12 words and 1500+2000+2500 = 6000 ms; the error take's
  // 100 words and 9000 ms are left out. runsToday is 2 because only now and midnight share today's
  // UTC date.
  u.take("now", util::time::to_stored(now), "ok", 3, 1500);
  u.take("midnight", today + "T00:00:00.000000+00:00", "ok", 4, 2000);
  u.take("last-minute-yesterday", yesterday + "T23:59:59.999999+00:00", "ok", 5, 2500);
  u.take("failed-today", today + "T00:00:01.000000+00:00", "error", 100, 9000);

  EXPECT_EQ(u.json("take_stats"),
            Json({{"totalRuns", 3}, {"totalWords", 12}, {"totalAudioMs", 6000}, {"runsToday", 2}}));
}

TEST(TakeStats, TodayIsMatchedOnTheStoredDateAlone) {
  fakes::TempDir dir;
  // A bare pool lets the test pass today's date itself, so the result does not depend on the
  // clock.
  auto pool = db::connect(dir.path() / "q.sqlite3").value();
  for (const char* at : {"2026-03-09T23:59:59.999+00:00", "2026-03-10T00:00:00+00:00",
                         "2026-03-10T23:59:59.999999999+00:00", "2026-03-11T00:00:00+00:00"})
    fakes::exec(pool, fmt::format("INSERT INTO takes (id, transcript, output, status, created_at) "
                                  "VALUES ('{0}', 'x', 'x', 'ok', '{0}')",
                                  at));
  struct Case {
    std::string today;
    std::int64_t runs;
  };
  // 2026-03-10 matches two rows despite their different fraction lengths, 03-09 matches the
  // 23:59:59.999 row, and 03-12 matches none; the total stays 4 in every case.
  for (const Case& c : {Case{"2026-03-10", 2}, Case{"2026-03-09", 1}, Case{"2026-03-12", 0}}) {
    auto stats = db::usage::take_stats(pool, c.today);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->runs_today, c.runs) << c.today;
    EXPECT_EQ(stats->total_runs, 4);
  }
}

TEST(UsageMonths, LocalMonthsAscendingWithoutGaps) {
  Usage u;
  // Checked before the zone changes: an empty table gives an empty array.
  EXPECT_EQ(u.json("usage_months"), Json::array());

  // A POSIX zone string inverts the sign, so -8 is the east side.
  ScopedTimeZone east("CST-8");  // eight hours ahead of UTC
  u.usage("2026-03-10T12:00:00+00:00");
  u.usage("2026-01-15T12:00:00+00:00");
  u.usage("2026-01-20T12:00:00+00:00");
  // Late on the last day of February in UTC is already March here.
  u.usage("2026-02-28T23:30:00+00:00");
  // And the last evening of 2025 in UTC is January 2026 here.
  u.usage("2025-12-31T20:00:00+00:00");
  // At UTC+8, Feb 28 23:30 becomes Mar 1 07:30 and Dec 31 20:00 becomes Jan 1 04:00. The two
  // January rows collapse into one, leaving only 2026-01 and 2026-03.
  EXPECT_EQ(u.json("usage_months"), Json({"2026-01", "2026-03"}));
}

TEST(UsageSince, IncludesTheBoundaryRowInAnyFormOfTheSameInstant) {
  Usage u;
  u.usage("2026-03-02T00:00:00.000000+00:00", 2, 200);
  u.usage("2026-03-01T00:00:00.000000+00:00", 1, 100);
  u.usage("2026-03-03T08:00:00.000000+00:00", 3, 300);
  u.usage("2026-02-28T23:59:59.999000+00:00", 9, 900);

  struct Case {
    std::string from;
    Strings times;
  };
  // The +08:00 bound is the instant 2026-03-02T00:00Z, so the row at exactly that time is
  // included. The 23:59:59.999 row falls before every bound, and rows come back in time order even
  // though they were inserted out of order.
  const Case cases[] = {
      {"2026-03-01T00:00:00.000000+00:00",
       {"2026-03-01T00:00:00.000000+00:00", "2026-03-02T00:00:00.000000+00:00",
        "2026-03-03T08:00:00.000000+00:00"}},
      {"2026-03-01T00:00:00.000Z",
       {"2026-03-01T00:00:00.000000+00:00", "2026-03-02T00:00:00.000000+00:00",
        "2026-03-03T08:00:00.000000+00:00"}},
      {"2026-03-02T08:00:00+08:00",
       {"2026-03-02T00:00:00.000000+00:00", "2026-03-03T08:00:00.000000+00:00"}},
      {"2026-04-01T00:00:00Z", {}},
  };
  for (const auto& c : cases) {
    Strings times;
    for (const auto& row : u.json("usage_since", {{"from", c.from}}))
      times.push_back(row["createdAt"].get<std::string>());
    EXPECT_EQ(times, c.times) << c.from;
  }
  // A full row has only createdAt, words and durationMs.
  EXPECT_EQ(
      u.json("usage_since", {{"from", "2026-03-03T00:00:00Z"}}),
      Json::parse(
          R"([{"createdAt":"2026-03-03T08:00:00.000000+00:00","words":3,"durationMs":300}])"));
}

TEST(ClearUsage, EmptiesTheCalendarKeepsTheTakesAndAnnouncesHistory) {
  Usage u;
  u.usage("2026-03-01T00:00:00+00:00");
  u.take("kept", "2026-03-01T00:00:00+00:00", "ok", 1, 100);
  // Seeding straight into the tables announces nothing, so any later event comes from clear_usage.
  EXPECT_TRUE(u.changes().empty());

  // clear_usage replies with JSON null.
  EXPECT_TRUE(u.json("clear_usage").is_null());
  EXPECT_EQ(u.json("usage_since", {{"from", "2000-01-01T00:00:00Z"}}), Json::array());
  EXPECT_EQ(u.json("usage_months"), Json::array());
  EXPECT_EQ(fakes::column(u.db(), "SELECT id AS v FROM takes"), Strings{"kept"});
  // The single payload is the JSON string "history".
  EXPECT_EQ(u.changes(), Strings{"\"history\""});
}

}  // namespace
