#include "db/pool.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "lang/lang.hpp"

namespace db {

using SteadyClock = std::chrono::steady_clock;

namespace {

AppError file_gone() {
  return AppError::db(lang::ui_is_chinese() ? "数据库文件已不在数据文件夹中"
                                            : "the database file is no longer in the data folder");
}

}  // namespace

struct DbPool::Lease::Shared {
  struct Idle {
    std::unique_ptr<Connection> connection;
    SteadyClock::time_point opened;
    SteadyClock::time_point returned;
  };

  Shared(std::filesystem::path file, Options options) : file(std::move(file)), options(options) {}

  bool too_old(SteadyClock::time_point opened, SteadyClock::time_point now) const {
    return now - opened >= options.max_lifetime;
  }
  bool expired(const Idle& idle, SteadyClock::time_point now) const {
    return too_old(idle.opened, now) || now - idle.returned >= options.idle_timeout;
  }

  // Moves every idle connection that has outlived its limits into `doomed`, which the caller
  // destroys after letting go of the mutex. Call with the mutex held.
  void take_expired(SteadyClock::time_point now, std::vector<std::unique_ptr<Connection>>& doomed) {
    std::erase_if(idle, [&](Idle& entry) {
      if (!expired(entry, now)) return false;
      doomed.push_back(std::move(entry.connection));
      --open;
      return true;
    });
  }

  const std::filesystem::path file;
  const Options options;

  // Guards `idle` and `open`. Never held while a connection is opened, checked, closed or
  // used, so a slow disk stalls only the caller that touches it.
  std::mutex mutex;
  std::condition_variable changed;  // a connection came back or a slot came free
  std::vector<Idle> idle;           // most recently returned last
  // Connections that exist: lent, idle, or being opened by a caller that reserved the slot.
  std::size_t open = 0;
};

Result<DbPool> DbPool::open(const std::filesystem::path& file, Options options) {
  auto shared = std::make_shared<Lease::Shared>(file, options);
  auto first = Connection::open(file, options.connection);
  if (!first) return std::unexpected(first.error());
  auto now = SteadyClock::now();
  shared->idle.push_back({std::move(*first), now, now});
  shared->open = 1;
  return DbPool(std::move(shared));
}

const std::filesystem::path& DbPool::file() const {
  return shared_->file;
}

Result<DbPool::Lease> DbPool::acquire() const {
  Lease::Shared& pool = *shared_;
  const auto deadline = SteadyClock::now() + pool.options.acquire_timeout;

  for (;;) {
    std::vector<std::unique_ptr<Connection>> doomed;
    std::optional<Lease::Shared::Idle> candidate;
    bool reserved = false;
    {
      std::unique_lock lock(pool.mutex);
      for (;;) {
        pool.take_expired(SteadyClock::now(), doomed);
        if (!pool.idle.empty()) {
          // The most recently used one: the others then age out and close while idle.
          candidate = std::move(pool.idle.back());
          pool.idle.pop_back();
          break;
        }
        if (pool.open < pool.options.max_connections) {
          ++pool.open;
          reserved = true;
          break;
        }
        if (pool.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            pool.idle.empty() && pool.open >= pool.options.max_connections)
          return std::unexpected(AppError::db("timed out waiting for a database connection"));
      }
    }
    doomed.clear();

    if (candidate) {
      // The file removed under the program: a new connection would make an empty database in
      // its place, and this one writes what nobody will find.
      if (candidate->connection->file_gone()) {
        candidate->connection.reset();
        std::lock_guard lock(pool.mutex);
        --pool.open;
        pool.changed.notify_one();
        return std::unexpected(file_gone());
      }
      if (candidate->connection->healthy())
        return Lease(shared_, std::move(candidate->connection), candidate->opened);
      // A broken connection is dropped; the loop opens a replacement in its slot.
      candidate->connection.reset();
      std::lock_guard lock(pool.mutex);
      --pool.open;
      pool.changed.notify_one();
      continue;
    }

    if (reserved) {
      auto options = pool.options.connection;
      options.create = false;
      auto opened = Connection::open(pool.file, options);
      if (!opened) {
        std::lock_guard lock(pool.mutex);
        --pool.open;
        pool.changed.notify_one();
        return std::unexpected(opened.error());
      }
      return Lease(shared_, std::move(*opened), SteadyClock::now());
    }
  }
}

DbPool::Lease::Lease(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
                     SteadyClock::time_point opened)
    : shared_(std::move(shared)), connection_(std::move(connection)), opened_(opened) {}

DbPool::Lease::Lease(Lease&& other) noexcept
    : shared_(std::move(other.shared_)),
      connection_(std::move(other.connection_)),
      opened_(other.opened_) {}

DbPool::Lease::~Lease() {
  if (!connection_) return;
  Shared& pool = *shared_;
  auto now = SteadyClock::now();

  // A borrower that left a transaction open (a bare BEGIN, a failed ROLLBACK) would hand its locks
  // to the next one; give it one more chance, then drop the connection.
  if (!sqlite3_get_autocommit(connection_->raw())) (void)connection_->exec("ROLLBACK");
  bool keep = sqlite3_get_autocommit(connection_->raw()) && !pool.too_old(opened_, now);

  std::vector<std::unique_ptr<Connection>> doomed;
  if (!keep) doomed.push_back(std::move(connection_));
  {
    std::lock_guard lock(pool.mutex);
    if (keep) {
      pool.idle.push_back({std::move(connection_), opened_, now});
    } else {
      --pool.open;
    }
    pool.take_expired(now, doomed);
  }
  // Several slots may have come free at once; every waiter checks again for itself.
  pool.changed.notify_all();
}

}  // namespace db
