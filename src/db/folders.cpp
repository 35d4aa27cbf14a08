#include "db/folders.hpp"

#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "lang/lang.hpp"

namespace db {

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
  auto found = query_one(pool, fmt::format("{} WHERE f.id = ?1", kSelect), from_row, id);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(
        AppError::not_found(lang::ui_is_chinese() ? "这个分类" : "that category"));
  return std::move(**found);
}

}  // namespace folders
}  // namespace db
