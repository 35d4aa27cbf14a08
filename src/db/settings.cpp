/*
 * Turns AppSettings into JSON and back through one table of sixteen key names, each tied to a
 * member pointer whose type picks the reader and writer. The whole document is stored as compact
 * text in one row of the settings table. Writing walks the table in order to build an object.
 * Reading accepts an object matched by name, with repeats refused, or an array matched by
 * position. load_checked reads that row on a pooled connection and falls back to the defaults when
 * the row is absent or unreadable, logging each distinct unreadable text once per database file.
 */
#include "db/settings.hpp"

#include <array>
#include <bitset>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "db/query.hpp"
#include "util/json_strict.hpp"
#include "util/logger.hpp"

namespace db {
namespace {

using util::json::Json;

// The index of each name equals its Retention value, so read_retention can cast the index and
// retention_name can index back. Reordering either side breaks that round trip.
constexpr std::array<std::string_view, 4> kRetentionNames = {"off", "week", "month", "forever"};

// One key of the document and the member it fills; the member's type picks the JSON kind.
using Member = std::variant<std::string AppSettings::*, std::optional<std::string> AppSettings::*,
                            bool AppSettings::*, Retention AppSettings::*>;

struct Key {
  std::string_view name;
  Member member;
};

// The order in which the keys are written and in which the array form lists its values.
const std::array<Key, 16> kKeys = {{
    {"theme", &AppSettings::theme},
    {"language", &AppSettings::language},
    {"inputDevice", &AppSettings::input_device},
    {"activation", &AppSettings::activation},
    {"mainShortcut", &AppSettings::main_shortcut},
    {"cancelShortcut", &AppSettings::cancel_shortcut},
    {"currentFolderId", &AppSettings::current_folder_id},
    {"defaultTranscriptionProviderId", &AppSettings::default_transcription_provider_id},
    {"showOverlay", &AppSettings::show_overlay},
    {"historyRetention", &AppSettings::history_retention},
    {"recordingRetention", &AppSettings::recording_retention},
    {"autoUpdate", &AppSettings::auto_update},
    {"polish", &AppSettings::polish},
    {"layout", &AppSettings::layout},
    {"tourDone", &AppSettings::tour_done},
    {"showShortcutHelp", &AppSettings::show_shortcut_help},
}};

AppError wrong_kind(const Json& found, std::string_view expected) {
  return AppError::json(util::json::invalid_type(found, expected));
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(wrong_kind(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_text_or_null(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected(wrong_kind(v, "a string or null"));
  return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(wrong_kind(v, "a boolean"));
  return v.get<bool>();
}

Result<Retention> read_retention(const Json& v) {
  if (!v.is_string()) return std::unexpected(wrong_kind(v, "a retention"));
  const auto& name = v.get_ref<const std::string&>();
  // Matching is exact and case-sensitive: "week" gives Retention(1), which is Week, while "Week"
  // falls through to the unknown-variant error.
  for (std::size_t i = 0; i < kRetentionNames.size(); ++i)
    if (name == kRetentionNames[i]) return static_cast<Retention>(i);
  return std::unexpected(AppError::json(fmt::format(
      "unknown variant `{}`, expected one of `off`, `week`, `month`, `forever`", name)));
}

// On failure the target is left untouched and the error is moved out unchanged.
template <class T>
Result<void> assign(T& target, Result<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// The final else covers Retention only because the variant has exactly four member types, so a
// fifth type needs its own branch here and in write_key.
Result<void> read_key(AppSettings& out, const Key& key, const Json& v) {
  return std::visit(
      [&](auto member) -> Result<void> {
        auto& target = out.*member;
        using T = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string>)
          return assign(target, read_text(v));
        else if constexpr (std::is_same_v<T, std::optional<std::string>>)
          return assign(target, read_text_or_null(v));
        else if constexpr (std::is_same_v<T, bool>)
          return assign(target, read_bool(v));
        else
          return assign(target, read_retention(v));
      },
      key.member);
}

Json write_key(const AppSettings& in, const Key& key) {
  return std::visit(
      [&](auto member) -> Json {
        const auto& value = in.*member;
        using T = std::remove_cvref_t<decltype(value)>;
        // An absent optional becomes JSON null, as to_value promises.
        if constexpr (std::is_same_v<T, std::optional<std::string>>)
          return value ? Json(*value) : Json(nullptr);
        else if constexpr (std::is_same_v<T, Retention>)
          return Json(std::string(retention_name(value)));
        else
          return Json(value);
      },
      key.member);
}

Result<AppSettings> read_object(const Json& object) {
  AppSettings out;
  // One bit per table entry, so a key repeated in the text fails with "duplicate field" even when
  // both values are valid. Names not in the table never match and are skipped silently.
  std::bitset<kKeys.size()> seen;
  for (const auto& [name, value] : object.items()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i].name != name) continue;
      if (seen.test(i))
        return std::unexpected(AppError::json(fmt::format("duplicate field `{}`", name)));
      seen.set(i);
      // The first value of the wrong kind fails the whole read; later keys are not examined.
      if (auto r = read_key(out, kKeys[i], value); !r) return std::unexpected(r.error());
      break;
    }
  }
  return out;
}

Result<AppSettings> read_array(const Json& array) {
  AppSettings out;
  // Positions are read up to the shorter of the two lengths. A 3-element array fills theme,
  // language and inputDevice and leaves the rest at their defaults. A 17-element array reads its
  // first sixteen values and then fails the length check below.
  for (std::size_t i = 0; i < array.size() && i < kKeys.size(); ++i)
    if (auto r = read_key(out, kKeys[i], array[i]); !r) return std::unexpected(r.error());
  if (array.size() > kKeys.size())
    return std::unexpected(AppError::json(
        fmt::format("invalid length {}, expected struct AppSettings with {} elements", array.size(),
                    kKeys.size())));
  return out;
}

constexpr char kLoadSql[] = "SELECT value FROM settings WHERE key = ?1";
constexpr char kSaveSql[] =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr char kDocumentKey[] = "app";

}  // namespace

std::string_view retention_name(Retention retention) {
  const auto index = static_cast<std::size_t>(retention);
  // An out-of-range enum value gives an empty name instead of reading past the array.
  return index < kRetentionNames.size() ? kRetentionNames[index] : std::string_view();
}

Json AppSettings::to_value() const {
  Json out = Json::object();
  for (const auto& key : kKeys) out[std::string(key.name)] = write_key(*this, key);
  return out;
}

std::string AppSettings::to_json() const {
  return util::json::to_text(to_value());
}

Result<AppSettings> AppSettings::from_value(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  // Any other kind, such as a string or a number, fails with the struct as the expected kind.
  return std::unexpected(wrong_kind(value, "struct AppSettings"));
}

Result<AppSettings> AppSettings::from_text(std::string_view text) {
  auto value = util::json::parse_strict(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_value(*value);
}

namespace settings {
namespace {

// Per database file, the unreadable text last warned about.
class UnreadableSeen {
 public:
  // True when `text` is not the one last warned about for `file`; it is from now on.
  bool note(const std::filesystem::path& file, const std::string& text) {
    std::lock_guard lock(mutex_);
    // try_emplace adds an entry only when the file has none. For texts A, A, B, A on one file,
    // note returns true, false, true, true.
    auto [at, added] = warned_.try_emplace(file, text);
    if (added) return true;
    if (at->second == text) return false;
    at->second = text;
    return true;
  }
  // The document reads again: a later unreadable one is news, even the same text.
  void forget(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    warned_.erase(file);
  }

 private:
  std::mutex mutex_;  // guards warned_
  std::map<std::filesystem::path, std::string> warned_;
};

UnreadableSeen& unreadable_seen() {
  static UnreadableSeen seen;
  return seen;
}

}  // namespace

Result<Loaded> load_checked(const DbPool& pool) {
  auto text = query_one(
      pool, kLoadSql, [](const Statement& row) { return row.text("value"); }, kDocumentKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) {
    // With no stored row the entry is cleared, so a later unreadable text warns again even if it
    // repeats an earlier one.
    unreadable_seen().forget(pool.file());
    return Loaded{AppSettings{}, true};
  }

  // from_text also rejects anything after the document except white space.
  auto read = AppSettings::from_text(**text);
  if (!read) {
    // The stored text stays until the next save replaces it, and every dictation, sweep and
    // update pass loads it meanwhile: the warning is for when it is found.
    if (unreadable_seen().note(pool.file(), **text))
      logging::get("quillowind_lib::db::settings")
          ->warn("the stored settings could not be read; using the defaults: {}",
                 read.error().text());
    // The defaults come back with parsed false. Callers such as seed::providers then leave the
    // stored text alone instead of saving defaults over it.
    return Loaded{AppSettings{}, false};
  }
  // A readable document clears the entry, so a later corruption, even to the same text as before,
  // is logged again.
  unreadable_seen().forget(pool.file());
  return Loaded{std::move(*read), true};
}

Result<AppSettings> load(const DbPool& pool) {
  auto loaded = load_checked(pool);
  // Only database failures propagate; an unreadable document reaches the caller as the defaults,
  // with no sign.
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->settings);
}

Result<void> save(const DbPool& pool, const AppSettings& settings) {
  // The whole document is written as one value on a connection leased for this statement alone.
  return execute(pool, kSaveSql, kDocumentKey, settings.to_json());
}

}  // namespace settings
}  // namespace db
