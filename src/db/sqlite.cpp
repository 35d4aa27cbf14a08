#include "db/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "db/files.hpp"
#include "platform/dirs.hpp"

namespace db {

// A prepared statement owned by the connection's cache (or, when the cache cannot take it, by
// the one Statement that uses it).
struct Connection::Cached {
  sqlite3_stmt* stmt = nullptr;
  std::map<std::string, int, std::less<>> columns;
  // Set while a Statement borrows it: the same SQL prepared again meanwhile (a nested query)
  // gets a statement of its own, and eviction leaves it alone.
  bool in_use = false;

  Cached() = default;
  Cached(const Cached&) = delete;
  Cached& operator=(const Cached&) = delete;
  ~Cached() { sqlite3_finalize(stmt); }
};

namespace {

// SQLite's failure as an error; a file the open check refused is named with why, which SQLite's
// own "unable to open database file" would not say.
AppError failure(const char* message) {
  if (auto refused = take_refusal()) return std::move(*refused);
  return AppError::db(message);
}

AppError last_error(sqlite3* db) {
  if (auto refused = take_refusal()) return std::move(*refused);
  // Someone else held the file past the busy timeout: worth another try later, unlike the rest.
  const int primary = sqlite3_errcode(db) & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    return AppError::db_busy(sqlite3_errmsg(db));
  return AppError::db(sqlite3_errmsg(db));
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

// SQLite creates a missing file with its default mode less the umask; the database holds
// transcripts and keys, so the file is made here first, for the user alone. SQLite gives the
// -wal and -shm files the database's own mode.
Result<void> create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(
        AppError::db(fmt::format("unable to open database file {}: {}",
                                 platform::dirs::shown(file).string(), std::strerror(errno))));
  }
  // The umask may have taken bits away; the mode is ours to decide.
  int rc = ::fchmod(fd, 0600);
  int saved = errno;
  ::close(fd);
  if (rc != 0)
    return std::unexpected(
        AppError::db(fmt::format("could not restrict {} to its owner: {}",
                                 platform::dirs::shown(file).string(), std::strerror(saved))));
  return {};
}

}  // namespace

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(sqlite3* db, Options options) : db_(db), options_(options) {}

Connection::~Connection() {
  cache_.clear();  // every statement must be finalized before the close
  sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     Options options) {
  // Opened only where it lies, as files of its own: see check_files and check_what_is_opened.
  check_what_is_opened();
  if (auto refused = check_files(file); !refused) return std::unexpected(refused.error());
  // Only the first connection makes the file: a later one that finds it gone (the data folder
  // deleted under the program) must not leave a new, empty database where it was.
  if (options.create)
    if (auto created = create_private_file(file); !created) return std::unexpected(created.error());

  // Not SQLITE_OPEN_NOFOLLOW: it refuses a link anywhere in the path, and a data folder moved to
  // another disk with a link left in its place is the user's to make. The file itself is opened
  // without following a link (see check_what_is_opened), and it must be the file looked at.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = [&] {
    ExpectOpened looked_at(file);
    return sqlite3_open_v2(file.c_str(), &raw, flags, vfs_for(file));
  }();
  if (rc != SQLITE_OK) {
    AppError error = raw ? last_error(raw) : failure(sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(error));
  }
  std::unique_ptr<Connection> connection(new Connection(raw, options));

  // The busy timeout first, so that switching the journal waits for another connection that
  // holds the file rather than failing.
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  // SQLite answers with the mode now in force, which stays the old one where write-ahead
  // logging cannot work (no shared memory, some network file systems). Run outside the
  // statement cache, which is for the statements of the application.
  char* message = nullptr;
  const int journal = sqlite3_exec(
      raw, "PRAGMA journal_mode = WAL",
      [](void* mode, int columns, char** values, char**) {
        if (columns > 0 && values[0]) *static_cast<std::string*>(mode) = values[0];
        return 0;
      },
      &connection->journal_mode_, &message);
  if (journal != SQLITE_OK) {
    AppError error = failure(message ? message : sqlite3_errmsg(raw));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  if (auto done = connection->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"); !done)
    return std::unexpected(done.error());
  return connection;
}

Result<void> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    AppError error = failure(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  auto fresh = [&]() -> Result<std::unique_ptr<Cached>> {
    auto cached = std::make_unique<Cached>();
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &cached->stmt, &tail) != SQLITE_OK)
      return std::unexpected(last_error(db_));
    if (!cached->stmt) return std::unexpected(AppError::db("the SQL text holds no statement"));
    // Only the first statement would ever run; a second one is a mistake, not a no-op.
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
      return std::unexpected(
          AppError::db("prepare takes a single statement; use exec for several"));
    int count = sqlite3_column_count(cached->stmt);
    for (int i = 0; i < count; ++i)
      cached->columns.emplace(sqlite3_column_name(cached->stmt, i), i);
    return cached;
  };

  if (auto found = cache_.find(sql); found != cache_.end()) {
    if (!found->second->in_use) {
      auto order = std::find(cache_order_.begin(), cache_order_.end(), found->first);
      std::rotate(order, order + 1, cache_order_.end());
      found->second->in_use = true;
      return Statement(db_, found->second.get(), nullptr);
    }
    auto own = fresh();
    if (!own) return std::unexpected(own.error());
    return Statement(db_, nullptr, std::move(*own));
  }

  auto made = fresh();
  if (!made) return std::unexpected(made.error());
  if (cache_.size() >= options_.statement_cache) {
    auto victim =
        std::find_if(cache_order_.begin(), cache_order_.end(),
                     [&](const std::string& key) { return !cache_.find(key)->second->in_use; });
    if (victim == cache_order_.end() || options_.statement_cache == 0)
      return Statement(db_, nullptr, std::move(*made));
    cache_.erase(cache_.find(*victim));
    cache_order_.erase(victim);
  }
  Cached* cached = made->get();
  cached->in_use = true;
  cache_.emplace(std::string(sql), std::move(*made));
  cache_order_.emplace_back(sql);
  return Statement(db_, cached, nullptr);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::file_gone() const {
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

bool Connection::healthy() {
  // A connection left inside a transaction would keep its locks for the next borrower.
  if (!sqlite3_get_autocommit(db_)) return false;
  return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, Connection::Cached* borrowed,
                     std::unique_ptr<Connection::Cached> owned)
    : db_(db),
      stmt_(borrowed ? borrowed->stmt : owned->stmt),
      columns_(borrowed ? &borrowed->columns : &owned->columns),
      borrowed_(borrowed),
      owned_(std::move(owned)) {}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      columns_(other.columns_),
      bind_error_(std::move(other.bind_error_)),
      borrowed_(std::exchange(other.borrowed_, nullptr)),
      owned_(std::move(other.owned_)),
      has_row_(other.has_row_) {}

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (borrowed_) borrowed_->in_use = false;
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay text.
  const char* data = value.data() ? value.data() : "";
  note_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  // As with text, an empty blob is still a blob and not NULL.
  note_bind(size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                      : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = last_error(db_);
}

Result<bool> Statement::step() {
  has_row_ = false;
  if (bind_error_) return std::unexpected(*bind_error_);
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      has_row_ = true;
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(last_error(db_));
  }
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

Result<int> Statement::column_index(std::string_view column) const {
  if (!has_row_)
    return std::unexpected(AppError::db(fmt::format("no row to read column `{}` from", column)));
  auto found = columns_->find(column);
  if (found == columns_->end())
    return std::unexpected(AppError::db(fmt::format("no column named `{}` in the result", column)));
  return found->second;
}

Result<int> Statement::typed_column(std::string_view column, int type) const {
  auto index = column_index(column);
  if (!index) return index;
  int found = sqlite3_column_type(stmt_, *index);
  if (found != type)
    return std::unexpected(AppError::db(fmt::format("column `{}` holds {}, expected {}", column,
                                                    type_name(found), type_name(type))));
  return index;
}

Result<std::string> Statement::text(std::string_view column) const {
  auto index = typed_column(column, SQLITE_TEXT);
  if (!index) return std::unexpected(index.error());
  auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, *index));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, *index)));
}

Result<std::optional<std::string>> Statement::text_or_null(std::string_view column) const {
  auto index = column_index(column);
  if (!index) return std::unexpected(index.error());
  if (sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

Result<std::int64_t> Statement::integer(std::string_view column) const {
  auto index = typed_column(column, SQLITE_INTEGER);
  if (!index) return std::unexpected(index.error());
  return sqlite3_column_int64(stmt_, *index);
}

Result<std::optional<std::int64_t>> Statement::integer_or_null(std::string_view column) const {
  auto index = column_index(column);
  if (!index) return std::unexpected(index.error());
  if (sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

Result<std::vector<std::uint8_t>> Statement::blob(std::string_view column) const {
  auto index = typed_column(column, SQLITE_BLOB);
  if (!index) return std::unexpected(index.error());
  auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, *index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, *index));
  if (!data) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun)
    return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  // SQLite may already have rolled back on its own after certain errors.
  if (connection_ && !sqlite3_get_autocommit(connection_->raw()))
    (void)connection_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!connection_) return std::unexpected(AppError::db("the transaction has already ended"));
  if (auto done = connection_->exec("COMMIT"); !done) return done;
  connection_ = nullptr;
  return {};
}

}  // namespace db
