// Categories (table `folders`) as records with their one-level child counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace db {

struct Folder {
  std::string id;
  std::optional<std::string> parent_id;  // nullopt at the top level
  std::string name;
  std::int64_t position = 0;
  std::int64_t folder_count = 0;  // direct sub-categories only
  std::int64_t take_count = 0;    // takes filed directly in this one only
  std::string created_at;
  std::string updated_at;

  // id, parentId, name, position, folderCount, takeCount, createdAt, updatedAt, in that order.
  util::json::Json to_value() const;

  bool operator==(const Folder&) const = default;
};

namespace folders {

// Every query that answers Folder records starts with this and adds its own condition and
// order; the counts are computed in the same statement so a record agrees with itself.
inline constexpr std::string_view kSelect =
    "SELECT f.*, (SELECT COUNT(*) FROM folders c WHERE c.parent_id = f.id) AS folder_count, "
    "(SELECT COUNT(*) FROM takes t WHERE t.folder_id = f.id) AS take_count FROM folders f";

// The current row of a kSelect query, read by column name.
Result<Folder> from_row(const Statement& row);

// NotFound naming "that category" / "这个分类" when no category has the id.
Result<Folder> get(const DbPool& pool, std::string_view id);

// The longest chain of categories, counted from a parent up to the top level with the parent
// itself, that may receive a category, by a move or by a creation. Keeping creations inside the
// same limit as moves keeps chains short enough for a recursive delete.
inline constexpr int kMaxParentChain = 63;

// The direct children of `parent` (none: the top level), by position, then name.
Result<std::vector<Folder>> children(const DbPool& pool, const std::optional<std::string>& parent);
// Every category, by position, then name.
Result<std::vector<Folder>> all(const DbPool& pool);
// The chain from the top-most ancestor reached down to `id`: at most 64 categories, the lowest
// ones. Never fails: a failed lookup ends the walk, and the part read so far is the answer.
std::vector<Folder> path(const DbPool& pool, const std::optional<std::string>& id);

// A new category at the end of its siblings, named `name` as given. A parent under a chain
// longer than kMaxParentChain is refused; one that does not exist fails on the foreign key.
Result<Folder> create(const DbPool& pool, const std::optional<std::string>& parent,
                      std::string_view name);
// NotFound ("that category") for an unknown id.
Result<Folder> rename(const DbPool& pool, std::string_view id, std::string_view name);
// Files the category under `parent` (none: the top level), keeping its position number. A move
// under itself, under one of its descendants or under a chain longer than kMaxParentChain is
// refused ("cannot be moved inside itself"), and so is one that would carry the branch's deepest
// category below the 64 levels a creation allows ("cannot be nested more than 64 deep"); either
// way nothing changes. The check and the change are one write transaction, so two
// moves that cross each other cannot build a cycle.
Result<Folder> move_to(const DbPool& pool, std::string_view id,
                       const std::optional<std::string>& parent);
// Deletes the category with its sub-categories and their takes, at every depth, and answers the
// recording file names the removed takes held, for the caller to delete once the rows are gone.
// A category with anything directly in it is refused unless `recursive`. The names are
// collected and the rows deleted in one write transaction: a take saved into the subtree
// meanwhile is either among them or lands after the deletion (and fails on its category).
Result<std::vector<std::string>> remove(const DbPool& pool, std::string_view id, bool recursive);

}  // namespace folders
}  // namespace db
