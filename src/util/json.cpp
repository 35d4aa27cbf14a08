/*
 * Turns JSON values into text for logs and error messages: a compact dump that never fails on bad
 * UTF-8, and short names of unexpected values for "invalid type" messages.
 */
#include "util/json.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace util::json {

std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      // Goes through to_text, so the string appears quoted and escaped, for example a"b as "a\"b".
      return fmt::format("string {}", to_text(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

}  // namespace util::json
