/*
 * Exercises the commands over the history of takes through a History fixture. The fixture gives
 * the app a migrated database and a recordings folder, and routes each call through the
 * dispatcher. add inserts rows straight into the takes table, optionally writing a recording file.
 * Replies are read back as JSON, failure text or bytes. changes drains the main loop before
 * reading the shell's data-changed events, so a test can tell which commands announced a change.
 * The cases cover listing, search and limits, clipping of huge texts, time ranges, moves and
 * edits, deletes with their files, recording playback and the retention preview.
 */
#include "commands/takes.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/query.hpp"
#include "db/takes.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "lib/invoke.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Json;
using fakes::RecordingResponder;
using Kind = RecordingResponder::Reply::Kind;
using Strings = std::vector<std::string>;

// Relative to now, in the stored form, so the 1-, 10- and 40-day takes fall on the same side of a
// week or a month whatever day the tests run.
std::string days_ago(int days) {
  return util::time::to_stored(std::chrono::system_clock::now() - std::chrono::days(days));
}

// The application with the history's commands, a migrated database and a recordings folder;
// calls go through the dispatcher on the main thread, as the shell hands them over.
class History {
 public:
  // add_state must come first, because the recordings folder is read from the state it creates.
  History() {
    t.add_state();
    fs::create_directories(dir());
  }

  const fs::path& dir() const { return t.app.state->recordings_dir; }
  const db::DbPool& db() const { return t.app.state->db; }

  // A take as the tests need it; a recording file is written when `file` holds bytes.
  void add(const std::string& id, const std::string& created_at,
           std::optional<std::string> audio_file = std::nullopt,
           std::optional<std::string> file = std::nullopt, const std::string& output = "text") {
    // ASSERT returns from add alone. The calling test keeps running, with the row missing and a
    // failure recorded.
    auto lease = db().acquire();
    ASSERT_TRUE(lease.has_value());
    // Every row gets the transcript 'as delivered' and a word count of 1, so an edit to output can
    // be told apart from the transcript.
    auto done = db::execute(**lease,
                            "INSERT INTO takes (id, transcript, output, word_count, audio_file, "
                            "created_at) VALUES (?1, 'as delivered', ?2, 1, ?3, ?4)",
                            id, output, audio_file, created_at);
    ASSERT_TRUE(done.has_value()) << done.error().display(false);
    // A file is written only when both a name and bytes are given, so a take can name a recording
    // that does not exist.
    if (audio_file && file) std::ofstream(dir() / *audio_file, std::ios::binary) << *file;
  }
  void add_folder(const std::string& id) {
    // A top-level folder with the given id and fixed name, position and timestamps.
    fakes::exec(db(), "INSERT INTO folders (id, name, position, created_at, updated_at) VALUES ('" +
                          id +
                          "', 'f', 0, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  }

  RecordingResponder::Reply call(std::string name, Json args = Json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }
  Json json(std::string name, Json args = Json::object()) {
    auto reply = call(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::Json) << reply.text;
    // On any other reply the expectation fails and a null Json is returned, so the test goes on
    // without parsing failure text as JSON.
    return reply.kind == Kind::Json ? Json::parse(reply.text) : Json();
  }
  std::string failure(std::string name, Json args = Json::object()) {
    auto reply = call(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::Failure) << reply.text;
    return reply.text;
  }

  // The payloads of "quillowind://data-changed" so far, once they have reached the shell.
  Strings changes() {
    // Events sent from other threads reach the shell only when the main loop runs them, so the
    // loop is drained first. A label, when present, is put before the payload with a space.
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://data-changed")
        out.push_back((e.label ? *e.label + " " : "") + e.json);
    return out;
  }
  // Sorted by id, so comparisons do not depend on insert order.
  Strings ids() { return fakes::column(db(), "SELECT id AS v FROM takes ORDER BY id"); }
  Strings files() {
    Strings names;
    // Only the recordings folder is read, so a file in its parent, such as outside.wav, never
    // appears here.
    for (const auto& entry : fs::directory_iterator(dir()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before t, so the English UI is in place before the app is built.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{[] {
    lib::CommandTable table;
    commands::register_takes(table);
    return table;
  }()};
};

Strings ids_in(const Json& takes) {
  Strings ids;
  for (const auto& take : takes) ids.push_back(take["id"].get<std::string>());
  return ids;
}

TEST(TakeCommands, ListWithoutArgumentsAnswersEveryTakeInItsJsonForm) {
  History h;
  h.add("older", "2026-03-01T10:00:00.000000+00:00");
  h.add("newer", "2026-03-02T10:00:00.000000+00:00", "newer.wav");

  Json listed = h.json("list_takes");
  ASSERT_TRUE(listed.is_array());
  // Newest first by created_at.
  EXPECT_EQ(ids_in(listed), (Strings{"newer", "older"}));
  // A listed row equals the take's own JSON form.
  EXPECT_EQ(listed[0], db::takes::get(h.db(), "newer").value().to_value());
  // Null folderId and search act as if absent.
  EXPECT_EQ(
      ids_in(h.json("list_takes", {{"folderId", nullptr}, {"limit", 1}, {"search", nullptr}})),
      Strings{"newer"});
  // Reads announce nothing.
  EXPECT_TRUE(h.changes().empty());
}

TEST(TakeCommands, ACategoryListsItsOwnTakesNewestFirstAndNotItsSubCategories) {
  History h;
  h.add_folder("work");
  // sub is a child of work; its take must not appear under work.
  fakes::exec(h.db(),
              "INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) VALUES "
              "('sub', 'work', 's', 0, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  h.add("work-old", "2026-03-01T10:00:00.000000+00:00");
  h.add("work-new", "2026-03-03T10:00:00.000000+00:00");
  h.add("in-sub", "2026-03-04T10:00:00.000000+00:00");
  h.add("filed-nowhere", "2026-03-05T10:00:00.000000+00:00");
  fakes::exec(h.db(),
              "UPDATE takes SET folder_id = 'work' WHERE id LIKE 'work-%'; "
              "UPDATE takes SET folder_id = 'sub' WHERE id = 'in-sub'");

  struct Case {
    Json args;
    Strings ids;
  };
  // A null folderId lists every take, filed or not, not only the unfiled one.
  const Case cases[] = {
      {{{"folderId", "work"}}, {"work-new", "work-old"}},
      {{{"folderId", "work"}, {"limit", 1}}, {"work-new"}},
      {{{"folderId", "sub"}}, {"in-sub"}},
      {{{"folderId", nullptr}}, {"filed-nowhere", "in-sub", "work-new", "work-old"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_in(h.json("list_takes", c.args)), c.ids) << c.args;
}

TEST(TakeCommands, ArgumentsOfTheWrongKindAreRefusedBeforeAnyWork) {
  History h;
  h.add("t", "2026-03-01T10:00:00.000000+00:00");
  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"list_takes",
       {{"limit", "ten"}},
       "invalid args `limit` for command `list_takes`: invalid type: string \"ten\", expected "
       "an integer or null"},
      {"takes_between",
       {{"from", "2026-03-01T00:00:00Z"}},
       "invalid args `to` for command `takes_between`: command takes_between missing required "
       "key to"},
      {"delete_takes",
       {{"ids", {"t", 5}}},
       "invalid args `ids` for command `delete_takes`: invalid type: integer `5`, expected a "
       "string"},
      {"edit_take",
       {{"id", "t"}},
       "invalid args `text` for command `edit_take`: command edit_take missing required key "
       "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.failure(c.command, c.args), c.text) << c.command;
  // Refused arguments stop the command before any work. The delete whose id list held a number
  // left t in place, and nothing was announced.
  EXPECT_EQ(h.ids(), Strings{"t"});
  EXPECT_TRUE(h.changes().empty());
}

TEST(TakeCommands, SearchCoversEveryCategoryAndTreatsTheTextAsData) {
  History h;
  h.add_folder("work");
  h.add("plain", "2026-03-01T10:00:00.000000+00:00", std::nullopt, std::nullopt, "it's 50 done");
  h.add("other", "2026-03-02T10:00:00.000000+00:00", std::nullopt, std::nullopt, "nothing");

  // The search ignores folderId: plain is filed nowhere, yet it is found while work is named.
  // Blanks around the text are trimmed.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"folderId", "work"}, {"search", " 50% "}})),
            Strings{"plain"});
  // The quote in "it's" is matched as text.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"search", "it's"}})), Strings{"plain"});
  // The quoted OR clause matches nothing.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"search", "x' OR '1'='1"}})), Strings{});
  // A blank search counts as no search, so the folder filter applies, and work holds no takes.
  // Compare the all-blank search below, which lists every take.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"folderId", "work"}, {"search", "   "}})), Strings{});
}

TEST(TakeCommands, ANegativeLimitGivesNoTakesRatherThanEveryTake) {
  History h;
  h.add("a", "2026-03-01T10:00:00.000000+00:00");
  h.add("b", "2026-03-02T10:00:00.000000+00:00");
  h.add("c", "2026-03-03T10:00:00.000000+00:00");
  struct Case {
    Json limit;
    Strings ids;
  };
  // Zero and negative limits give an empty list; INT64_MAX and null give every take.
  const Case cases[] = {
      {-1, {}},
      {INT64_MIN, {}},
      {0, {}},
      {2, {"c", "b"}},
      {INT64_MAX, {"c", "b", "a"}},
      {nullptr, {"c", "b", "a"}},
  };
  for (const auto& c : cases) {
    // Every take's output is "text", so the search below matches all three and only the limit
    // decides.
    EXPECT_EQ(ids_in(h.json("list_takes", {{"limit", c.limit}})), c.ids) << c.limit;
    // A search takes the same limit.
    EXPECT_EQ(ids_in(h.json("list_takes", {{"limit", c.limit}, {"search", "text"}})), c.ids)
        << c.limit;
  }
}

TEST(TakeCommands, ArgumentsAListCannotTakeAreBadRequestsNotFailures) {
  History h;
  h.add("t", "2026-03-01T10:00:00.000000+00:00", std::nullopt, std::nullopt, "text");
  const std::string too_long =
      "invalid args `search` for command `list_takes`: a search text is at most 1000 characters "
      "long";
  struct Case {
    Json args;
    std::string text;
  };
  // Length is counted after trimming blanks. 1001 x's are refused, while 3000 blanks, "text" and
  // 3000 more blanks pass.
  const Case cases[] = {
      {{{"search", std::string(1001, 'x')}}, too_long},
      {{{"search", std::string(50'000, 'x')}}, too_long},
      // Counted in characters, not bytes: each of these is three bytes.
      {{{"search",
         [] {
           std::string s;
           for (int i = 0; i < 1001; ++i) s += "字";
           return s;
         }()}},
       too_long},
      {{{"limit", "ten"}},
       "invalid args `limit` for command `list_takes`: invalid type: string \"ten\", expected "
       "an integer or null"},
  };
  for (const auto& c : cases) {
    auto reply = h.call("list_takes", c.args);
    ASSERT_EQ(reply.kind, Kind::Failure) << c.text;
    EXPECT_EQ(reply.text, c.text);
    // Argument errors are marked as bad requests rather than failures of the command.
    EXPECT_EQ(reply.refusal, RecordingResponder::Refusal::BadRequest) << c.text;
  }
  // The longest search text is a search like any other; blanks around it do not count.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"search", std::string(1000, 'x')}})), Strings{});
  EXPECT_EQ(ids_in(h.json("list_takes",
                          {{"search", std::string(3000, ' ') + "text" + std::string(3000, ' ')}})),
            Strings{"t"});
  // Blanks alone trim to no search, so every take is listed.
  EXPECT_EQ(ids_in(h.json("list_takes", {{"search", std::string(60'000, ' ')}})), Strings{"t"});

  // JSON sent as raw bytes is not read as "no arguments" (which would list every take).
  const std::string body = R"({"limit":0})";
  auto raw = h.t.invoke_raw("list_takes", std::vector<std::uint8_t>(body.begin(), body.end()));
  ASSERT_EQ(raw.kind, Kind::Failure);
  EXPECT_EQ(raw.text,
            "invalid args `folderId` for command `list_takes`: command list_takes takes JSON "
            "arguments, not a raw body");
  EXPECT_EQ(raw.refusal, RecordingResponder::Refusal::BadRequest);
}

// A take stored before texts were bounded may hold megabytes. The lists carry the start of its
// texts, marked as clipped, so that reloading the history stays quick; the take asked for by its
// id carries them whole, for copying and editing.
TEST(TakeCommands, ListsCarryTheStartOfAHugeTextAndTheTakeItselfCarriesItWhole) {
  History h;
  std::string huge;
  // A million three-byte characters, about 3 MB of UTF-8.
  for (int i = 0; i < 1'000'000; ++i) huge += "语";
  // Exactly kListTextChars characters. That is at the limit, not over it, so this take is listed
  // whole and unmarked.
  const std::string at_limit(commands::kListTextChars, 'a');
  h.add("huge", "2026-03-02T10:00:00.000000+00:00", std::nullopt, std::nullopt, huge);
  h.add("at-limit", "2026-03-01T10:00:00.000000+00:00", std::nullopt, std::nullopt, at_limit);
  // With output copied into transcript, both texts are huge and both must be clipped.
  fakes::exec(h.db(), "UPDATE takes SET transcript = output WHERE id = 'huge'");

  // All three list forms are checked: the plain list, a search and a time range. huge is newer, so
  // it comes first in each.
  const Json lists[] = {
      h.json("list_takes"),
      h.json("list_takes", {{"search", "语语"}}),
      h.json("takes_between",
             {{"from", "2026-03-01T00:00:00.000Z"}, {"to", "2026-03-03T00:00:00.000Z"}}),
  };
  std::string start;
  // The clipped text is the first kListTextChars characters, not bytes, since each 语 is three
  // bytes.
  for (std::size_t i = 0; i < commands::kListTextChars; ++i) start += "语";
  for (const auto& listed : lists) {
    ASSERT_GE(listed.size(), 1u);
    const Json& row = listed[0];
    EXPECT_EQ(row["id"], "huge");
    EXPECT_EQ(row["output"], start);
    EXPECT_EQ(row["transcript"], start);
    EXPECT_EQ(row["clipped"], true);
    // Every other member as stored.
    Json rest = row;
    rest.erase("clipped");
    rest["output"] = rest["transcript"] = huge;
    EXPECT_EQ(rest, db::takes::get(h.db(), "huge").value().to_value());
  }
  // A take whose texts fit is listed exactly as stored, without the mark.
  EXPECT_EQ(lists[0][1], db::takes::get(h.db(), "at-limit").value().to_value());

  // Asked for by id, the take comes whole. An unknown id is a failure, not null.
  EXPECT_EQ(h.json("get_take", {{"id", "huge"}}),
            db::takes::get(h.db(), "huge").value().to_value());
  EXPECT_EQ(h.failure("get_take", {{"id", "gone"}}), "that take not found");
  EXPECT_TRUE(h.changes().empty());
}

TEST(TakeCommands, TakesBetweenIncludesFromAndExcludesTo) {
  History h;
  h.add("at-from", "2026-03-02T00:00:00.000000+00:00");
  h.add("inside", "2026-03-02T08:00:00.000000+00:00");
  h.add("at-to", "2026-03-03T00:00:00.000000+00:00");
  // A created_at equal to from is included; one equal to to is excluded. The result is newest
  // first.
  EXPECT_EQ(ids_in(h.json("takes_between", {{"from", "2026-03-02T00:00:00.000Z"},
                                            {"to", "2026-03-03T00:00:00.000Z"}})),
            (Strings{"inside", "at-from"}));
}

TEST(TakeCommands, TakesBetweenKeepsFarBoundsWhereTheyAre) {
  History h;
  h.add("year-1", "0001-01-01T00:00:00.000000+00:00");
  h.add("year-1700", "1700-05-01T00:00:00.000000+00:00");
  h.add("year-2026", "2026-03-02T08:00:00.000000+00:00");
  h.add("year-2300", "2300-01-01T00:00:00.000000+00:00");
  h.add("last-second", "9999-12-31T23:59:59.000000+00:00");

  struct Case {
    const char* from;
    const char* to;
    Strings ids;
  };
  // Each bound is read with its offset and fraction. 2000-01-01T00:00:00+08:00 is
  // 1999-12-31T16:00Z. A to of exactly 9999-12-31T23:59:59Z excludes last-second, while .5Z or
  // .000001Z lies after it and includes it. 9999-12-31T23:00:00-05:00 is 04:00 UTC on the day
  // after the last one. 0000-01-01T00:00:00+00:30 is 23:30 UTC the day before.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z",
       "9999-12-31T23:59:59Z",
       {"year-2300", "year-2026", "year-1700", "year-1"}},
      {"1600-01-01T00:00:00Z",
       "9999-12-31T23:59:59.5Z",
       {"last-second", "year-2300", "year-2026", "year-1700"}},
      {"2000-01-01T00:00:00+08:00",
       "9999-12-31T23:59:59.000001Z",
       {"last-second", "year-2300", "year-2026"}},
      {"0000-01-01T00:00:00Z", "1800-01-01T00:00:00Z", {"year-1700", "year-1"}},
      {"2262-04-12T00:00:00Z", "2400-01-01T00:00:00Z", {"year-2300"}},
      // Past the last day once in UTC, and before the first one.
      {"9999-12-31T23:59:59Z", "9999-12-31T23:00:00-05:00", {"last-second"}},
      {"0000-01-01T00:00:00+00:30", "0001-01-01T00:00:00.000001Z", {"year-1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids_in(h.json("takes_between", {{"from", c.from}, {"to", c.to}})), c.ids)
        << c.from << " .. " << c.to;
}

TEST(TakeCommands, MoveAndEditAnswerTheChangedTakeAndAnnounceIt) {
  History h;
  h.add_folder("work");
  h.add("t", "2026-03-01T10:00:00.000000+00:00");

  Json moved = h.json("move_take", {{"id", "t"}, {"folderId", "work"}});
  EXPECT_EQ(moved["folderId"], "work");
  // The text is trimmed before it is stored, the word count follows the new text, and the
  // transcript and folder stay as they were.
  Json edited = h.json("edit_take", {{"id", "t"}, {"text", "  word \n"}});
  EXPECT_EQ(edited["output"], "word");
  EXPECT_EQ(edited["wordCount"], 1);
  EXPECT_EQ(edited["transcript"], "as delivered");
  EXPECT_EQ(edited["folderId"], "work");
  // Leaving out folderId takes the take out of its folder.
  Json out = h.json("move_take", {{"id", "t"}});
  EXPECT_TRUE(out["folderId"].is_null());
  // One data-changed event per change, each carrying the payload "takes" and no label.
  EXPECT_EQ(h.changes(), (Strings{"\"takes\"", "\"takes\"", "\"takes\""}));
}

TEST(TakeCommands, FailedMovesAndEditsAnnounceNothing) {
  History h;
  h.add_folder("work");
  h.add("t", "2026-03-01T10:00:00.000000+00:00");
  ASSERT_EQ(h.json("move_take", {{"id", "t"}, {"folderId", "work"}})["folderId"], "work");
  // Counted after the successful move, so only an event from the failures below could raise it.
  const auto before = h.changes().size();

  struct Case {
    std::string command;
    Json args;
    bool chinese;
    std::string text;
  };
  // An unknown folder is refused by the database's foreign key, and that message follows the
  // prefix unchanged.
  const Case cases[] = {
      {"move_take", {{"id", "ghost"}, {"folderId", nullptr}}, false, "that take not found"},
      {"edit_take", {{"id", "ghost"}, {"text", "x"}}, false, "that take not found"},
      {"edit_take", {{"id", "ghost"}, {"text", "x"}}, true, "找不到这条记录"},
      {"move_take",
       {{"id", "t"}, {"folderId", "no-such"}},
       false,
       "database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    // Each case sets the language for its own call only.
    fakes::ScopedUiLanguage language(c.chinese);
    EXPECT_EQ(h.failure(c.command, c.args), c.text) << c.command;
  }
  EXPECT_EQ(db::takes::get(h.db(), "t").value().folder_id, "work");
  EXPECT_EQ(h.changes().size(), before);
}

TEST(TakeCommands, DeleteTakeRemovesTheRowThenItsFile) {
  History h;
  h.add("with", "2026-03-01T10:00:00.000000+00:00", "with.wav", "RIFF");
  h.add("keep", "2026-03-01T11:00:00.000000+00:00", "keep.wav", "RIFF");
  // A stored name that would reach outside the folder is never followed.
  std::ofstream(h.dir().parent_path() / "outside.wav") << "RIFF";
  h.add("escape", "2026-03-01T12:00:00.000000+00:00", "../outside.wav");

  EXPECT_TRUE(h.json("delete_take", {{"id", "with"}}).is_null());
  EXPECT_TRUE(h.json("delete_take", {{"id", "escape"}}).is_null());
  // An unknown id is no error, and the page still hears of it.
  EXPECT_TRUE(h.json("delete_take", {{"id", "ghost"}}).is_null());

  // with.wav went with its row. escape's row went while the file outside stayed. Three calls gave
  // three events, the unknown id included.
  EXPECT_EQ(h.ids(), Strings{"keep"});
  EXPECT_EQ(h.files(), Strings{"keep.wav"});
  EXPECT_TRUE(fs::exists(h.dir().parent_path() / "outside.wav"));
  EXPECT_EQ(h.changes(), (Strings{"\"takes\"", "\"takes\"", "\"takes\""}));
}

TEST(TakeCommands, AFailedDeleteTakeKeepsTheTakeAndItsFile) {
  struct Case {
    const char* what;
    const char* spoil;  // SQL that makes one step of the command fail
    std::string text;
  };
  const Case cases[] = {
      // The file name cannot be read: nothing may be deleted without knowing which file goes.
      {"the row read", "UPDATE takes SET audio_file = CAST(audio_file AS BLOB) WHERE id = 't'",
       "database error: column `audio_file` holds a blob, expected text"},
      {"the delete",
       "CREATE TRIGGER keep_t BEFORE DELETE ON takes BEGIN SELECT RAISE(ABORT, 'kept'); END",
       "database error: kept"},
  };
  for (const auto& c : cases) {
    // A fresh History per case, so one case's trigger or spoiled row cannot reach the next.
    SCOPED_TRACE(c.what);
    History h;
    h.add("t", "2026-03-01T10:00:00.000000+00:00", "t.wav", "RIFF");
    fakes::exec(h.db(), c.spoil);
    EXPECT_EQ(h.failure("delete_take", {{"id", "t"}}), c.text);
    EXPECT_EQ(h.ids(), Strings{"t"});
    EXPECT_EQ(h.files(), Strings{"t.wav"});
    // On either failure the row, its file and the page all stay as they were.
    EXPECT_TRUE(h.changes().empty());
  }
}

TEST(TakeCommands, DeleteTakesCountsWhatWentAndRemovesTheirFiles) {
  History h;
  h.add("a", "2026-03-01T10:00:00.000000+00:00", "a.wav", "RIFF");
  h.add("b", "2026-03-01T11:00:00.000000+00:00");
  h.add("c", "2026-03-01T12:00:00.000000+00:00", "c.wav", "RIFF");

  struct Case {
    Json ids;
    int count;
    Strings left, files;
  };
  // Duplicates and unknown ids are not counted: a goes once and b once, giving 2, and b had no
  // file. An empty list deletes nothing, yet it still announces, as the two events at the end
  // show.
  const Case cases[] = {
      {Json::array({"a", "a", "ghost", "b"}), 2, {"c"}, {"c.wav"}},
      {Json::array(), 0, {"c"}, {"c.wav"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.json("delete_takes", {{"ids", c.ids}}), c.count) << c.ids;
    EXPECT_EQ(h.ids(), c.left);
    EXPECT_EQ(h.files(), c.files);
  }
  EXPECT_EQ(h.changes(), (Strings{"\"takes\"", "\"takes\""}));
}

TEST(TakeCommands, AFailedDeleteTakesKeepsEveryTakeAndFile) {
  History h;
  h.add("a", "2026-03-01T10:00:00.000000+00:00", "a.wav", "RIFF");
  h.add("locked", "2026-03-01T11:00:00.000000+00:00");
  // The trigger aborts only the delete of locked. Yet a stays too, so the rows go together or not
  // at all, and no file is removed when the rows are not.
  fakes::exec(h.db(),
              "CREATE TRIGGER keep_locked BEFORE DELETE ON takes WHEN old.id = 'locked' "
              "BEGIN SELECT RAISE(ABORT, 'locked take'); END");

  EXPECT_EQ(h.failure("delete_takes", {{"ids", {"a", "locked"}}}), "database error: locked take");
  EXPECT_EQ(h.ids(), (Strings{"a", "locked"}));
  EXPECT_EQ(h.files(), Strings{"a.wav"});
  EXPECT_TRUE(h.changes().empty());
}

TEST(TakeCommands, RecordingAudioAnswersTheFileBytesUnchanged) {
  History h;
  // Built with an explicit length so the zero bytes after RIFF are kept. The 0x80 fill is not
  // valid UTF-8 on its own, so any text conversion of the reply would change it.
  const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(3000, '\x80');
  h.add("t", "2026-03-01T10:00:00.000000+00:00", "t.wav", wav);

  auto reply = h.call("recording_audio", {{"id", "t"}});
  ASSERT_EQ(reply.kind, Kind::Bytes) << reply.text;
  EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()), wav);
  EXPECT_TRUE(h.changes().empty());
}

TEST(TakeCommands, RecordingAudioNamesWhatIsMissing) {
  History h;
  h.add("no-recording", "2026-03-01T10:00:00.000000+00:00");
  h.add("file-gone", "2026-03-01T11:00:00.000000+00:00", "file-gone.wav");
  h.add("bad-name", "2026-03-01T12:00:00.000000+00:00", "../t.wav");

  struct Case {
    std::string id;
    bool chinese;
    std::string text;
  };
  // A take with no stored name, or no such take, gives the first message. A stored name whose file
  // is missing, or one reaching outside the folder, gives the second.
  const Case cases[] = {
      {"no-recording", false, "a recording for that take not found"},
      {"no-recording", true, "找不到这条记录的录音"},
      {"ghost", false, "a recording for that take not found"},
      {"file-gone", false, "that recording not found"},
      {"file-gone", true, "找不到这段录音"},
      {"bad-name", false, "that recording not found"},
  };
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    EXPECT_EQ(h.failure("recording_audio", {{"id", c.id}}), c.text) << c.id;
  }
}

TEST(RetentionPreview, CountsWithTheTwoRetentionKeysAlone) {
  History h;
  h.add("recent", days_ago(1), "recent.wav", "RIFF");
  h.add("ten-days", days_ago(10), "ten-days.wav", "RIFF");
  h.add("forty-days", days_ago(40), "forty-days.wav", "RIFF");
  h.add("forty-no-file", days_ago(40));

  struct Case {
    Json value;
    int takes, recordings;
  };
  // ten-days and forty-days have files; forty-no-file has none. With month history and week
  // recordings, both 40-day takes go (2), and only ten-days' recording is counted (1), since
  // forty-days' recording goes with its take. With history off, all 4 takes go and no recording is
  // counted on its own.
  const Case cases[] = {
      // Every other key missing: history for ever, recordings a month.
      {Json::object(), 0, 1},
      {{{"historyRetention", "off"}, {"recordingRetention", "forever"}}, 4, 0},
      {{{"historyRetention", "off"}, {"recordingRetention", "week"}}, 4, 0},
      {{{"historyRetention", "week"}, {"recordingRetention", "forever"}}, 3, 0},
      {{{"historyRetention", "forever"}, {"recordingRetention", "week"}}, 0, 2},
      {{{"historyRetention", "month"}, {"recordingRetention", "week"}}, 2, 1},
      {{{"historyRetention", "forever"}, {"recordingRetention", "off"}}, 0, 3},
      {{{"historyRetention", "forever"}, {"recordingRetention", "forever"}}, 0, 0},
  };
  for (const auto& c : cases) {
    Json counted = h.json("retention_preview", {{"value", c.value}});
    EXPECT_EQ(counted.dump(), Json({{"takes", c.takes}, {"recordings", c.recordings}}).dump())
        << c.value;
  }
  // The preview only counts: every row and file is still there, and nothing was announced.
  EXPECT_EQ(h.ids().size(), 4u);
  EXPECT_EQ(h.files().size(), 3u);
  EXPECT_TRUE(h.changes().empty());
}

TEST(RetentionPreview, ASettingsValueThatDoesNotFitIsABadArgument) {
  History h;
  h.add("old", days_ago(40));
  const std::string prefix = "invalid args `value` for command `retention_preview`: ";
  struct Case {
    Json args;
    std::string contains;
  };
  // The whole value is checked as settings, not just the two retention keys. A bad showOverlay is
  // refused too, as are a number in place of an object and a missing value.
  const Case cases[] = {
      {{{"value", {{"historyRetention", "year"}}}}, "year"},
      {{{"value", {{"showOverlay", "yes"}}}}, "yes"},
      {{{"value", 5}}, "5"},
      {Json::object(), "missing required key value"},
  };
  for (const auto& c : cases) {
    std::string text = h.failure("retention_preview", c.args);
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
  }
}

}  // namespace
