/*
 * Implements Args' typed reads over a call's JSON arguments. Every reader goes through find, which
 * refuses the whole call when it came as a raw body. Otherwise find gives a pointer to the key's
 * value, or null when the key is absent. Readers differ in how they treat absence and null: text,
 * boolean, texts, object and any demand the key, while the _or_null readers take absent and null
 * alike as no value. Every error is built by refused, so all messages share the form "invalid args
 * `key` for command `name`" and the Args kind.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include "util/json.hpp"

namespace commands {

Result<const Json*> Args::find(std::string_view key) const {
  // Bytes sent as a raw body (whatever they hold) are not arguments: reading them as "no
  // arguments" would run the command on nulls the caller never sent.
  if (raw_)
    return std::unexpected(refused(key, fmt::format("command {} takes JSON arguments, not a raw "
                                                    "body",
                                                    command_)));
  // Arguments that are not an object, such as null or an array, read as having no keys. Required
  // reads then report a missing key rather than a wrong type.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

AppError Args::refused(std::string_view key, std::string_view reason) const {
  return AppError::invalid_args(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

AppError Args::missing(std::string_view key) const {
  // For key "code" on account_verify this gives "invalid args `code` for command `account_verify`:
  // command account_verify missing required key code".
  return refused(key, fmt::format("command {} missing required key {}", command_, key));
}

AppError Args::wrong(std::string_view key, const Json& found, std::string_view expected) const {
  return refused(key, util::json::invalid_type(found, expected));
}

Result<std::string> Args::text(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(wrong(key, *v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::text_or_null(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong(key, *v, "a string or null"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<std::int64_t>> Args::integer_or_null(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  // An unsigned value above INT64_MAX would wrap in get<std::int64_t>, so it is refused. For
  // example, 9223372036854775808 fails, while 9223372036854775807 passes. A value stored as
  // floating point fails is_number_integer.
  if (v->is_number_integer() &&
      !(v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    return std::optional<std::int64_t>{v->get<std::int64_t>()};
  return std::unexpected(wrong(key, *v, "an integer or null"));
}

Result<bool> Args::boolean(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(wrong(key, *v, "a boolean"));
  return v->get<bool>();
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v) return std::unexpected(missing(key));
  if (!v->is_array()) return std::unexpected(wrong(key, *v, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // A single non-string element fails the whole list, and the message names that element's type,
    // not the array's.
    if (!item.is_string()) return std::unexpected(wrong(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::reference_wrapper<const Json>> Args::object(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  if (!v) return std::unexpected(missing(key));
  if (!v->is_object()) return std::unexpected(wrong(key, *v, "a map"));
  // The reference points into the call's arguments and is valid only while the Invocation lives.
  return std::cref(*v);
}

Result<std::reference_wrapper<const Json>> Args::any(std::string_view key) const {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const Json* v = *found;
  // A present null is returned as a value; only a missing key fails.
  if (!v) return std::unexpected(missing(key));
  return std::cref(*v);
}

}  // namespace commands
