/*
 * Converts speech-to-text provider records between JSON, the `providers` table and C++ structs.
 * ProviderInput::from_value accepts either a keyed object or a positional array. Options are
 * normalised by sorting their keys and are stored as text; from_row parses that text back, and
 * damaged text reads as null. insert and update write the row and then read it back through get,
 * so the caller receives the trimmed, timestamped record the table holds. resolve_default picks
 * the configured provider, or else the sole row.
 */
#include "db/providers.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "lang/lang.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace db {
namespace {

using util::json::Json;

// The required keys of a ProviderInput, in the order an array form lists them and in which a
// missing one is reported.
constexpr std::array<std::string_view, 5> kRequiredKeys = {"preset", "name", "baseUrl", "apiKey",
                                                           "model"};

// The pointers follow kRequiredKeys order, so index i names the same field in both arrays. They
// are valid only while `input` lives.
std::array<std::string*, 5> required_fields(ProviderInput& input) {
  return {&input.preset, &input.name, &input.base_url, &input.api_key, &input.model};
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string())
    return std::unexpected(AppError::json(util::json::invalid_type(value, "a string")));
  return value.get<std::string>();
}

// Object keys in ascending byte order at every depth, so the stored text of the same options
// is the same whichever order the page sent them in.
Json sort_keys(const Json& value) {
  // Arrays keep their element order; only object members are reordered, recursively, so
  // {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(sort_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  // The keys are views into `value`, which outlives this function's use of them.
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it)
    members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, member] : members) out[std::string(key)] = sort_keys(*member);
  return out;
}

std::string options_text(const Json& options) {
  return util::json::to_text(sort_keys(options));
}

// A damaged options text must not make the provider unusable, so it reads as no options.
Json parse_options(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

AppError provider_not_found(std::string_view id) {
  return AppError::not_found(
      fmt::format("{}{}", lang::ui_is_chinese() ? "服务 " : "provider ", id));
}

}  // namespace

// Every field is emitted, including the API key or session token exactly as stored.
Json Provider::to_value() const {
  Json value = Json::object();
  value["id"] = id;
  value["preset"] = preset;
  value["name"] = name;
  value["baseUrl"] = base_url;
  value["apiKey"] = api_key;
  value["model"] = model;
  value["options"] = options;
  value["createdAt"] = created_at;
  value["updatedAt"] = updated_at;
  return value;
}

Result<ProviderInput> ProviderInput::from_value(const Json& value) {
  ProviderInput input;
  const auto fields = required_fields(input);

  // A five-element array leaves options null, and a sixth element of any JSON type becomes the
  // options. Any other length, such as 4, fails with "invalid length 4".
  if (value.is_array()) {
    const std::size_t n = value.size();
    if (n < kRequiredKeys.size() || n > kRequiredKeys.size() + 1)
      return std::unexpected(AppError::json(
          fmt::format("invalid length {}, expected struct ProviderInput with 6 elements", n)));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto text = read_string(value[i]);
      if (!text) return std::unexpected(text.error());
      *fields[i] = std::move(*text);
    }
    if (n == kRequiredKeys.size() + 1) input.options = value[kRequiredKeys.size()];
    return input;
  }

  if (!value.is_object())
    return std::unexpected(AppError::json(util::json::invalid_type(value, "struct ProviderInput")));

  // A parsed object cannot normally hold a key twice, but one built by hand can; refuse it
  // rather than silently pick one of the values.
  std::array<bool, kRequiredKeys.size()> seen{};
  bool seen_options = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // Options are taken as any JSON value; unlike the required keys, they are not read as a
    // string.
    if (key == "options") {
      if (seen_options) return std::unexpected(AppError::json("duplicate field `options`"));
      seen_options = true;
      input.options = it.value();
      continue;
    }
    const auto found = std::find(kRequiredKeys.begin(), kRequiredKeys.end(), key);
    // Unknown keys are skipped silently.
    if (found == kRequiredKeys.end()) continue;
    const auto index = static_cast<std::size_t>(found - kRequiredKeys.begin());
    if (seen[index])
      return std::unexpected(AppError::json(fmt::format("duplicate field `{}`", key)));
    seen[index] = true;
    auto text = read_string(it.value());
    if (!text) return std::unexpected(text.error());
    *fields[index] = std::move(*text);
  }
  // Missing keys are reported in kRequiredKeys order, so an object lacking both "name" and "model"
  // fails on `name`.
  for (std::size_t i = 0; i < kRequiredKeys.size(); ++i)
    if (!seen[i])
      return std::unexpected(AppError::json(fmt::format("missing field `{}`", kRequiredKeys[i])));
  return input;
}

namespace providers {

Result<Provider> from_row(const Statement& row) {
  Provider provider;
  std::string options;
  RowReader columns(row);
  // The options column is read into text and parsed after the chain. finish then returns the first
  // column error, if any, instead of the provider.
  columns.get("options", options)
      .get("id", provider.id)
      .get("preset", provider.preset)
      .get("name", provider.name)
      .get("base_url", provider.base_url)
      .get("api_key", provider.api_key)
      .get("model", provider.model)
      .get("created_at", provider.created_at)
      .get("updated_at", provider.updated_at);
  provider.options = parse_options(options);
  return columns.finish(std::move(provider));
}

Result<Provider> get(const DbPool& pool, std::string_view id) {
  auto found = query_one(pool, "SELECT * FROM providers WHERE id = ?1", from_row, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(provider_not_found(id));
  return std::move(**found);
}

Result<std::vector<Provider>> list(const DbPool& pool) {
  return query_all(pool, "SELECT * FROM providers ORDER BY name", from_row);
}

Result<Provider> insert(const DbPool& pool, const ProviderInput& input) {
  // ?8 is bound once and used for both timestamps, so a new row has created_at equal to
  // updated_at.
  const std::string id = util::uuid_v4();
  const std::string now = util::time::now_stored();
  const std::string options = options_text(input.options);
  auto inserted = execute(
      pool,
      "INSERT INTO providers (id, preset, name, base_url, api_key, model, options, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
      id, input.preset, input.name, util::text::trim_unicode(input.base_url), input.api_key,
      util::text::trim_unicode(input.model), options, now);
  // If the read-back in get fails, the row stays inserted but the caller still receives the error.
  if (!inserted) return std::unexpected(inserted.error());
  return get(pool, id);
}

Result<Provider> update(const DbPool& pool, std::string_view id, const ProviderInput& input) {
  const std::string options = options_text(input.options);
  const std::string now = util::time::now_stored();
  {
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(lease.error());
    auto updated = execute(
        **lease,
        "UPDATE providers SET preset = ?2, name = ?3, base_url = ?4, api_key = ?5, model = ?6, "
        "options = ?7, updated_at = ?8 WHERE id = ?1",
        id, input.preset, input.name, util::text::trim_unicode(input.base_url), input.api_key,
        util::text::trim_unicode(input.model), options, now);
    if (!updated) return std::unexpected(updated.error());
    // changes() counts this connection's last statement, so it is asked before the lease goes.
    if ((*lease)->changes() == 0) return std::unexpected(provider_not_found(id));
  }
  return get(pool, id);
}

Result<void> remove(const DbPool& pool, std::string_view id) {
  return execute(pool, "DELETE FROM providers WHERE id = ?1", id);
}

Result<Provider> resolve_default(const DbPool& pool, const std::optional<std::string>& default_id) {
  // A default that cannot be read (gone, or a database hiccup) must not block dictation while
  // the choice is obvious, so its failure is dropped and the list decides.
  if (default_id) {
    // Any failure to read the default, whether the row is gone or the database errs, falls through
    // to the list. For example, a deleted default with one row left returns that row, while zero
    // rows or two or more rows give the Provider error.
    if (auto chosen = get(pool, *default_id)) return chosen;
  }
  auto all = list(pool);
  if (!all) return std::unexpected(all.error());
  if (all->size() == 1) return std::move(all->front());
  return std::unexpected(AppError::provider(
      lang::ui_is_chinese() ? "尚未设置语音识别服务，请在设置中选择"
                            : "No speech-to-text service is set up. Choose one in Settings."));
}

}  // namespace providers
}  // namespace db
