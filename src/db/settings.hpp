// The settings document: every user setting in one JSON object, stored whole under the key
// "app" of the settings table, and the strict reader that turns outside JSON back into it.
// Nothing caches it: readers load it when they need it and writers replace it whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace db {

// How long takes or recording files are kept. Ordered shortest first, so the shorter of two
// is their minimum.
enum class Retention { Off = 0, Week = 1, Month = 2, Forever = 3 };

// "off", "week", "month", "forever": the JSON form.
std::string_view retention_name(Retention retention);

// Members in the document's key order; a default-constructed document is the defaults. The
// back end checks only the JSON kinds: any text is accepted for the free-text keys.
struct AppSettings {
  std::string theme = "system";
  std::string language = "system";
  std::optional<std::string> input_device;  // null: the system's default microphone
  std::string activation = "toggle";
  std::string main_shortcut = "Control+Alt+Space";
  std::optional<std::string> cancel_shortcut = "Escape";  // null: no cancel shortcut
  std::optional<std::string> current_folder_id;
  std::optional<std::string> default_transcription_provider_id;
  bool show_overlay = true;
  Retention history_retention = Retention::Forever;
  Retention recording_retention = Retention::Month;
  bool auto_update = true;
  bool polish = true;
  bool layout = true;
  bool tour_done = false;
  bool show_shortcut_help = true;

  bool operator==(const AppSettings&) const = default;

  // An ordered object with all sixteen keys; an absent optional is written as null.
  util::json::Json to_value() const;
  // The compact text of to_value.
  std::string to_json() const;

  // The strict reader. An object: a missing key keeps its default, an unknown key is ignored,
  // a repeated key or a value of the wrong kind fails. An array: the values in key order, a
  // shorter one leaving the rest at their defaults. Failures are AppError::json with the bare
  // reason, which the command layer wraps into its argument-error text.
  // A value that arrives as a command argument was parsed by the transport, so a key repeated
  // there has already been resolved by that parser; from_text sees every repetition.
  static Result<AppSettings> from_value(const util::json::Json& value);
  // The same rules over a whole JSON text, which must hold nothing after the document but
  // white space.
  static Result<AppSettings> from_text(std::string_view text);
};

namespace settings {

struct Loaded {
  AppSettings settings;
  // False when a stored document existed but could not be read, so `settings` holds the
  // defaults rather than the user's choices: a caller about to delete data must not act on
  // them.
  bool parsed;
};

// The stored document; the defaults when none is stored yet. A stored document that does not
// read yields the defaults with parsed false and a logged warning. Fails (AppError::Db) only
// when the database does.
Result<Loaded> load_checked(const DbPool& pool);
// load_checked without the flag, for callers to whom the defaults are as good as a document.
Result<AppSettings> load(const DbPool& pool);
// Replaces the stored document with this one (AppError::Db on failure).
Result<void> save(const DbPool& pool, const AppSettings& settings);

}  // namespace settings
}  // namespace db
