// One statement from start to end: prepare, bind the arguments to ?1, ?2, ... in order, step,
// and decode the rows. On a connection the caller already holds (inside a transaction, or to
// read back what it just wrote), or on a connection leased from the pool for that statement
// alone.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "error/error.hpp"

namespace db {

// What a row decoder gives for one row: Decode is called as Result<T>(const Statement&).
template <class Decode>
using Decoded = typename std::invoke_result_t<Decode&, const Statement&>::value_type;

// Runs a statement without results to its end.
template <class... Args>
Result<void> execute(Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->bind_all(args...).run();
}

// The first row decoded, or nullopt when there is none. Rows after the first are not read.
template <class Decode, class... Args>
Result<std::optional<Decoded<Decode>>> query_one(Connection& connection, std::string_view sql,
                                                 Decode decode, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto found = statement->bind_all(args...).step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<Decoded<Decode>>();
  auto value = decode(std::as_const(*statement));
  if (!value) return std::unexpected(value.error());
  return std::optional<Decoded<Decode>>(std::move(*value));
}

// Every row decoded, in the statement's order; the first row that fails to decode fails all.
template <class Decode, class... Args>
Result<std::vector<Decoded<Decode>>> query_all(Connection& connection, std::string_view sql,
                                               Decode decode, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(args...);
  std::vector<Decoded<Decode>> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    auto value = decode(std::as_const(*statement));
    if (!value) return std::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
}

// Calls work(Connection&) -> Result<T> on a connection leased from the pool for the call, and
// gives the connection back when it returns.
template <class Work>
std::invoke_result_t<Work&, Connection&> with_connection(const DbPool& pool, Work work) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  return work(**lease);
}

// The same as above on a connection leased for the one statement.

template <class... Args>
Result<void> execute(const DbPool& pool, std::string_view sql, const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return execute(c, sql, args...); });
}

template <class Decode, class... Args>
Result<std::optional<Decoded<Decode>>> query_one(const DbPool& pool, std::string_view sql,
                                                 Decode decode, const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return query_one(c, sql, decode, args...); });
}

template <class Decode, class... Args>
Result<std::vector<Decoded<Decode>>> query_all(const DbPool& pool, std::string_view sql,
                                               Decode decode, const Args&... args) {
  return with_connection(pool, [&](Connection& c) { return query_all(c, sql, decode, args...); });
}

}  // namespace db
