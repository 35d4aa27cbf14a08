// Decoding the current row of a statement into a record, field by field, by column name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "error/error.hpp"

namespace db {

// Reads columns into a record's fields until the first failure, which finish() then returns
// in place of the record, so that a record's reader lists its columns once instead of checking
// each. The field's type picks the reader: text, integer, text or NULL, blob.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  RowReader& get(std::string_view column, std::string& out) { return keep(row_.text(column), out); }
  RowReader& get(std::string_view column, std::int64_t& out) {
    return keep(row_.integer(column), out);
  }
  RowReader& get(std::string_view column, std::optional<std::string>& out) {
    return keep(row_.text_or_null(column), out);
  }
  RowReader& get(std::string_view column, std::vector<std::uint8_t>& out) {
    return keep(row_.blob(column), out);
  }

  // The record, or the failure of the first column that could not be read.
  template <class T>
  Result<T> finish(T record) {
    if (error_) return std::unexpected(std::move(*error_));
    return record;
  }

 private:
  template <class T>
  RowReader& keep(Result<T> value, T& out) {
    if (error_) return *this;
    if (value)
      out = std::move(*value);
    else
      error_ = std::move(value.error());
    return *this;
  }

  const Statement& row_;
  std::optional<AppError> error_;
};

}  // namespace db
