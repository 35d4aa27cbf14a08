#include "db/folders.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "lang/lang.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db {
namespace {

std::string pick(std::string_view english, std::string_view chinese) {
  return std::string(lang::ui_is_chinese() ? chinese : english);
}

AppError too_deep() {
  return AppError::message(
      pick("Categories cannot be nested more than 64 deep.", "分类最多只能嵌套 64 层"));
}

AppError cannot_move_inside() {
  return AppError::message(
      pick("A category cannot be moved inside itself.", "不能把分类移到它自己里面"));
}

// How far the recursive collection of a subtree goes. Far beyond any depth the commands build
// (moves of whole branches can stack chains past the move limit), yet a cycle left in the table
// by an older version or a hand edit still ends.
constexpr int kSubtreeDepthCap = 1024;

Result<Folder> get_on(Connection& connection, std::string_view id) {
  auto found = query_one(connection, fmt::format("{} WHERE f.id = ?1", folders::kSelect),
                         folders::from_row, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(AppError::not_found(pick("that category", "这个分类")));
  return std::move(**found);
}

Result<std::optional<std::string>> read_parent(const Statement& row) {
  return row.text_or_null("parent_id");
}

// Walks from `start` up to the top level, at most kMaxParentChain + 1 steps: the number of
// categories on the way (`start` included, none for the top level) when the top is reached
// without meeting `self`, so that `self` may be filed under `start`. A chain of more than
// kMaxParentChain categories, or one that runs into a cycle, never reaches the top here.
Result<std::optional<int>> chain_above(Connection& connection, std::optional<std::string> start,
                                       std::string_view self) {
  std::optional<std::string> current = std::move(start);
  for (int pass = 0; pass <= folders::kMaxParentChain; ++pass) {
    if (!current) return pass;
    if (*current == self) return std::nullopt;
    auto parent =
        query_one(connection, "SELECT parent_id FROM folders WHERE id = ?1", read_parent, *current);
    if (!parent) return std::unexpected(parent.error());
    current = *parent ? std::move(**parent) : std::nullopt;
  }
  return std::nullopt;
}

Result<bool> may_file_under(Connection& connection, std::optional<std::string> start,
                            std::string_view self) {
  auto chain = chain_above(connection, std::move(start), self);
  if (!chain) return std::unexpected(chain.error());
  return chain->has_value();
}

// The levels of the branch that `id` heads, itself included, counted no further than `cap`.
Result<int> branch_levels(Connection& connection, std::string_view id, int cap) {
  // UNION, and the cap, end a cycle that an older version or a hand edit left in the table.
  auto levels = query_one(
      connection,
      "WITH RECURSIVE branch(id, depth) AS (SELECT ?1, 1 UNION "
      "SELECT f.id, branch.depth + 1 FROM folders f JOIN branch ON f.parent_id = branch.id "
      "WHERE branch.depth < ?2) SELECT MAX(depth) AS levels FROM branch",
      [](const Statement& row) { return row.integer("levels"); }, id, cap);
  if (!levels) return std::unexpected(levels.error());
  return static_cast<int>(levels->value_or(1));
}

}  // namespace

util::json::Json Folder::to_value() const {
  util::json::Json v = util::json::Json::object();
  v["id"] = id;
  v["parentId"] = parent_id ? util::json::Json(*parent_id) : util::json::Json(nullptr);
  v["name"] = name;
  v["position"] = position;
  v["folderCount"] = folder_count;
  v["takeCount"] = take_count;
  v["createdAt"] = created_at;
  v["updatedAt"] = updated_at;
  return v;
}

namespace folders {

Result<Folder> from_row(const Statement& row) {
  Folder f;
  RowReader columns(row);
  columns.get("id", f.id)
      .get("parent_id", f.parent_id)
      .get("name", f.name)
      .get("position", f.position)
      .get("folder_count", f.folder_count)
      .get("take_count", f.take_count)
      .get("created_at", f.created_at)
      .get("updated_at", f.updated_at);
  return columns.finish(std::move(f));
}

Result<Folder> get(const DbPool& pool, std::string_view id) {
  return with_connection(pool, [&](Connection& c) { return get_on(c, id); });
}

Result<std::vector<Folder>> children(const DbPool& pool, const std::optional<std::string>& parent) {
  return query_all(pool,
                   fmt::format("{} WHERE f.parent_id IS ?1 ORDER BY f.position, f.name", kSelect),
                   from_row, parent);
}

Result<std::vector<Folder>> all(const DbPool& pool) {
  return query_all(pool, fmt::format("{} ORDER BY f.position, f.name", kSelect), from_row);
}

std::vector<Folder> path(const DbPool& pool, const std::optional<std::string>& id) {
  std::vector<Folder> chain;
  std::optional<std::string> current = id;
  for (int pass = 0; pass <= kMaxParentChain && current; ++pass) {
    auto folder = get(pool, *current);
    if (!folder) break;
    current = folder->parent_id;
    chain.push_back(std::move(*folder));
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

Result<Folder> create(const DbPool& pool, const std::optional<std::string>& parent,
                      std::string_view name) {
  const std::string id = util::uuid_v4();
  return with_connection(pool, [&](Connection& c) -> Result<Folder> {
    // One transaction for the depth check, the position and the insert: a move that deepens
    // the parent's chain meanwhile waits, and two creations never share a position.
    auto transaction = Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error());
    auto allowed = may_file_under(c, parent, id);
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return std::unexpected(too_deep());
    auto position = query_one(
        c, "SELECT COALESCE(MAX(position), -1) + 1 AS n FROM folders WHERE parent_id IS ?1",
        [](const Statement& row) { return row.integer("n"); }, parent);
    if (!position) return std::unexpected(position.error());
    const std::string now = util::time::now_stored();
    if (auto inserted = execute(c,
                                "INSERT INTO folders (id, parent_id, name, position, created_at, "
                                "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                                id, parent, name, position->value_or(0), now);
        !inserted)
      return std::unexpected(inserted.error());
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(committed.error());
    return get_on(c, id);
  });
}

Result<Folder> rename(const DbPool& pool, std::string_view id, std::string_view name) {
  return with_connection(pool, [&](Connection& c) -> Result<Folder> {
    if (auto renamed = execute(c, "UPDATE folders SET name = ?2, updated_at = ?3 WHERE id = ?1", id,
                               name, util::time::now_stored());
        !renamed)
      return std::unexpected(renamed.error());
    return get_on(c, id);
  });
}

Result<Folder> move_to(const DbPool& pool, std::string_view id,
                       const std::optional<std::string>& parent) {
  return with_connection(pool, [&](Connection& c) -> Result<Folder> {
    // The walk must see the tree as the update leaves it: a move that crosses this one either
    // committed before the walk, or waits until this commit and then sees this move.
    auto transaction = Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error());
    auto above = chain_above(c, parent, id);
    if (!above) return std::unexpected(above.error());
    if (!*above) return std::unexpected(cannot_move_inside());
    // The branch comes along: its deepest category must still be within what a creation
    // allows, or moves of whole branches stack chains that a recursive delete cannot cascade.
    const int room = folders::kMaxParentChain + 1 - **above;
    auto levels = branch_levels(c, id, room + 1);
    if (!levels) return std::unexpected(levels.error());
    if (*levels > room) return std::unexpected(too_deep());
    if (auto moved = execute(c, "UPDATE folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1",
                             id, parent, util::time::now_stored());
        !moved)
      return std::unexpected(moved.error());
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(committed.error());
    return get_on(c, id);
  });
}

Result<std::vector<std::string>> remove(const DbPool& pool, std::string_view id, bool recursive) {
  return with_connection(pool, [&](Connection& c) -> Result<std::vector<std::string>> {
    auto transaction = Transaction::begin(c);
    if (!transaction) return std::unexpected(transaction.error());
    auto folder = get_on(c, id);
    if (!folder) return std::unexpected(folder.error());
    if (!recursive && (folder->folder_count > 0 || folder->take_count > 0))
      return std::unexpected(AppError::message(
          pick("That category is not empty. Confirm deleting it and everything inside.",
               "该分类不为空，确认后将删除分类及其中所有内容")));
    // UNION drops a category met twice at the same depth, and the depth cap ends a cycle.
    auto files = query_all(
        c,
        "WITH RECURSIVE tree(id, depth) AS (SELECT ?1, 0 UNION "
        "SELECT f.id, tree.depth + 1 FROM folders f JOIN tree ON f.parent_id = tree.id "
        "WHERE tree.depth < ?2) "
        "SELECT t.audio_file FROM takes t "
        "WHERE t.folder_id IN (SELECT id FROM tree) AND t.audio_file IS NOT NULL",
        [](const Statement& row) { return row.text("audio_file"); }, id, kSubtreeDepthCap);
    if (!files) return std::unexpected(files.error());
    if (auto deleted = execute(c, "DELETE FROM folders WHERE id = ?1", id); !deleted)
      return std::unexpected(deleted.error());
    if (auto committed = transaction->commit(); !committed)
      return std::unexpected(committed.error());
    return std::move(*files);
  });
}

}  // namespace folders
}  // namespace db
