#include "db/migrate.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connect.hpp"
#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> sha384(std::string_view text) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr);
  digest.resize(size);
  return digest;
}

// Every row of the ledger with every column, as text, so that any change shows.
std::vector<std::string> ledger(db::Connection& connection) {
  std::vector<std::string> rows;
  auto s = connection.prepare(
      "SELECT version || '|' || description || '|' || installed_on || '|' || success || '|' || "
      "hex(checksum) || '|' || execution_time AS row FROM _migrations ORDER BY version");
  EXPECT_TRUE(s) << s.error().text();
  while (s && s->step().value_or(false)) rows.push_back(s->text("row").value_or("<unreadable>"));
  return rows;
}

std::vector<std::string> names(db::Connection& connection, std::string_view type) {
  std::vector<std::string> out;
  auto s = connection.prepare(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(s);
  s->bind(1, type);
  while (s->step().value_or(false)) out.push_back(s->text("name").value_or("?"));
  return out;
}

std::int64_t scalar(db::Connection& connection, const std::string& sql) {
  auto s = connection.prepare(sql);
  EXPECT_TRUE(s) << sql;
  if (!s || !s->step().value_or(false)) return -1;
  return s->integer("n").value_or(-1);
}

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto list = db::migrate::resolved();
    ASSERT_TRUE(list) << list.error().text();
    migrations_ = std::move(*list);
    ASSERT_EQ(migrations_.size(), 2u);
  }

  db::DbPool connect() {
    auto pool = db::connect(file_);
    EXPECT_TRUE(pool) << pool.error().text();
    return std::move(*pool);
  }

  // A database as an older program left it: only the first migration applied.
  std::unique_ptr<db::Connection> at_version_one() {
    auto c = db::Connection::open(file_, {});
    EXPECT_TRUE(c);
    EXPECT_TRUE(db::migrate::run(**c, std::span(migrations_).first(1)));
    return std::move(*c);
  }

  fakes::TempDir dir_;
  fs::path file_ = dir_.path() / "quillowind.sqlite3";
  std::vector<db::migrate::Migration> migrations_;
};

TEST_F(MigrateTest, TheEmbeddedMigrationsAreTheTwoFilesByteForByte) {
  struct Expected {
    std::int64_t version;
    std::string description;
    std::size_t size;
  };
  const Expected expected[] = {{1, "init", 2455}, {2, "usage", 480}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& m = migrations_[i];
    EXPECT_EQ(m.version, expected[i].version);
    EXPECT_EQ(m.description, expected[i].description);
    EXPECT_EQ(m.sql.size(), expected[i].size) << m.description;
    // Every line ends in CR LF, and no CR stands alone.
    std::size_t lf = 0;
    for (std::size_t at = 0; at < m.sql.size(); ++at) {
      if (m.sql[at] == '\n') {
        ++lf;
        EXPECT_TRUE(at > 0 && m.sql[at - 1] == '\r') << m.description << " at byte " << at;
      } else if (m.sql[at] == '\r') {
        EXPECT_TRUE(at + 1 < m.sql.size() && m.sql[at + 1] == '\n') << m.description;
      }
    }
    EXPECT_GT(lf, 0u);
    EXPECT_TRUE(m.sql.ends_with("\r\n")) << m.description;
  }
}

TEST_F(MigrateTest, AFreshDatabaseGetsBothMigrationsAndTheirLedgerRows) {
  auto pool = connect();
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  auto& c = **lease;

  auto s = c.prepare(
      "SELECT version, description, success, checksum, execution_time, installed_on "
      "FROM _migrations ORDER BY version");
  ASSERT_TRUE(s);
  for (const auto& m : migrations_) {
    ASSERT_EQ(s->step(), true) << m.version;
    EXPECT_EQ(s->integer("version"), m.version);
    EXPECT_EQ(s->text("description"), m.description);
    EXPECT_EQ(s->integer("success"), 1);
    auto checksum = s->blob("checksum");
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->size(), 48u);
    EXPECT_EQ(*checksum, sha384(m.sql));
    EXPECT_GE(s->integer("execution_time").value_or(-1), 0) << "the measured time is written";
    EXPECT_TRUE(s->text("installed_on"));
  }
  EXPECT_EQ(s->step(), false);

  EXPECT_EQ(names(c, "table"), (std::vector<std::string>{"_migrations", "folders", "providers",
                                                         "settings", "takes", "usage"}));
  EXPECT_EQ(names(c, "index"), (std::vector<std::string>{"idx_folders_parent", "idx_takes_created",
                                                         "idx_takes_folder", "idx_usage_created"}));
}

TEST_F(MigrateTest, ReopeningAnUpToDateDatabaseChangesNothing) {
  std::vector<std::string> before;
  {
    auto pool = connect();
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    before = ledger(**lease);
  }
  ASSERT_EQ(before.size(), 2u);
  auto pool = connect();
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(ledger(**lease), before);
}

TEST_F(MigrateTest, ADatabaseWithOnlyTheFirstMigrationGetsTheSecond) {
  {
    auto c = at_version_one();
    EXPECT_EQ(ledger(*c).size(), 1u);
    EXPECT_EQ(scalar(*c, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'usage'"), 0);
  }
  auto pool = connect();
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(scalar(**lease, "SELECT count(*) AS n FROM _migrations WHERE success"), 2);
  EXPECT_EQ(scalar(**lease, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'usage'"), 1);
}

TEST_F(MigrateTest, ALedgerThisProgramCannotTrustFailsBeforeAnythingIsApplied) {
  struct Case {
    std::string change;
    std::string error;
  };
  const Case cases[] = {
      {"INSERT INTO _migrations (version, description, success, checksum, execution_time) "
       "VALUES (3, 'later', TRUE, x'00', 1)",
       "migration 3 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _migrations SET checksum = x'00' WHERE version = 1",
       "migration 1 was previously applied but has been modified"},
      {"UPDATE _migrations SET success = FALSE WHERE version = 1",
       "migration 1 is partially applied; fix it and remove its row from the `_migrations` table "
       "by hand"},
  };
  for (const auto& c : cases) {
    fs::remove(file_);
    fs::remove(fs::path(file_) += "-wal");
    fs::remove(fs::path(file_) += "-shm");
    {
      auto old = at_version_one();
      ASSERT_TRUE(old->exec(c.change)) << c.change;
    }
    auto pool = db::connect(file_);
    ASSERT_FALSE(pool) << c.error;
    EXPECT_EQ(pool.error().kind(), AppError::Kind::Migrate);
    EXPECT_EQ(pool.error().text(), c.error);

    // The second migration, which this program would have applied, was not.
    auto check = db::Connection::open(file_, {});
    ASSERT_TRUE(check);
    EXPECT_EQ(scalar(**check, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'usage'"), 0)
        << c.error;
    EXPECT_EQ(scalar(**check, "SELECT count(*) AS n FROM _migrations WHERE version = 2"), 0);
  }
}

TEST_F(MigrateTest, AMigrationThatFailsLeavesNeitherItsTablesNorItsLedgerRow) {
  const db::migrate::Migration broken[] = {
      migrations_[0],
      {2, "broken", "CREATE TABLE half (x INTEGER);\r\nCREATE TABLE oops (\r\n"},
  };
  auto c = db::Connection::open(file_, {});
  ASSERT_TRUE(c);
  auto result = db::migrate::run(**c, broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppError::Kind::Migrate);
  EXPECT_EQ(result.error().text(), "incomplete input");

  EXPECT_EQ(scalar(**c, "SELECT count(*) AS n FROM sqlite_master WHERE name = 'half'"), 0);
  EXPECT_EQ(ledger(**c).size(), 1u) << "the first migration stays applied";
  EXPECT_TRUE((*c)->healthy()) << "no transaction is left open";
}

TEST_F(MigrateTest, DeletingAFolderTakesItsSubtreeAndTheTakesFiledInIt) {
  auto pool = connect();
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  auto& c = **lease;
  const char* t = "'2026-01-02T03:04:05.000000+00:00'";
  ASSERT_TRUE(c.exec(fmt::format(
      "INSERT INTO folders (id, parent_id, name, created_at, updated_at) VALUES "
      "('root', NULL, 'Root', {0}, {0}), ('child', 'root', 'Child', {0}, {0}), "
      "('grandchild', 'child', 'Grandchild', {0}, {0}), ('other', NULL, 'Other', {0}, {0});"
      "INSERT INTO takes (id, folder_id, created_at) VALUES "
      "('in-root', 'root', {0}), ('in-child', 'child', {0}), ('in-grandchild', 'grandchild', {0}), "
      "('in-other', 'other', {0}), ('unfiled', NULL, {0});",
      t)));

  ASSERT_TRUE(c.exec("DELETE FROM folders WHERE id = 'root'"));

  auto ids = [&](const std::string& table) {
    std::vector<std::string> out;
    auto s = c.prepare("SELECT id FROM " + table + " ORDER BY id");
    while (s && s->step().value_or(false)) out.push_back(s->text("id").value_or("?"));
    return out;
  };
  EXPECT_EQ(ids("folders"), (std::vector<std::string>{"other"}));
  EXPECT_EQ(ids("takes"), (std::vector<std::string>{"in-other", "unfiled"}));
}

// ---- connect: the folder and the files ----------------------------------------------------

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the process umask for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ConnectTest, TheFolderIsTheUsersAloneAndSoAreTheDatabaseFiles) {
  fakes::TempDir dir;
  // With no umask at all, anything that relied on it would come out readable by everyone.
  ScopedUmask open_to_all(0);
  const fs::path data = dir.path() / "share" / "quillowind";
  const fs::path file = data / "quillowind.sqlite3";
  auto pool = db::connect(file);
  ASSERT_TRUE(pool) << pool.error().text();

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "share"), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path path = fs::path(file) += suffix;
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(mode_of(path), 0600u) << path;
  }
}

TEST(ConnectTest, AFolderThatCannotBeCreatedIsReportedWithTheSystemsReason) {
  fakes::TempDir dir;
  const fs::path blocker = dir.path() / "blocker";
  std::ofstream(blocker) << "a file where a folder should go";

  const fs::path folder = blocker / "data";
  auto pool = db::connect(folder / "quillowind.sqlite3");
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(pool.error().text(),
            fmt::format("could not create {}: Not a directory", folder.string()));

  auto onto_file = db::connect(blocker / "quillowind.sqlite3");
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error().text(),
            fmt::format("could not create {}: Not a directory", blocker.string()));
}

TEST(ConnectTest, AnExistingFolderIsUsedAsItIs) {
  fakes::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto pool = db::connect(data / "quillowind.sqlite3");
  ASSERT_TRUE(pool) << pool.error().text();
  EXPECT_EQ(mode_of(data), 0750u);
}

}  // namespace
