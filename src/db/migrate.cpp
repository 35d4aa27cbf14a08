/*
 * Reads the migrations embedded in the program, takes each one's version and description from its
 * file name, sorts them and refuses a shared version. Running them first creates the `_migrations`
 * ledger, then refuses a database that has a failed ledger row, an applied version missing from
 * the list, or an applied migration whose SHA-384 checksum no longer matches, and finally applies
 * the remaining ones in version order. Each application commits its SQL and its ledger row in one
 * transaction. The public `run` overloads pass every error through `as_migrate`, so callers only
 * ever see the Migrate kind.
 */
#include "db/migrate.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/row.hpp"
#include "util/embedded.hpp"

namespace db::migrations_data {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace db::migrations_data

namespace db::migrate {

namespace {

using Checksum = std::vector<std::uint8_t>;

// One row of the ledger, as far as the checks need it.
struct Applied {
  std::int64_t version = 0;
  Checksum checksum;
};

// An error that is already Migrate is kept as it is; any other kind is rewrapped with its text, so
// a database or parse failure deep in a step still surfaces as Migrate.
AppError as_migrate(const AppError& error) {
  return error.kind() == AppError::Kind::Migrate ? error : AppError::migrate(error.text());
}

Result<Checksum> sha384(std::string_view text) {
  // The buffer is sized for the largest digest EVP can write and is then shrunk to the size it
  // reports, 48 bytes for SHA-384.
  Checksum digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1)
    return std::unexpected(AppError::migrate("could not compute a migration's checksum"));
  digest.resize(size);
  return digest;
}

// "0001_init.sql" -> (1, "init"); the description reads like the name, underscores as blanks.
Result<Migration> from_file(const util::EmbeddedFile& file) {
  std::string_view name = file.name;
  auto bad = [&] {
    return std::unexpected(AppError::migrate(
        fmt::format("migration file name `{}` is not <version>_<description>.sql", name)));
  };
  auto underscore = name.find('_');
  // An underscore at position 0 means there are no version digits, as in "_init.sql".
  if (!name.ends_with(".sql") || underscore == std::string_view::npos || underscore == 0)
    return bad();
  std::int64_t version = 0;
  // from_chars must stop exactly at the underscore: "0001_init.sql" gives 1, "01a_x.sql" stops at
  // 'a' and is refused, and "0_x.sql" or "-1_x.sql" fail the positive check.
  auto [end, ec] = std::from_chars(name.data(), name.data() + underscore, version);
  if (ec != std::errc() || end != name.data() + underscore || version <= 0) return bad();
  // The length drops the underscore and ".sql": for "0001_init.sql" (13 characters, underscore at
  // 4) this is substr(5, 13 - 4 - 1 - 4 = 4), which is "init".
  std::string description(name.substr(underscore + 1, name.size() - underscore - 1 - 4));
  std::replace(description.begin(), description.end(), '_', ' ');
  return Migration{version, std::move(description), file.bytes};
}

constexpr std::string_view kCreateLedger = R"(CREATE TABLE IF NOT EXISTS _migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))";

Result<void> apply(Connection& connection, const Migration& migration, const Checksum& checksum) {
  auto started = std::chrono::steady_clock::now();
  {
    // The migration and its ledger row commit together or not at all.
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto done = connection.exec(migration.sql); !done) return done;
    auto insert = connection.prepare(
        "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
        "VALUES (?1, ?2, TRUE, ?3, -1)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind_all(migration.version, migration.description);
    insert->bind_blob(3, checksum.data(), checksum.size());
    if (auto done = insert->run(); !done) return done;
    if (auto done = transaction->commit(); !done) return done;
  }
  // The elapsed time covers the migration and the commit. It is written in its own statement after
  // the commit, so if that update fails the migration stays applied but run reports an error, and
  // execution_time stays -1.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);

  return execute(connection, "UPDATE _migrations SET execution_time = ?1 WHERE version = ?2",
                 static_cast<std::int64_t>(elapsed.count()), migration.version);
}

Result<void> run_checked(Connection& connection, std::span<const Migration> migrations) {
  // The ledger must exist before the queries below, which matters on a fresh database.
  if (auto done = connection.exec(kCreateLedger); !done) return done;

  auto dirty = query_one(
      connection, "SELECT version FROM _migrations WHERE success = false ORDER BY version LIMIT 1",
      [](const Statement& row) { return row.integer("version"); });
  if (!dirty) return std::unexpected(dirty.error());
  // `dirty` is an optional version, and it is present only when some row has success false.
  if (*dirty)
    return std::unexpected(AppError::migrate(fmt::format(
        "migration {} is partially applied; fix it and remove its row from the `_migrations` "
        "table by hand",
        **dirty)));

  auto rows = query_all(connection, "SELECT version, checksum FROM _migrations ORDER BY version",
                        [](const Statement& row) {
                          Applied applied;
                          RowReader columns(row);
                          columns.get("version", applied.version).get("checksum", applied.checksum);
                          return columns.finish(std::move(applied));
                        });
  if (!rows) return std::unexpected(rows.error());
  std::map<std::int64_t, Checksum> applied;
  for (auto& row : *rows) applied.emplace(row.version, std::move(row.checksum));

  // A version this program does not know means a newer program wrote the schema; carrying on
  // would run against tables it does not understand.
  for (const auto& [version, checksum] : applied) {
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [&](const Migration& m) { return m.version == version; });
    if (!known)
      return std::unexpected(AppError::migrate(fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          version)));
  }

  // Migrations already in the ledger are only verified. The first application that fails stops the
  // loop, and the earlier ones stay committed.
  for (const Migration& migration : migrations) {
    auto checksum = sha384(migration.sql);
    if (!checksum) return std::unexpected(checksum.error());
    if (auto found = applied.find(migration.version); found != applied.end()) {
      // Checksums are compared byte for byte, so even a change of line endings in an applied file
      // counts as a modification.
      if (found->second != *checksum)
        return std::unexpected(AppError::migrate(fmt::format(
            "migration {} was previously applied but has been modified", migration.version)));
      continue;
    }
    if (auto done = apply(connection, migration, *checksum); !done) return done;
  }
  return {};
}

}  // namespace

Result<std::vector<Migration>> resolved() {
  std::vector<Migration> out;
  for (std::size_t i = 0; i < migrations_data::kFileCount; ++i) {
    auto migration = from_file(migrations_data::kFiles[i]);
    if (!migration) return std::unexpected(migration.error());
    out.push_back(std::move(*migration));
  }
  // After sorting, any duplicates sit side by side: versions 1, 2, 2 fail at i = 2 with "two
  // migrations share version 2".
  std::sort(out.begin(), out.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].version == out[i - 1].version)
      return std::unexpected(
          AppError::migrate(fmt::format("two migrations share version {}", out[i].version)));
  return out;
}

Result<void> run(Connection& connection) {
  auto migrations = resolved();
  if (!migrations) return std::unexpected(migrations.error());
  return run(connection, *migrations);
}

Result<void> run(Connection& connection, std::span<const Migration> migrations) {
  auto done = run_checked(connection, migrations);
  if (!done) return std::unexpected(as_migrate(done.error()));
  return {};
}

}  // namespace db::migrate
