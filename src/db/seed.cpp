#include "db/seed.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/providers.hpp"
#include "db/query.hpp"
#include "db/row.hpp"
#include "db/settings.hpp"
#include "db/sqlite.hpp"
#include "lang/lang.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db::seed {
namespace {

// The same in every UI language: it is the row's name, not the preset's translated label.
constexpr char kBuiltInName[] = "Quillowind";
constexpr char kBuiltInModel[] = "qwen-audio-3.1-asr-flash";
constexpr char kBackfillMarker[] = "usage_backfilled";

struct StoredTake {
  std::string id;
  std::string output;
  std::int64_t duration_ms = 0;
  std::string created_at;
  std::string status;
};

Result<StoredTake> read_take(const Statement& row) {
  StoredTake take;
  RowReader columns(row);
  columns.get("id", take.id)
      .get("output", take.output)
      .get("duration_ms", take.duration_ms)
      .get("created_at", take.created_at)
      .get("status", take.status);
  return columns.finish(std::move(take));
}

}  // namespace

Result<void> providers(const DbPool& pool, const Presets& presets) {
  auto rows = providers::list(pool);
  if (!rows) return std::unexpected(rows.error());

  std::vector<Provider> remaining;
  for (auto& row : *rows) {
    if (std::ranges::find(presets.ids, row.preset) != presets.ids.end()) {
      remaining.push_back(std::move(row));
      continue;
    }
    if (auto removed = providers::remove(pool, row.id); !removed)
      return std::unexpected(removed.error());
  }

  const std::string& base_url = presets.builtin_base_url;
  std::string builtin_id;
  // The list is in name order, so this is the first built-in row by name; any others are left
  // alone.
  const auto builtin = std::find_if(remaining.begin(), remaining.end(), [&](const Provider& p) {
    return p.preset == presets.builtin_id;
  });
  if (builtin == remaining.end()) {
    auto inserted = providers::insert(pool, {.preset = presets.builtin_id,
                                             .name = kBuiltInName,
                                             .base_url = base_url,
                                             .api_key = "",
                                             .model = kBuiltInModel,
                                             .options = nullptr});
    if (!inserted) return std::unexpected(inserted.error());
    builtin_id = inserted->id;
    remaining.push_back(std::move(*inserted));
  } else {
    builtin_id = builtin->id;
    if (builtin->base_url != base_url) {
      // Everything but the address is kept, the key above all: it is the signed-in session.
      auto updated = providers::update(pool, builtin->id,
                                       {.preset = builtin->preset,
                                        .name = builtin->name,
                                        .base_url = base_url,
                                        .api_key = builtin->api_key,
                                        .model = builtin->model,
                                        .options = builtin->options});
      if (!updated) return std::unexpected(updated.error());
    }
  }

  auto loaded = settings::load_checked(pool);
  if (!loaded) return std::unexpected(loaded.error());
  // A stored document that could not be read stays as it is: writing the defaults over it
  // would lose every setting in it. Dictation still finds the provider while it is the only one.
  if (!loaded->parsed) return {};
  auto& settings = loaded->settings;
  const auto& current = settings.default_transcription_provider_id;
  const bool usable = current && std::any_of(remaining.begin(), remaining.end(),
                                             [&](const Provider& p) { return p.id == *current; });
  if (usable) return {};
  settings.default_transcription_provider_id = builtin_id;
  return settings::save(pool, settings);
}

Result<void> backfill_usage(const DbPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  Connection& connection = **lease;
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());

  {
    auto marker = connection.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!marker) return std::unexpected(marker.error());
    marker->bind(1, kBackfillMarker);
    auto row = marker->step();
    if (!row) return std::unexpected(row.error());
    // Already done: the transaction is dropped unwritten.
    if (*row) return {};
  }

  auto takes = query_all(
      connection, "SELECT id, output, duration_ms, created_at, status FROM takes", read_take);
  if (!takes) return std::unexpected(takes.error());

  for (const auto& take : *takes) {
    const auto words = static_cast<std::int64_t>(util::text::word_count(take.output));
    if (auto counted =
            execute(connection, "UPDATE takes SET word_count = ?2 WHERE id = ?1", take.id, words);
        !counted)
      return std::unexpected(counted.error());
    if (take.status != "ok") continue;
    if (auto added = execute(
            connection,
            "INSERT INTO usage (id, created_at, words, duration_ms) VALUES (?1, ?2, ?3, ?4)",
            util::uuid_v4(), take.created_at, words, take.duration_ms);
        !added)
      return std::unexpected(added.error());
  }

  // A plain insert: a marker that appeared meanwhile is a failure, not something to overwrite.
  if (auto marked = execute(connection, "INSERT INTO settings (key, value) VALUES (?1, ?2)",
                            kBackfillMarker, util::time::now_stored());
      !marked)
    return std::unexpected(marked.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());

  if (!takes->empty())
    logging::get("quillowind_lib::db::usage")
        ->info("usage: counted {} take(s) from before", takes->size());
  return {};
}

Result<void> apply_language(const DbPool& pool) {
  auto settings = settings::load(pool);
  if (!settings) return std::unexpected(settings.error());
  lang::apply_language_setting(settings->language);
  return {};
}

}  // namespace db::seed
