/*
 * Serves the history's stored takes. Each command reads its arguments through Args, makes one call
 * into db::takes, retention or pipeline against the app's database, and returns the result as a
 * Value, passing on the first error as it stands. The listing commands send every row through
 * list_row, so oversized texts are cut before they reach the page. Move, edit and delete announce
 * the change only after the database call has succeeded. Deleting also removes the recording files
 * that the database reports as belonging to the removed takes.
 */
#include "commands/takes.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "pipeline/retranscribe.hpp"
#include "recordings/recordings.hpp"
#include "retention/retention.hpp"
#include "util/text.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

// The page reloads its lists of takes on this; it is sent only once the change is done.
void announce_takes(App& app) {
  app.events.emit("quillowind://data-changed", "takes");
}

// A take in a list: its texts cut to kListTextChars each, marked when that left anything out.
// A take stored before transcripts were bounded may hold megabytes, and every reload of the
// history would carry them to the page, which shows only their start anyway.
Json list_row(const db::Take& take) {
  // The cut keeps whole characters, so comparing byte sizes afterwards shows whether anything was
  // left out. For example, a 30,000-character transcript becomes a shorter view of 25,000
  // characters, and the row is marked.
  const std::string_view transcript = util::text::first_chars(take.transcript, kListTextChars);
  const std::string_view output = util::text::first_chars(take.output, kListTextChars);
  // When neither text was cut, the take is converted unchanged: no copy is made and no "clipped"
  // key is added.
  if (transcript.size() == take.transcript.size() && output.size() == take.output.size())
    return take.to_value();
  // The stored take is left untouched. Both views point into `take`, not into `part`, so assigning
  // them to `part` is safe.
  db::Take part = take;
  part.transcript = std::string(transcript);
  part.output = std::string(output);
  Json row = part.to_value();
  // This tells the page the texts are partial, so it must ask get_take for the whole take.
  row["clipped"] = true;
  return row;
}

Json take_list(const std::vector<db::Take>& takes) {
  Json list = Json::array();
  for (const auto& take : takes) list.push_back(list_row(take));
  return list;
}

// Far longer than anything typed into a search box, and far inside the longest pattern SQLite's
// LIKE accepts (a longer one fails the whole statement).
constexpr std::size_t kMaxSearchChars = 1000;

Result<Value> list_takes(App& app, const Invocation& call) {
  Args args(call);
  auto folder_id = args.text_or_null("folderId");
  if (!folder_id) return std::unexpected(folder_id.error());
  auto limit = args.integer_or_null("limit");
  if (!limit) return std::unexpected(limit.error());
  // SQLite reads a negative LIMIT as no limit at all; asking for fewer than none gives none.
  if (*limit && **limit < 0) *limit = 0;
  auto search = args.text_or_null("search");
  if (!search) return std::unexpected(search.error());
  if (*search) {
    // The limit applies to the trimmed text, so surrounding whitespace does not count against it.
    // A 1,001-character search is refused and a 1,000-character one passes.
    const auto trimmed = util::text::trim_unicode(**search);
    if (util::text::first_chars(trimmed, kMaxSearchChars).size() < trimmed.size())
      return std::unexpected(args.refused(
          "search", fmt::format("a search text is at most {} characters long", kMaxSearchChars)));
  }
  // The search goes to the database untrimmed; the trimmed form was used only for the length
  // check.
  auto takes = db::takes::list(
      app.state->db,
      {.folder_id = std::move(*folder_id), .limit = *limit, .search = std::move(*search)});
  if (!takes) return std::unexpected(takes.error());
  return take_list(*takes);
}

Result<Value> takes_between(App& app, const Invocation& call) {
  Args args(call);
  auto from = args.text("from");
  if (!from) return std::unexpected(from.error());
  auto to = args.text("to");
  if (!to) return std::unexpected(to.error());
  // Both bounds are passed through as given; how they must be formatted is up to
  // db::takes::between.
  auto takes = db::takes::between(app.state->db, *from, *to);
  if (!takes) return std::unexpected(takes.error());
  return take_list(*takes);
}

Result<Value> get_take(App& app, const Invocation& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  auto take = db::takes::get(app.state->db, *id);
  if (!take) return std::unexpected(take.error());
  return take->to_value();
}

Result<Value> move_take(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto folder_id = args.text_or_null("folderId");
  if (!folder_id) return std::unexpected(folder_id.error());
  auto take = db::takes::move(app.state->db, *id, *folder_id);
  if (!take) return std::unexpected(take.error());
  // A failed move has already returned, so the page reloads only on a real change.
  announce_takes(app);
  return take->to_value();
}

Result<Value> edit_take(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto text = args.text("text");
  if (!text) return std::unexpected(text.error());
  auto take = db::takes::edit_output(app.state->db, *id, *text);
  if (!take) return std::unexpected(take.error());
  announce_takes(app);
  return take->to_value();
}

Result<Value> delete_take(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  // This holds the removed take's recording name when it has one. A take without a recording has
  // no files to delete.
  auto file = db::takes::remove(app.state->db, *id);
  if (!file) return std::unexpected(file.error());
  if (*file) recordings::delete_files(app.state->recordings_dir, {**file});
  announce_takes(app);
  return Json(nullptr);
}

Result<Value> delete_takes(App& app, const Invocation& call) {
  Args args(call);
  auto ids = args.texts("ids");
  if (!ids) return std::unexpected(ids.error());
  // The reply is the count that remove_many reports. Only the files it lists are deleted.
  auto removed = db::takes::remove_many(app.state->db, *ids);
  if (!removed) return std::unexpected(removed.error());
  recordings::delete_files(app.state->recordings_dir, removed->files);
  announce_takes(app);
  return Json(removed->count);
}

Result<Value> recording_audio(App& app, const Invocation& call) {
  Args args(call);
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto name = db::takes::recording_name(app.state->db, *id);
  if (!name) return std::unexpected(name.error());
  auto bytes = recordings::read(app.state->recordings_dir, *name);
  if (!bytes) return std::unexpected(bytes.error());
  // Sent as raw bytes rather than JSON, so the audio crosses to the page without being encoded.
  return Bytes{std::move(*bytes)};
}

Result<Value> retranscribe_take(App& app, const Invocation& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  // Unlike move, edit and delete, this command sends no takes announcement of its own.
  auto take = pipeline::retranscribe(app, *id);
  if (!take) return std::unexpected(take.error());
  return take->to_value();
}

Result<Value> retention_preview(App& app, const Invocation& call) {
  Args args(call);
  auto value = args.any("value");
  if (!value) return std::unexpected(value.error());
  // The document is parsed exactly as save_settings parses it, so whatever a preview accepts, a
  // save accepts too.
  auto settings = db::AppSettings::from_value(*value);
  // A document that does not fit is a bad argument, refused in the dispatcher's own words.
  if (!settings) return std::unexpected(args.refused("value", settings.error().text()));
  // This only counts the takes the policy would remove. It deletes nothing and stores no settings.
  auto counted = retention::preview(app.state->db, *settings);
  if (!counted) return std::unexpected(counted.error());
  return retention::to_value(*counted);
}

}  // namespace

// Every command here runs as Async because each one waits on the database or on files.
void register_takes(lib::CommandTable& t) {
  t.add("list_takes", CommandKind::Async, list_takes);
  t.add("takes_between", CommandKind::Async, takes_between);
  t.add("get_take", CommandKind::Async, get_take);
  t.add("move_take", CommandKind::Async, move_take);
  t.add("edit_take", CommandKind::Async, edit_take);
  t.add("delete_take", CommandKind::Async, delete_take);
  t.add("delete_takes", CommandKind::Async, delete_takes);
  t.add("recording_audio", CommandKind::Async, recording_audio);
  t.add("retranscribe_take", CommandKind::Async, retranscribe_take);
  t.add("retention_preview", CommandKind::Async, retention_preview);
}

}  // namespace commands
