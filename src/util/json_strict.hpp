// A JSON text reader that refuses what the everyday parser lets through silently: a key that
// occurs twice in one object (the everyday parser keeps one of the values) and anything but
// white space after the document.
#pragma once

#include <string_view>

#include "error/error.hpp"
#include "util/json.hpp"

namespace util::json {

// The value of a whole JSON text. Fails with AppError::json and a bare reason: "duplicate field
// `{key}`" for a repeated key in any object at any depth, "trailing characters" for anything
// after the document, otherwise the parser's own description of what it could not read.
Result<Json> parse_strict(std::string_view text);

}  // namespace util::json
