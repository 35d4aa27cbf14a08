// The steps that end opening the database, after the migrations: make sure the built-in
// service's provider exists with its current address and that the settings name a usable
// default provider; count the words of takes stored before usage rows existed, once; and set
// the UI-language flag from the stored settings. All run at every start, before anything else
// uses the pool.
#pragma once

#include <string>
#include <vector>

#include "db/pool.hpp"
#include "error/error.hpp"

namespace db::seed {

// The provider presets as the seed needs them. The preset table belongs to the layer above
// storage (it carries translated texts and reads the environment), so start-up hands these
// over.
struct Presets {
  std::vector<std::string> ids;  // every preset id; rows of any other preset are removed
  std::string builtin_id;        // the built-in service's preset
  std::string builtin_base_url;  // its current address, which the built-in row is kept on
};

// Removes rows of presets that no longer exist, creates or corrects the built-in service's
// row (keeping its id, name, key and model), and points the default provider at it when the
// default names no row. Changes nothing when everything is already in place.
Result<void> providers(const DbPool& pool, const Presets& presets);

// Once per database (the settings key "usage_backfilled" marks it): recounts the words of
// every take and writes a usage row for each successful one, all in one transaction.
Result<void> backfill_usage(const DbPool& pool);

// Sets the UI-language flag from the stored settings' language.
Result<void> apply_language(const DbPool& pool);

}  // namespace db::seed
