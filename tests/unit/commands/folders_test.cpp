/*
 * Tests for the category commands, run through a command table that holds only them, against a
 * migrated database and a recordings folder. The Tree fixture writes rows straight into the
 * database with SQL, so setup sends no change events. It then invokes commands and reads back the
 * replies, the rows, the files and the data-changed events, which it gathers only after draining
 * the main thread. HeldWrite keeps a write transaction open on a second connection, so that a
 * dispatched command has to wait for it and then sees what it committed. The cases cover names,
 * positions, ordering, the 64-level depth limit, stored cycles, deletes with their recording
 * files, the pinned category and crossing moves.
 */
#include "commands/folders.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/invocation.hpp"
#include "db/folders.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Json;
using fakes::RecordingResponder;
using Kind = RecordingResponder::Reply::Kind;
using Strings = std::vector<std::string>;

// Expected both for a move under the category itself or one of its descendants and for a move
// under a parent whose chain from the top is already 64 or more.
constexpr char kInsideItself[] = "A category cannot be moved inside itself.";
// Expected for a creation below a 64-long chain and for a move whose moved branch would end up
// deeper than 64 levels.
constexpr char kTooDeep[] = "Categories cannot be nested more than 64 deep.";

// The application with the category commands, a migrated database and a recordings folder.
class Tree {
 public:
  // dir() reads app.state, so the state has to be added before the recordings folder can be
  // created.
  Tree() {
    t.add_state();
    fs::create_directories(dir());
  }

  const fs::path& dir() const { return t.app.state->recordings_dir; }
  const db::DbPool& db() const { return t.app.state->db; }

  // Writes the row directly, so no command runs and no change event is sent. The ids and names are
  // put into the SQL unescaped, so they must hold no single quote; a missing parent is stored as
  // NULL and the timestamps are fixed.
  void folder(const std::string& id, std::optional<std::string> parent = std::nullopt,
              int position = 0, const std::string& name = "f") {
    fakes::exec(db(), fmt::format("INSERT INTO folders (id, parent_id, name, position, created_at, "
                                  "updated_at) VALUES ('{}', {}, '{}', {}, "
                                  "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                                  id, parent ? "'" + *parent + "'" : "NULL", name, position));
  }
  // c0 at the top, each next one inside the one before; answers the id of the lowest.
  std::string chain(int length, const std::string& prefix = "c") {
    // The parent starts empty, so c0 lands at the top. length must be at least 1 for the returned
    // value to exist; for example, chain(3) makes c0, then c1 under c0, then c2 under c1, and
    // answers "c2".
    std::optional<std::string> parent;
    for (int i = 0; i < length; ++i) {
      std::string id = prefix + std::to_string(i);
      folder(id, parent);
      parent = id;
    }
    return *parent;
  }
  // A take filed in `folder`, with a recording file when `file` is given.
  void take(const std::string& id, const std::string& folder,
            std::optional<std::string> file = std::nullopt) {
    // A take with no file gets a NULL audio_file; with a file, a small file of that name is also
    // written so that files() can see whether a delete removes it.
    fakes::exec(db(), fmt::format("INSERT INTO takes (id, transcript, output, folder_id, "
                                  "audio_file, created_at) VALUES ('{}', 'x', 'x', '{}', {}, "
                                  "'2026-01-01T00:00:00+00:00')",
                                  id, folder, file ? "'" + *file + "'" : "NULL"));
    if (file) std::ofstream(dir() / *file) << "RIFF";
  }
  // Goes through the settings load and save, so the pinned id is stored the same way a delete
  // later reads it.
  void set_current(std::optional<std::string> id) {
    auto settings = db::settings::load(db()).value();
    settings.current_folder_id = std::move(id);
    ASSERT_TRUE(db::settings::save(db(), settings).has_value());
  }
  std::optional<std::string> current() {
    return db::settings::load(db()).value().current_folder_id;
  }

  // call returns the raw reply; json and failure also check its kind, so a wrong kind is reported
  // with the reply's text.
  RecordingResponder::Reply call(std::string name, Json args = Json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }
  Json json(std::string name, Json args = Json::object()) {
    auto reply = call(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::Json) << reply.text;
    // Answers a null Json when the kind is wrong, so the test goes on after the failed expectation
    // instead of parsing an error text.
    return reply.kind == Kind::Json ? Json::parse(reply.text) : Json();
  }
  std::string failure(std::string name, Json args = Json::object()) {
    auto reply = call(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::Failure) << reply.text;
    return reply.text;
  }

  // Events reach the page through the main thread, so it is drained first; clearing the list makes
  // each call report only what came since the last one, each entry being the event's JSON, such as
  // "\"folders\"".
  Strings changes() {
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://data-changed") out.push_back(e.json);
    t.shell.page_events.clear();
    return out;
  }
  Strings folder_ids() { return fakes::column(db(), "SELECT id AS v FROM folders ORDER BY id"); }
  Strings take_ids() { return fakes::column(db(), "SELECT id AS v FROM takes ORDER BY id"); }
  std::optional<std::string> parent_of(const std::string& id) {
    // COALESCE turns a NULL parent into '-' so it reads back as text; both an unknown id (no row)
    // and a top-level category give nullopt.
    auto parents = fakes::column(db(),
                                 "SELECT COALESCE(parent_id, '-') AS v FROM folders "
                                 "WHERE id = ?1",
                                 id);
    if (parents.empty() || parents[0] == "-") return std::nullopt;
    return parents[0];
  }
  Strings files() {
    Strings names;
    for (const auto& entry : fs::directory_iterator(dir()))
      names.push_back(entry.path().filename());
    // Sorted because directory_iterator visits entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before t, so the language is set before the application is built and is reset only
  // after it is gone (members are destroyed in reverse order).
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{[] {
    lib::CommandTable table;
    commands::register_folders(table);
    return table;
  }()};
};

Strings ids_in(const Json& folders) {
  Strings ids;
  for (const auto& f : folders) ids.push_back(f["id"].get<std::string>());
  return ids;
}

// A second connection holding the write lock, as another command in the middle of its own
// transaction does; the command under test is handed over meanwhile and must wait for it.
class HeldWrite {
 public:
  // The lease is taken and its transaction begun at once, so the write lock is held from
  // construction until commit().
  explicit HeldWrite(const db::DbPool& pool) : lease_(pool.acquire().value()) {
    auto begun = db::Transaction::begin(*lease_);
    EXPECT_TRUE(begun.has_value());
    transaction_.emplace(std::move(*begun));
  }
  void exec(const std::string& sql) { ASSERT_TRUE(lease_->exec(sql).has_value()) << sql; }
  void commit() { ASSERT_TRUE(transaction_->commit().has_value()); }

 private:
  // Declared before transaction_, so the transaction is destroyed first, while its connection is
  // still leased.
  db::DbPool::Lease lease_;
  std::optional<db::Transaction> transaction_;
};

// Trimming removes the ideographic space and the no-break space as well as ASCII whitespace, and a
// blank name becomes the default in the current UI language. Each case both creates and renames,
// so 6 cases give 12 change events.
TEST(FolderCommands, CreateTrimsTheNameOrGivesTheDefaultInTheUiLanguage) {
  Tree tree;
  struct Case {
    bool chinese;
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {false, "  Work  ", "Work"},      {false, "", "New category"},
      {false, " \t\n", "New category"}, {false, "\u3000\u00a0 ", "New category"},
      {true, "\u3000", "新分类"},       {true, "\u3000 会议 \u3000", "会议"},
  };
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    Json created = tree.json("create_folder", {{"parent", nullptr}, {"name", c.name}});
    EXPECT_EQ(created["name"], c.stored) << c.name;
    EXPECT_EQ(db::folders::get(tree.db(), created["id"].get<std::string>()).value().to_value(),
              created);
    Json renamed = tree.json("rename_folder", {{"id", created["id"]}, {"name", c.name}});
    EXPECT_EQ(renamed["name"], c.stored) << c.name;
  }
  EXPECT_EQ(tree.changes().size(), 2 * std::size(cases));
}

// A new category takes the highest sibling position plus one: with "gap" at 7 the next one gets 8,
// while at the top only "top" at 0 counts, so the new one there gets 1. "top" then holds a, gap
// and b.
TEST(FolderCommands, NewCategoriesGoAfterTheHighestSiblingPosition) {
  Tree tree;
  tree.folder("top");
  Json first = tree.json("create_folder", {{"parent", "top"}, {"name", "a"}});
  EXPECT_EQ(first["position"], 0);
  EXPECT_EQ(first["parentId"], "top");
  tree.folder("gap", "top", 7);
  EXPECT_EQ(tree.json("create_folder", {{"parent", "top"}, {"name", "b"}})["position"], 8);
  // The top level counts its own siblings only.
  EXPECT_EQ(tree.json("create_folder", {{"parent", nullptr}, {"name", "c"}})["position"], 1);
  EXPECT_EQ(db::folders::get(tree.db(), "top").value().folder_count, 3);
  EXPECT_EQ(tree.changes(), (Strings{"\"folders\"", "\"folders\"", "\"folders\""}));
}

// z (position 0) comes first, then Alpha before Beta at position 1, so a sorts before b. A missing
// parent key lists the top like an explicit null. all_folders sorts across every level, so "Inner"
// at 0 sorts before "Zed". a counts only its direct child and its own take, not t1 inside inner.
// Listing sends no events.
TEST(FolderCommands, ListsOrderByPositionThenNameWithTheirOwnCounts) {
  Tree tree;
  tree.folder("b", std::nullopt, 1, "Beta");
  tree.folder("a", std::nullopt, 1, "Alpha");
  tree.folder("z", std::nullopt, 0, "Zed");
  tree.folder("inner", "a", 0, "Inner");
  tree.take("t1", "inner");
  tree.take("t2", "a");

  EXPECT_EQ(ids_in(tree.json("list_folders", {{"parent", nullptr}})), (Strings{"z", "a", "b"}));
  EXPECT_EQ(ids_in(tree.json("list_folders", Json::object())), (Strings{"z", "a", "b"}));
  EXPECT_EQ(ids_in(tree.json("list_folders", {{"parent", "a"}})), Strings{"inner"});
  EXPECT_EQ(ids_in(tree.json("all_folders")), (Strings{"inner", "z", "a", "b"}));
  Json a = tree.json("list_folders", {{"parent", nullptr}})[1];
  EXPECT_EQ(a["folderCount"], 1);
  EXPECT_EQ(a["takeCount"], 1);
  EXPECT_TRUE(tree.changes().empty());
}

// A 70-long chain c0..c69 is cut to its lowest 64 levels, so the path starts at c6 (70 - 64). An
// unknown id or a null id gives an empty array, not a failure.
TEST(FolderCommands, PathGivesTheLowest64LevelsTopFirst) {
  Tree tree;
  const std::string lowest = tree.chain(70);
  Json path = tree.json("folder_path", {{"id", lowest}});
  ASSERT_EQ(path.size(), 64u);
  EXPECT_EQ(path.front()["id"], "c6");
  EXPECT_EQ(path.back()["id"], "c69");
  EXPECT_EQ(ids_in(tree.json("folder_path", {{"id", "c2"}})), (Strings{"c0", "c1", "c2"}));
  EXPECT_EQ(tree.json("folder_path", {{"id", "nothing"}}), Json::array());
  EXPECT_EQ(tree.json("folder_path", {{"id", nullptr}}), Json::array());
}

// A chain of N categories from the top down to the parent, itself included.
TEST(FolderCommands, AParentUnderAChainOf63TakesACategoryAndOneOf64Refuses) {
  struct Case {
    int chain;
    bool allowed;
  };
  // A new child under a 63-long chain sits at depth 64 and is allowed; under a 64-long chain it
  // would be 65. Refused calls leave the parent with no children and send no event.
  for (const Case c : {Case{62, true}, Case{63, true}, Case{64, false}, Case{65, false}}) {
    Tree tree;
    const std::string parent = tree.chain(c.chain);
    tree.folder("loose");

    auto moved = tree.call("move_folder", {{"id", "loose"}, {"parent", parent}});
    auto created = tree.call("create_folder", {{"parent", parent}, {"name", "new"}});
    if (c.allowed) {
      EXPECT_EQ(moved.kind, Kind::Json) << c.chain << moved.text;
      EXPECT_EQ(tree.parent_of("loose"), parent);
      EXPECT_EQ(created.kind, Kind::Json) << c.chain << created.text;
      EXPECT_EQ(db::folders::get(tree.db(), parent).value().folder_count, 2);
    } else {
      EXPECT_EQ(moved.kind, Kind::Failure);
      EXPECT_EQ(moved.text, kInsideItself) << c.chain;
      EXPECT_EQ(tree.parent_of("loose"), std::nullopt);
      EXPECT_EQ(created.kind, Kind::Failure);
      EXPECT_EQ(created.text, kTooDeep) << c.chain;
      EXPECT_EQ(db::folders::get(tree.db(), parent).value().folder_count, 0);
      EXPECT_TRUE(tree.changes().empty());
    }
  }
}

// A branch moves with everything under it: the deepest category it carries must still sit
// within the 64 levels a creation allows, or branches stack into chains a delete cannot cascade.
TEST(FolderCommands, AMoveThatWouldNestTheBranchDeeperThan64IsRefused) {
  struct Case {
    int parent_chain;  // categories from the top down to the new parent, itself included
    int branch;        // categories from the moved one down to its deepest, itself included
    bool allowed;
  };
  // A move is allowed while parent_chain + branch is at most 64: 32+32 = 64 passes, 32+33 = 65
  // fails, and 0+64 moves a 64-long branch to the top.
  const Case cases[] = {
      {32, 32, true},  {32, 33, false}, {1, 63, true}, {1, 64, false},
      {40, 40, false}, {63, 1, true},   {0, 64, true},
  };
  for (const Case c : cases) {
    Tree tree;
    std::optional<std::string> parent;
    if (c.parent_chain > 0) parent = tree.chain(c.parent_chain, "p");
    const std::string deepest = tree.chain(c.branch, "b");
    const std::string where = fmt::format("{} under {}", c.branch, c.parent_chain);
    // Drains and discards anything pending, so a refused move can be checked for sending no event
    // at all.
    tree.changes();

    auto moved =
        tree.call("move_folder", {{"id", "b0"}, {"parent", parent ? Json(*parent) : Json()}});
    if (c.allowed) {
      EXPECT_EQ(moved.kind, Kind::Json) << where << moved.text;
      EXPECT_EQ(tree.parent_of("b0"), parent) << where;
      // folder_path is capped at 64 levels, hence the min: 63+1 gives 64, while 1+63 gives 64 too.
      EXPECT_EQ(tree.json("folder_path", {{"id", deepest}}).size(),
                static_cast<std::size_t>(std::min(64, c.parent_chain + c.branch)))
          << where;
    } else {
      EXPECT_EQ(moved.kind, Kind::Failure) << where;
      EXPECT_EQ(moved.text, kTooDeep) << where;
      EXPECT_EQ(tree.parent_of("b0"), std::nullopt) << where;
      EXPECT_TRUE(tree.changes().empty()) << where;
    }
  }
  // Two branches built within the limit by creations cannot be stacked past it.
  Tree tree;
  // Creates a chain of 40 categories and answers its top and its bottom.
  auto chain = [&tree](const char* name) {
    // Every level goes through create_folder, so each 40-long chain is valid on its own; stacking
    // one under the other would make 80 levels, which is refused in either direction and in either
    // language.
    std::optional<std::string> parent;
    std::string top;
    for (int i = 0; i < 40; ++i) {
      parent = tree.json("create_folder",
                         {{"parent", parent ? Json(*parent) : Json()}, {"name", name}})["id"]
                   .get<std::string>();
      // The first creation is at the top, so its id is the branch's top, the one a later move
      // carries.
      if (i == 0) top = *parent;
    }
    return std::pair{top, *parent};
  };
  const auto [first, lower] = chain("x");
  const auto [second, upper] = chain("y");
  EXPECT_EQ(tree.failure("move_folder", {{"id", second}, {"parent", lower}}), kTooDeep);
  fakes::ScopedUiLanguage chinese(true);
  EXPECT_EQ(tree.failure("move_folder", {{"id", first}, {"parent", upper}}),
            "分类最多只能嵌套 64 层");
}

TEST(FolderCommands, AMoveUnderItselfOrADescendantIsRefusedAndChangesNothing) {
  Tree tree;
  tree.folder("a");
  tree.folder("b", "a");
  tree.folder("c", "b");
  // The category itself, its child and its grandchild are all refused as a new parent.
  for (const char* target : {"a", "b", "c"}) {
    EXPECT_EQ(tree.failure("move_folder", {{"id", "a"}, {"parent", target}}), kInsideItself)
        << target;
  }
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(tree.failure("move_folder", {{"id", "b"}, {"parent", "c"}}),
              "不能把分类移到它自己里面");
  }
  EXPECT_EQ(tree.parent_of("a"), std::nullopt);
  EXPECT_EQ(tree.parent_of("b"), "a");
  EXPECT_TRUE(tree.changes().empty());
}

// Moving to the top keeps position 5 instead of renumbering it, and the move sets a new updatedAt.
TEST(FolderCommands, AMoveToTheTopKeepsThePositionNumber) {
  Tree tree;
  tree.folder("a");
  tree.folder("b", "a", 5);
  Json moved = tree.json("move_folder", {{"id", "b"}, {"parent", nullptr}});
  EXPECT_TRUE(moved["parentId"].is_null());
  EXPECT_EQ(moved["position"], 5);
  EXPECT_NE(moved["updatedAt"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(tree.changes(), Strings{"\"folders\""});
}

TEST(FolderCommands, UnknownCategoriesAnswerNotFoundOrTheForeignKey) {
  Tree tree;
  tree.folder("a");
  struct Case {
    std::string command;
    Json args;
    std::string text;
  };
  // An unknown id answers not found, while an unknown parent reaches the database, so its
  // foreign-key failure text comes back unchanged. None of these adds a row or sends an event.
  const Case cases[] = {
      {"rename_folder", {{"id", "nope"}, {"name", "x"}}, "that category not found"},
      {"move_folder", {{"id", "nope"}, {"parent", nullptr}}, "that category not found"},
      {"delete_folder", {{"id", "nope"}, {"recursive", true}}, "that category not found"},
      {"move_folder",
       {{"id", "a"}, {"parent", "nope"}},
       "database error: FOREIGN KEY constraint failed"},
      {"create_folder",
       {{"parent", "nope"}, {"name", "x"}},
       "database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.failure(c.command, c.args), c.text) << c.command;
  EXPECT_EQ(tree.folder_ids(), Strings{"a"});
  EXPECT_TRUE(tree.changes().empty());
}

TEST(FolderCommands, ANonEmptyCategoryIsDeletedOnlyWhenConfirmed) {
  Tree tree;
  tree.folder("a");
  tree.folder("empty-child", "a");
  tree.folder("holds-a-take");
  tree.take("t", "holds-a-take");
  // A category counts as non-empty when it holds either a child category or a take; without
  // recursive it is refused and nothing changes. An empty category is deleted and answers null.
  for (const char* id : {"a", "holds-a-take"})
    EXPECT_EQ(tree.failure("delete_folder", {{"id", id}, {"recursive", false}}),
              "That category is not empty. Confirm deleting it and everything inside.");
  EXPECT_EQ(tree.folder_ids(), (Strings{"a", "empty-child", "holds-a-take"}));
  EXPECT_TRUE(tree.changes().empty());

  EXPECT_TRUE(tree.json("delete_folder", {{"id", "empty-child"}, {"recursive", false}}).is_null());
  EXPECT_EQ(tree.folder_ids(), (Strings{"a", "holds-a-take"}));
  EXPECT_EQ(tree.changes(), Strings{"\"folders\""});
}

// The take at each depth and its file go with the branch, a take with no file does not stop the
// delete, and the category outside keeps its take and file. One event is sent for the whole
// delete.
TEST(FolderCommands, ARecursiveDeleteRemovesTakesAndFilesAtEveryDepth) {
  Tree tree;
  tree.folder("top");
  tree.folder("mid", "top");
  tree.folder("low", "mid");
  tree.folder("other");
  tree.take("t-top", "top", "t-top.wav");
  tree.take("t-mid", "mid", "t-mid.wav");
  tree.take("t-low", "low", "t-low.wav");
  tree.take("t-low-no-file", "low");
  tree.take("t-other", "other", "t-other.wav");

  EXPECT_TRUE(tree.json("delete_folder", {{"id", "top"}, {"recursive", true}}).is_null());
  EXPECT_EQ(tree.folder_ids(), Strings{"other"});
  EXPECT_EQ(tree.take_ids(), Strings{"t-other"});
  EXPECT_EQ(tree.files(), Strings{"t-other.wav"});
  EXPECT_EQ(tree.changes(), Strings{"\"folders\""});
}

TEST(FolderCommands, DeletingThePinnedCategoryOrAnAncestorClearsItAndSaysSo) {
  struct Case {
    std::string deleted;
    bool cleared;
  };
  // Deleting the pinned category or one of its ancestors clears the pin and adds a settings event
  // after the folders one; deleting a sibling leaves the pin alone.
  for (const Case& c : {Case{"pinned", true}, Case{"grandparent", true}, Case{"sibling", false}}) {
    Tree tree;
    tree.folder("grandparent");
    tree.folder("parent", "grandparent");
    tree.folder("pinned", "parent");
    tree.folder("sibling", "grandparent");
    tree.set_current("pinned");

    EXPECT_TRUE(tree.json("delete_folder", {{"id", c.deleted}, {"recursive", true}}).is_null());
    if (c.cleared) {
      EXPECT_EQ(tree.current(), std::nullopt) << c.deleted;
      EXPECT_EQ(tree.changes(), (Strings{"\"folders\"", "\"settings\""})) << c.deleted;
    } else {
      EXPECT_EQ(tree.current(), "pinned");
      EXPECT_EQ(tree.changes(), Strings{"\"folders\""});
    }
  }
}

TEST(FolderCommands, ACycleAlreadyStoredCannotHangADeleteAPathOrAMove) {
  Tree tree;
  tree.folder("a");
  tree.folder("b", "a");
  tree.folder("outside");
  // Makes a and b each other's parent, a cycle no command would create.
  fakes::exec(tree.db(), "UPDATE folders SET parent_id = 'b' WHERE id = 'a'");
  tree.take("in-cycle", "b", "in-cycle.wav");

  EXPECT_LE(tree.json("folder_path", {{"id", "a"}}).size(), 64u);
  EXPECT_EQ(tree.failure("move_folder", {{"id", "outside"}, {"parent", "a"}}), kInsideItself);

  // Dispatched and waited on for at most 5 seconds, so a delete that loops on the cycle fails the
  // test instead of hanging it. Both categories of the cycle, the take and its file are removed.
  auto deleting = tree.t.dispatch("delete_folder", {{"id", "a"}, {"recursive", true}});
  auto reply = deleting->wait(5s);
  ASSERT_TRUE(reply.has_value()) << "the delete did not end";
  EXPECT_EQ(reply->kind, Kind::Json) << reply->text;
  EXPECT_EQ(tree.folder_ids(), Strings{"outside"});
  EXPECT_EQ(tree.take_ids(), Strings{});
  EXPECT_EQ(tree.files(), Strings{});
}

TEST(FolderCommands, AMoveWaitsForACrossingMoveAndThenSeesIt) {
  Tree tree;
  tree.folder("a");
  tree.folder("b");
  {
    HeldWrite other(tree.db());
    other.exec("UPDATE folders SET parent_id = 'b' WHERE id = 'a'");
    // The move is dispatched while a is already under b but not yet committed. The pause gives it
    // time to reach the lock, and after the commit it sees a under b and refuses b under a as a
    // move inside itself.
    auto crossing = tree.t.dispatch("move_folder", {{"id", "b"}, {"parent", "a"}});
    std::this_thread::sleep_for(200ms);
    other.commit();
    auto reply = crossing->wait();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Kind::Failure);
    EXPECT_EQ(reply->text, kInsideItself);
  }
  EXPECT_EQ(tree.parent_of("a"), "b");
  EXPECT_EQ(tree.parent_of("b"), std::nullopt);
}

TEST(FolderCommands, TwoCrossingMovesAtOnceLeaveNoCycle) {
  Tree tree;
  for (int round = 0; round < 30; ++round) {
    const std::string a = fmt::format("a{}", round), b = fmt::format("b{}", round);
    tree.folder(a);
    tree.folder(b);
    // Both moves are dispatched before either is awaited, so in each of the 30 rounds they may run
    // at the same time; exactly one may succeed, and the two categories may never both have a
    // parent.
    auto first = tree.t.dispatch("move_folder", {{"id", a}, {"parent", b}});
    auto second = tree.t.dispatch("move_folder", {{"id", b}, {"parent", a}});
    auto one = first->wait(), two = second->wait();
    ASSERT_TRUE(one && two);
    EXPECT_EQ((one->kind == Kind::Json) + (two->kind == Kind::Json), 1) << round;
    EXPECT_FALSE(tree.parent_of(a) && tree.parent_of(b)) << "a cycle in round " << round;
  }
}

TEST(FolderCommands, ATakeSavedIntoTheBranchDuringADeleteGoesWithItsFile) {
  Tree tree;
  tree.folder("top");
  tree.folder("sub", "top");
  tree.take("early", "sub", "early.wav");
  {
    // A dictation storing its take into the branch holds the write lock while the delete comes.
    HeldWrite dictation(tree.db());
    // The file is written and the take inserted by the other transaction before the delete is
    // dispatched, so the delete has to wait for the commit and then remove the late take and its
    // file along with the early one.
    std::ofstream(tree.dir() / "late.wav") << "RIFF";
    dictation.exec(
        "INSERT INTO takes (id, transcript, output, folder_id, audio_file, created_at) VALUES "
        "('late', 'x', 'x', 'sub', 'late.wav', '2026-01-01T00:00:00+00:00')");
    auto deleting = tree.t.dispatch("delete_folder", {{"id", "top"}, {"recursive", true}});
    std::this_thread::sleep_for(200ms);
    dictation.commit();
    auto reply = deleting->wait();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Kind::Json) << reply->text;
  }
  EXPECT_EQ(tree.take_ids(), Strings{});
  EXPECT_EQ(tree.files(), Strings{}) << "a recording outlived its take";
}

// A missing required key and a wrongly typed parent are reported with the argument and command
// named, and no category is added.
TEST(FolderCommands, WrongArgumentsAreRefusedBeforeAnyWork) {
  Tree tree;
  tree.folder("a");
  EXPECT_EQ(tree.failure("delete_folder", {{"id", "a"}}),
            "invalid args `recursive` for command `delete_folder`: command delete_folder missing "
            "required key recursive");
  EXPECT_EQ(tree.failure("create_folder", {{"parent", 3}, {"name", "x"}}),
            "invalid args `parent` for command `create_folder`: invalid type: integer `3`, "
            "expected a string or null");
  EXPECT_EQ(tree.folder_ids(), Strings{"a"});
}

}  // namespace
