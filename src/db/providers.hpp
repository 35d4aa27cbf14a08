// The providers store: the configured speech-to-text services, one row each, and the choice
// of the one a dictation uses. The built-in service's row also holds the account's session
// token in its key.
//
// Deleting a row is `remove` (the operation that other code calls "delete", which C++ keeps
// for itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "error/error.hpp"
#include "util/json.hpp"

namespace db {

struct Provider {
  std::string id;
  std::string preset;
  std::string name;
  std::string base_url;
  std::string api_key;  // a key, or for the built-in service the session token
  std::string model;
  util::json::Json options;  // null when none; a stored text that is not JSON also reads as null
  std::string created_at;
  std::string updated_at;

  bool operator==(const Provider&) const = default;

  // {"id", "preset", "name", "baseUrl", "apiKey", "model", "options", "createdAt", "updatedAt"};
  // `options` is the JSON value itself, and the key is sent as stored.
  util::json::Json to_value() const;
};

// What creating, updating and checking a provider take.
struct ProviderInput {
  std::string preset;
  std::string name;
  std::string base_url;
  std::string api_key;
  std::string model;
  util::json::Json options;  // null when absent

  bool operator==(const ProviderInput&) const = default;

  // An object with the string keys "preset", "name", "baseUrl", "apiKey", "model" and any
  // value under "options" (unknown keys are ignored), or an array of those values in that
  // order with five or six elements. The failure is AppError::Json with the bare reason
  // ("missing field `name`", "duplicate field `model`", "invalid type: ...").
  static Result<ProviderInput> from_value(const util::json::Json& value);
};

namespace providers {

// NotFound ("provider {id}" / "服务 {id}") when there is no such row.
Result<Provider> get(const DbPool& pool, std::string_view id);

// Every row, ordered by name in binary text order (upper case before lower case).
Result<std::vector<Provider>> list(const DbPool& pool);

// Stores a new row with a fresh id; the address and the model are stored without surrounding
// Unicode white space, everything else exactly as given.
Result<Provider> insert(const DbPool& pool, const ProviderInput& input);

// Replaces every field of the row but its id and creation time; NotFound when there is no
// such row, in which case nothing changes.
Result<Provider> update(const DbPool& pool, std::string_view id, const ProviderInput& input);

// Deletes the row; a missing row is not an error.
Result<void> remove(const DbPool& pool, std::string_view id);

// The provider a dictation uses: the row named by the settings' default id when it can be
// read, otherwise the only row if there is exactly one. Anything else is AppError::Provider
// asking the user to choose one.
Result<Provider> resolve_default(const DbPool& pool, const std::optional<std::string>& default_id);

// Decodes the current row of a statement that selected every column of `providers`.
Result<Provider> from_row(const Statement& row);

}  // namespace providers
}  // namespace db
