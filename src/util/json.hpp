// JSON helpers shared by every reader and writer of the application's records.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util::json {

using Json = nlohmann::ordered_json;

// Compact JSON text. Text that is not valid UTF-8 (it can come from outside: a provider's
// answer, a file name) is written with U+FFFD in place of the bad bytes: writing never fails.
std::string to_text(const Json& value);

// How a reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

// "invalid type: {describe(found)}, expected {expected}"
std::string invalid_type(const Json& found, std::string_view expected);

}  // namespace util::json
