// Reading a request body or a speech server's answer that is one object of many keys: the
// strict reader's cost per body, for 200,000 and 400,000 keys (1.5 and 3.2 MB of text), as the
// page's command transport reads it.
#include <cstddef>
#include <span>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/ipc.hpp"
#include "util/json_strict.hpp"

namespace {

std::string object_of(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
  return text + "}";
}

void BM_StrictObject(benchmark::State& state) {
  const std::string text = object_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = util::json::parse_strict(text);
    if (!parsed) state.SkipWithError(parsed.error().text().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictObject)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// The same body as a command's arguments, the way the transport hands it to a command.
void BM_CommandArguments(benchmark::State& state) {
  const std::string text = object_of(static_cast<std::size_t>(state.range(0)));
  std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size());
  for (auto _ : state) {
    auto args = platform::ipc::parse_args(body);
    if (!args) state.SkipWithError(args.error().text().c_str());
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_CommandArguments)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
