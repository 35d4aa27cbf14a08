// A JSON text reader that refuses what the everyday parser lets through silently: a key that
// occurs twice in one object (the everyday parser keeps one of the values) and anything but
// white space after the document.
#pragma once

#include <cstddef>
#include <string_view>

#include "error/error.hpp"
#include "util/json.hpp"

namespace util::json {

// How deep arrays and objects may nest. Reading and writing a value recurses once per level, so
// a text of tens of thousands of brackets would overflow a thread's stack long after the parser
// (which does not recurse) accepted it; no real document comes near this.
inline constexpr std::size_t kMaxDepth = 256;

// The value of a whole JSON text. Fails with AppError::json and a bare reason: "duplicate field
// `{key}`" for a repeated key in any object at any depth, "trailing characters" for anything
// after the document, "nested deeper than {max_depth} levels", otherwise the parser's own
// description of what it could not read.
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace util::json
