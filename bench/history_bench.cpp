// The history page's two reads through the command layer, as the page makes them: the newest
// 300 takes, and a search over every take, with 100,000 takes in the database; and the newest 300
// when five of them hold two million characters each. Each call is
// handed to the dispatcher on the main thread, runs on a worker and answers JSON, as from the
// page; only the page's own transport is left out (the IPC benchmark measures that).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "db/query.hpp"
#include "fakes/test_app.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace {

constexpr int kTakes = 100'000;
// One take in this many holds the searched word, so a search finds 100 of them.
constexpr int kNeedleEvery = 1'000;

[[noreturn]] void die(const char* step, const std::string& why) {
  std::fprintf(stderr, "history_bench: %s: %s\n", step, why.c_str());
  std::exit(1);
}

// The application with its history filled once, shared by both benchmarks.
struct History {
  fakes::TestApp t;

  History() {
    t.add_state();
    if (auto filled = fill(); !filled) die("fill", filled.error().display(false));
  }

  // Plain INSERTs in one transaction: a year of dictation, one take every five minutes.
  Result<void> fill() {
    auto lease = t.app.state->db.acquire();
    if (!lease) return std::unexpected(lease.error());
    auto transaction = db::Transaction::begin(**lease);
    if (!transaction) return std::unexpected(transaction.error());
    const auto start = util::time::Clock::now() - std::chrono::hours(24 * 365);
    const std::string everyday =
        "Let's meet on Thursday at ten to go through the draft, and bring the numbers.";
    const std::string needle = "Remember the lighthouse keeper's invoice before Friday.";
    for (int i = 0; i < kTakes; ++i) {
      const std::string& text = i % kNeedleEvery == 0 ? needle : everyday;
      auto stored = db::execute(
          **lease,
          "INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
          "transcription_model, status, audio_file, peaks, created_at) "
          "VALUES (?1, ?2, ?2, 4200, 850, 15, 'whisper-1', 'ok', NULL, ?3, ?4)",
          util::uuid_v4(), text, std::string("3 40 120 255 200 90 12 0"),
          util::time::to_stored(start + std::chrono::seconds(300) * i));
      if (!stored) return std::unexpected(stored.error());
    }
    return transaction->commit();
  }

  // One call as the page makes it; ends the program on anything but a JSON list of `expect`.
  void list(const nlohmann::ordered_json& args, std::size_t expect) {
    auto reply = t.invoke("list_takes", args);
    if (reply.kind != fakes::RecordingResponder::Reply::Kind::Json) die("list_takes", reply.text);
    // The reply is the JSON text the page receives; its size says how many takes came back.
    benchmark::DoNotOptimize(reply.text.data());
    if (reply.text.size() < expect * 100) die("list_takes", "fewer takes than expected");
  }
};

History& history() {
  static History instance;
  return instance;
}

void BM_ListNewest300(benchmark::State& state) {
  History& h = history();
  const nlohmann::ordered_json args = {{"folderId", nullptr}, {"limit", 300}, {"search", nullptr}};
  for (auto _ : state) h.list(args, 300);
}
BENCHMARK(BM_ListNewest300)->Unit(benchmark::kMillisecond);

void BM_SearchAllTakes(benchmark::State& state) {
  History& h = history();
  const nlohmann::ordered_json args = {
      {"folderId", nullptr}, {"limit", 300}, {"search", "lighthouse"}};
  for (auto _ : state) h.list(args, kTakes / kNeedleEvery);
}
BENCHMARK(BM_SearchAllTakes)->Unit(benchmark::kMillisecond);

// Takes stored before transcripts were bounded may hold megabytes; five of the newest 300 hold
// two million characters each here. The lists carry only the start of such a take, so the
// reply stays near the size of an ordinary one; its size is the benchmark's second figure.
struct Flooded {
  fakes::TestApp t;

  Flooded() {
    t.add_state();
    auto lease = t.app.state->db.acquire();
    if (!lease) die("flood", lease.error().display(false));
    const std::string everyday =
        "Let's meet on Thursday at ten to go through the draft, and bring the numbers.";
    const std::string huge(2'000'000, 'w');
    const auto start = util::time::Clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 300; ++i) {
      auto stored = db::execute(
          **lease,
          "INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
          "transcription_model, status, created_at) "
          "VALUES (?1, ?2, ?2, 4200, 850, 15, 'whisper-1', 'ok', ?3)",
          util::uuid_v4(), i % 60 == 0 ? huge : everyday,
          util::time::to_stored(start + std::chrono::seconds(60) * i));
      if (!stored) die("flood", stored.error().display(false));
    }
  }
};

void BM_ListNewest300WithFiveHugeTakes(benchmark::State& state) {
  static Flooded flooded;
  const nlohmann::ordered_json args = {{"folderId", nullptr}, {"limit", 300}, {"search", nullptr}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = flooded.t.invoke("list_takes", args);
    if (reply.kind != fakes::RecordingResponder::Reply::Kind::Json) die("list_takes", reply.text);
    bytes = reply.text.size();
    benchmark::DoNotOptimize(reply.text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListNewest300WithFiveHugeTakes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
