/*
 * Implements the category commands over the database's folder table. Each handler reads its
 * arguments with Args and calls the matching db::folders function. After a change it emits a
 * data-changed event naming "folders" and returns the folder as JSON. Names for create and rename
 * pass through folder_name_or_default first. delete_folder also removes the recording files that
 * db::folders::remove returns. It then clears the current-category setting, under the shared
 * settings write lock, when that category no longer exists.
 */
#include "commands/folders.hpp"

#include <mutex>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "commands/settings.hpp"
#include "db/folders.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "recordings/recordings.hpp"
#include "util/text.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

// The page listens for this event; the area tells it which of its copies to reload. This file
// sends only "folders" and "settings".
void announce(App& app, const char* area) {
  app.events.emit("quillowind://data-changed", area);
}

Json folder_list(const std::vector<db::Folder>& folders) {
  Json list = Json::array();
  for (const auto& folder : folders) list.push_back(folder.to_value());
  return list;
}

Result<Value> list_folders(App& app, const Invocation& call) {
  // Absent and null both arrive here as no parent.
  auto parent = Args(call).text_or_null("parent");
  if (!parent) return std::unexpected(parent.error());
  auto folders = db::folders::children(app.state->db, *parent);
  if (!folders) return std::unexpected(folders.error());
  return folder_list(*folders);
}

Result<Value> all_folders(App& app, const Invocation&) {
  auto folders = db::folders::all(app.state->db);
  if (!folders) return std::unexpected(folders.error());
  return folder_list(*folders);
}

Result<Value> folder_path(App& app, const Invocation& call) {
  auto id = Args(call).text_or_null("id");
  if (!id) return std::unexpected(id.error());
  // path returns no error, so its list is used as it is.
  return folder_list(db::folders::path(app.state->db, *id));
}

Result<Value> create_folder(App& app, const Invocation& call) {
  Args args(call);
  auto parent = args.text_or_null("parent");
  if (!parent) return std::unexpected(parent.error());
  auto name = args.text("name");
  if (!name) return std::unexpected(name.error());
  // A blank name such as "   " is stored as the default name instead of being refused.
  auto folder = db::folders::create(app.state->db, *parent, folder_name_or_default(*name));
  if (!folder) return std::unexpected(folder.error());
  announce(app, "folders");
  return folder->to_value();
}

Result<Value> rename_folder(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto name = args.text("name");
  if (!name) return std::unexpected(name.error());
  // Blank names become the default here as they do at creation.
  auto folder = db::folders::rename(app.state->db, *id, folder_name_or_default(*name));
  if (!folder) return std::unexpected(folder.error());
  announce(app, "folders");
  return folder->to_value();
}

Result<Value> move_folder(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto parent = args.text_or_null("parent");
  if (!parent) return std::unexpected(parent.error());
  // A null or absent parent is passed on as no parent.
  auto folder = db::folders::move_to(app.state->db, *id, *parent);
  if (!folder) return std::unexpected(folder.error());
  announce(app, "folders");
  return folder->to_value();
}

// New takes go to the current category; once it is gone (deleted itself, or inside the deleted
// branch), the setting must not keep naming it.
Result<void> forget_missing_current_folder(App& app) {
  // Held from the load to the store, so a settings save in between is not overwritten.
  std::lock_guard lock(settings_write_lock());
  auto settings = db::settings::load(app.state->db);
  if (!settings) return std::unexpected(settings.error());
  // With no current category there is nothing to save, and no event is sent.
  if (!settings->current_folder_id) return {};
  // Only the lookup's presence is tested: when it finds no folder, the setting is cleared.
  if (db::folders::get(app.state->db, *settings->current_folder_id)) return {};
  settings->current_folder_id.reset();
  if (auto saved = db::settings::save(app.state->db, *settings); !saved)
    return std::unexpected(saved.error());
  // Announced only after the document has been written.
  announce(app, "settings");
  return {};
}

Result<Value> delete_folder(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto recursive = args.boolean("recursive");
  if (!recursive) return std::unexpected(recursive.error());
  // The files are deleted only after the database removal succeeds, so a failed removal leaves
  // them on disk.
  auto files = db::folders::remove(app.state->db, *id, *recursive);
  if (!files) return std::unexpected(files.error());
  recordings::delete_files(app.state->recordings_dir, *files);
  announce(app, "folders");
  // The folder and its files are already gone when this fails, so an error reply here does not
  // mean the deletion was undone.
  if (auto cleared = forget_missing_current_folder(app); !cleared)
    return std::unexpected(cleared.error());
  return Json(nullptr);
}

}  // namespace

std::string folder_name_or_default(std::string_view name) {
  // Trims Unicode white space at both ends: "  Work " becomes "Work", and "   " becomes empty and
  // falls through to the default.
  const std::string_view trimmed = util::text::trim_unicode(name);
  if (!trimmed.empty()) return std::string(trimmed);
  // The language is checked on every call, so the default name follows the UI language at the
  // moment the folder is created.
  return lang::ui_is_chinese() ? "新分类" : "New category";
}

void register_folders(lib::CommandTable& t) {
  t.add("list_folders", CommandKind::Async, list_folders);
  t.add("all_folders", CommandKind::Async, all_folders);
  t.add("folder_path", CommandKind::Async, folder_path);
  t.add("create_folder", CommandKind::Async, create_folder);
  t.add("rename_folder", CommandKind::Async, rename_folder);
  t.add("move_folder", CommandKind::Async, move_folder);
  t.add("delete_folder", CommandKind::Async, delete_folder);
}

}  // namespace commands
