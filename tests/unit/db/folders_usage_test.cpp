/*
 * Tests the folder and usage stores on a migrated test database. It covers the JSON shape of
 * Folder and UsageEntry, and checks that folders::get counts only direct children and reports a
 * missing folder in the UI language. It also covers db::usage::insert, which keeps duplicate rows,
 * normalizes times and refuses text that is not a time. StoreTest seeds folders with raw SQL and
 * reads usage rows back through db::usage::from_row in a fixed order.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/folders.hpp"
#include "db/query.hpp"
#include "db/takes.hpp"
#include "db/usage.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/scratch.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;

class StoreTest : public fakes::MigratedDbTest {
 protected:
  // An absent parent becomes SQL NULL, otherwise a quoted id. The name is "Folder <id>", with
  // position 3 and fixed times that later tests expect back.
  void add_folder(std::string_view id, std::optional<std::string_view> parent) {
    exec(
        fmt::format("INSERT INTO folders (id, parent_id, name, position, created_at, updated_at) "
                    "VALUES ('{}', {}, 'Folder {}', 3, '2026-01-02T03:04:05.000+00:00', "
                    "'2026-01-03T03:04:05.000+00:00')",
                    id, parent ? fmt::format("'{}'", *parent) : "NULL", id));
  }

  std::vector<db::UsageEntry> usage_rows() {
    // Ordering by words after created_at keeps rows with equal times in a stable order.
    auto rows = db::query_all(
        pool(), "SELECT created_at, words, duration_ms FROM usage ORDER BY created_at, words",
        db::usage::from_row);
    // gtest streams the message only on failure, so error() is read only when there is no value;
    // the empty fallback then makes the comparison fail rather than crash.
    EXPECT_TRUE(rows.has_value()) << rows.error().display();
    return rows.value_or(std::vector<db::UsageEntry>{});
  }
};

TEST(FolderJson, KeysInOrderWithNullParentAtTheTop) {
  db::Folder folder{
      .id = "f1",
      .parent_id = std::nullopt,
      .name = "Work \"notes\"",
      .position = 2,
      .folder_count = 1,
      .take_count = 7,
      .created_at = "2026-01-02T03:04:05.000+00:00",
      .updated_at = "2026-01-03T03:04:05.000+00:00",
  };
  // The exact text pins key order, a null parentId and the escaped quotes in the name.
  EXPECT_EQ(util::json::to_text(folder.to_value()),
            R"({"id":"f1","parentId":null,"name":"Work \"notes\"","position":2,)"
            R"("folderCount":1,"takeCount":7,"createdAt":"2026-01-02T03:04:05.000+00:00",)"
            R"("updatedAt":"2026-01-03T03:04:05.000+00:00"})");
  folder.parent_id = "root";
  EXPECT_EQ(folder.to_value()["parentId"], "root");
}

TEST(UsageJson, KeysInOrderWithoutTheId) {
  db::UsageEntry entry{
      .created_at = "2026-01-02T03:04:05.000+00:00", .words = 12, .duration_ms = 3400};
  // The serialized entry carries no id key.
  EXPECT_EQ(util::json::to_text(entry.to_value()),
            R"({"createdAt":"2026-01-02T03:04:05.000+00:00","words":12,"durationMs":3400})");
}

TEST_F(StoreTest, NewTopLevelCategoryReadsEmpty) {
  add_folder("top", std::nullopt);
  auto folder = db::folders::get(*pool_, "top");
  ASSERT_TRUE(folder.has_value()) << folder.error().display();
  // Every seeded column round-trips, and a folder with nothing under it has both counts at zero.
  EXPECT_EQ(*folder, (db::Folder{.id = "top",
                                 .parent_id = std::nullopt,
                                 .name = "Folder top",
                                 .position = 3,
                                 .folder_count = 0,
                                 .take_count = 0,
                                 .created_at = "2026-01-02T03:04:05.000+00:00",
                                 .updated_at = "2026-01-03T03:04:05.000+00:00"}));
  EXPECT_TRUE(folder->to_value()["parentId"].is_null());
}

TEST_F(StoreTest, CountsCoverOneLevelOnly) {
  add_folder("parent", std::nullopt);
  add_folder("child", "parent");
  for (int i = 0; i < 3; ++i) {
    // All three takes go into the child, one level below the parent.
    auto take = db::takes::insert(*pool_, dir_.path(),
                                  {.folder_id = "child", .transcript = "a", .output = "a"});
    ASSERT_TRUE(take.has_value()) << take.error().display();
  }
  auto parent = db::folders::get(*pool_, "parent");
  ASSERT_TRUE(parent.has_value()) << parent.error().display();
  // The parent counts its child folder (1) but none of the grandchild takes (0).
  EXPECT_EQ(parent->folder_count, 1);
  EXPECT_EQ(parent->take_count, 0);
  auto child = db::folders::get(*pool_, "child");
  ASSERT_TRUE(child.has_value()) << child.error().display();
  EXPECT_EQ(child->parent_id, "parent");
  EXPECT_EQ(child->folder_count, 0);
  EXPECT_EQ(child->take_count, 3);
}

TEST_F(StoreTest, UnknownCategoryIsNotFoundInTheUiLanguage) {
  const std::pair<bool, std::string_view> cases[] = {{false, "that category not found"},
                                                     {true, "找不到这个分类"}};
  // The error kind stays NotFound in both languages; only the display text follows the scoped
  // language.
  for (const auto& [chinese, text] : cases) {
    fakes::ScopedUiLanguage language(chinese);
    auto folder = db::folders::get(*pool_, "nowhere");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(folder.error().display(), text);
  }
}

TEST_F(StoreTest, UsageRowsAreKeptEvenWhenAlike) {
  // Two identical inserts both stay, so usage rows have no uniqueness on their values.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(db::usage::insert(*pool_, "2026-01-02T03:04:05.123+00:00", 5, 1200).has_value());
  const db::UsageEntry row{
      .created_at = "2026-01-02T03:04:05.123+00:00", .words = 5, .duration_ms = 1200};
  EXPECT_EQ(usage_rows(), (std::vector<db::UsageEntry>{row, row}));
}

TEST_F(StoreTest, UsageTimeIsStoredInTheComparableForm) {
  ASSERT_TRUE(db::usage::insert(*pool_, "2026-01-02T11:04:05.5+08:00", 1, 10).has_value());
  ASSERT_TRUE(db::usage::insert(*pool_, "2026-01-02T03:04:06Z", 2, 20).has_value());
  // 11:04:05.5+08:00 becomes 03:04:05.500+00:00, with the fraction padded to three digits.
  // 03:04:06Z gains no fraction, and the .500 row sorts first.
  EXPECT_EQ(usage_rows(),
            (std::vector<db::UsageEntry>{
                {.created_at = "2026-01-02T03:04:05.500+00:00", .words = 1, .duration_ms = 10},
                {.created_at = "2026-01-02T03:04:06+00:00", .words = 2, .duration_ms = 20},
            }));
}

TEST_F(StoreTest, UsageTimeThatIsNotATimeIsRefused) {
  // A time that cannot be parsed fails with a Db error, and nothing is stored.
  auto stored = db::usage::insert(*pool_, "yesterday", 1, 10);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind(), AppError::Kind::Db);
  EXPECT_TRUE(usage_rows().empty());
}

}  // namespace
