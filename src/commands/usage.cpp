/*
 * Serves the usage statistics from the database. It offers the months that have usage, the rows
 * from a given start onward, take statistics measured against today, and clearing all usage. Each
 * command makes one db::usage call and returns its value, passing any error on as it stands. Only
 * clear_usage changes data, and it announces the change.
 */
#include "commands/usage.hpp"

#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"
#include "db/usage.hpp"
#include "util/time.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

Result<Value> usage_months(App& app, const Invocation&) {
  auto months = db::usage::months(app.state->db);
  if (!months) return std::unexpected(months.error());
  return Json(*months);
}

Result<Value> usage_since(App& app, const Invocation& call) {
  auto from = Args(call).text("from");
  if (!from) return std::unexpected(from.error());
  // The start is passed through unchecked; its format is up to db::usage::since.
  auto rows = db::usage::since(app.state->db, *from);
  if (!rows) return std::unexpected(rows.error());
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(row.to_value());
  return list;
}

Result<Value> take_stats(App& app, const Invocation&) {
  // The stored form begins with the UTC date, which is what "today" means for stored takes.
  const std::string today = util::time::now_stored().substr(0, 10);
  auto stats = db::usage::take_stats(app.state->db, today);
  if (!stats) return std::unexpected(stats.error());
  return stats->to_value();
}

Result<Value> clear_usage(App& app, const Invocation&) {
  if (auto cleared = db::usage::clear(app.state->db); !cleared)
    return std::unexpected(cleared.error());
  // The page is told "history", not "usage", and only after clearing has succeeded.
  app.events.emit("quillowind://data-changed", "history");
  return Json(nullptr);
}

}  // namespace

void register_usage(lib::CommandTable& t) {
  t.add("usage_months", CommandKind::Async, usage_months);
  t.add("usage_since", CommandKind::Async, usage_since);
  t.add("take_stats", CommandKind::Async, take_stats);
  t.add("clear_usage", CommandKind::Async, clear_usage);
}

}  // namespace commands
