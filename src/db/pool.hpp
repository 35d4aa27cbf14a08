// The shared pool of connections to the database file. Cheap to copy; every copy shares the
// same connections. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "db/sqlite.hpp"

namespace db {

class DbPool {
 public:
  struct Options {
    std::size_t max_connections = 4;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::milliseconds idle_timeout{10 * 60'000};
    std::chrono::milliseconds max_lifetime{30 * 60'000};
    Connection::Options connection;
  };

  // Opens the pool and its first connection, so that an unusable file fails here.
  static Result<DbPool> open(const std::filesystem::path& file, Options options);
  static Result<DbPool> open(const std::filesystem::path& file) { return open(file, Options{}); }

  // A connection lent to one caller; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    friend class DbPool;
    struct Shared;
    Lease(std::shared_ptr<Shared> shared, std::unique_ptr<Connection> connection,
          std::chrono::steady_clock::time_point opened);
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point opened_;
  };

  // Waits up to Options::acquire_timeout for a free connection (opening a new one while
  // fewer than max_connections exist). A connection is checked before it is handed out;
  // idle and too-old connections are closed rather than reused.
  Result<Lease> acquire() const;

  const std::filesystem::path& file() const;

 private:
  explicit DbPool(std::shared_ptr<Lease::Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Lease::Shared> shared_;
};

}  // namespace db
