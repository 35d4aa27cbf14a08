// The take store under a full history: storing one take and reading the newest page, with
// 100,000 takes in the database.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "db/connect.hpp"
#include "db/takes.hpp"
#include "fakes/scratch.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace {

constexpr int kTakes = 100'000;

// Any setup or query failure ends the program, so no figure is reported from a partial database.
[[noreturn]] void die(const char* step, const AppError& error) {
  std::fprintf(stderr, "db_bench: %s: %s\n", step, error.display(false).c_str());
  std::exit(1);
}

// One database shared by every benchmark, filled once.
struct History {
  // Must stay declared before recordings, which is initialized from temp.path(); members are built
  // in declaration order.
  fakes::TempDir temp;
  std::filesystem::path recordings = temp.path() / "recordings";
  // Empty until connect succeeds, since the pool only exists once the connection has opened.
  std::optional<db::DbPool> pool;

  History() {
    std::filesystem::create_directory(recordings);
    auto opened = db::connect(temp.path() / "quillowind.sqlite3");
    if (!opened) die("open", opened.error());
    pool.emplace(std::move(*opened));
    if (auto filled = fill(); !filled) die("fill", filled.error());
  }

  // Plain INSERTs in one transaction: a realistic history, built in a second or two.
  Result<void> fill() {
    // Every insert goes through this one lease and the single transaction below; an error returns
    // before commit.
    auto lease = pool->acquire();
    if (!lease) return std::unexpected(lease.error());
    auto transaction = db::Transaction::begin(**lease);
    if (!transaction) return std::unexpected(transaction.error());
    // Takes are spaced 300 s apart from a year back: take 99,999 lands 29,999,700 s later, about
    // 18 days before now, so none is in the future.
    const auto start = util::time::Clock::now() - std::chrono::hours(24 * 365);
    const std::string output =
        "Let's meet on Thursday at ten to go through the draft, and bring the numbers.";
    for (int i = 0; i < kTakes; ++i) {
      auto statement = (*lease)->prepare(
          "INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
          "transcription_model, status, audio_file, peaks, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'ok', ?8, ?9, ?10)");
      if (!statement) return std::unexpected(statement.error());
      // The same id also names the take's audio file.
      std::string id = util::uuid_v4();
      auto run =
          statement
              ->bind_all(id, output, output, std::int64_t{4200}, std::int64_t{850},
                         std::int64_t{15}, "whisper-1", id + ".wav", "3 40 120 255 200 90 12 0",
                         util::time::to_stored(start + std::chrono::seconds(300) * i))
              .run();
      if (!run) return std::unexpected(run.error());
    }
    return transaction->commit();
  }
};

// Built on the first call and shared by both benchmarks; that call comes before each timing loop,
// so filling is never timed.
History& history() {
  static History instance;
  return instance;
}

void BM_InsertTake(benchmark::State& state) {
  History& h = history();
  const db::NewTake take{.transcript = "Send the revised figures to Ana before lunch.",
                         .output = "Send the revised figures to Ana before lunch.",
                         .duration_ms = 3100,
                         .latency_ms = 700,
                         .transcription_model = "whisper-1",
                         .peaks = "3 40 120 255 200 90 12 0"};
  for (auto _ : state) {
    // Each iteration adds a row, so the table grows past 100,000 during this run, and
    // BM_NewestTakes later reads from the larger table.
    auto stored = db::takes::insert(*h.pool, h.recordings, take);
    if (!stored) die("insert", stored.error());
    benchmark::DoNotOptimize(stored);
  }
}
BENCHMARK(BM_InsertTake)->Unit(benchmark::kMicrosecond);

void BM_NewestTakes(benchmark::State& state) {
  History& h = history();
  for (auto _ : state) {
    // Lease, prepare and decode of every row are all inside the timed loop.
    auto lease = h.pool->acquire();
    if (!lease) die("acquire", lease.error());
    auto statement = (*lease)->prepare("SELECT * FROM takes ORDER BY created_at DESC LIMIT 300");
    if (!statement) die("prepare", statement.error());
    std::vector<db::Take> page;
    page.reserve(300);
    for (;;) {
      auto more = statement->step();
      if (!more) die("step", more.error());
      // step yields false once the rows are exhausted.
      if (!*more) break;
      auto take = db::takes::from_row(*statement);
      if (!take) die("decode", take.error());
      page.push_back(std::move(*take));
    }
    // A short page is reported but still timed.
    if (page.size() != 300) std::fprintf(stderr, "db_bench: read %zu takes\n", page.size());
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_NewestTakes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
