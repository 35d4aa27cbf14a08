// Categories (table `folders`) as records with their one-level child counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace folders
}  // namespace db
