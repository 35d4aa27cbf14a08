// Uploading a 60-second WAV recording to a loopback speech server, as a dictation does. The
// figure to watch is the median: a stall of about a second per upload means the client is
// waiting for a "100 Continue" again, which this server (like many real ones) never sends.
// Then masking a long error body for the user's secrets, which the stop waits for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/transcribe.hpp"
#include "audio/wav.hpp"
#include "service/errors.hpp"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void die(const char* step, const std::string& why) {
  std::fprintf(stderr, "transcribe_bench: %s: %s\n", step, why.c_str());
  std::exit(1);
}

// A minimal HTTP/1.1 server on 127.0.0.1: reads each request to the end of its announced body
// and answers 200 with a small transcript, then closes the connection.
class UploadSink {
 public:
  UploadSink() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("listen", "could not open a loopback port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~UploadSink() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  void serve() {
    std::vector<char> buffer(1 << 16);
    while (!stopping_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string head;
      std::size_t body_read = 0, body_length = 0;
      bool have_head = false;
      while (true) {
        const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        if (!have_head) {
          head.append(buffer.data(), static_cast<std::size_t>(got));
          const auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          have_head = true;
          const auto field = head.find("Content-Length: ");
          if (field != std::string::npos)
            body_length = std::strtoull(head.c_str() + field + 16, nullptr, 10);
          body_read = head.size() - end - 4;
        } else {
          body_read += static_cast<std::size_t>(got);
        }
        if (body_read >= body_length) break;
      }
      static constexpr char kAnswer[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
          "Connection: close\r\n\r\n{\"text\":\"done\"}";
      (void)::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::vector<std::uint8_t> minute_of_speech_like_audio() {
  std::vector<float> samples(16'000 * 60);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        0.3f * std::sin(static_cast<float>(i) * 0.07f) * std::sin(static_cast<float>(i) * 0.0009f);
  return audio::encode_wav(samples);
}

void BM_UploadMinuteOfWav(benchmark::State& state) {
  static UploadSink sink;
  auto client = http::Client::create(
      {.user_agent = "quillowind/0.2.3", .connect_timeout = 15s, .timeout = 180s});
  if (!client) die("client", client.error().display(false));
  ai::TranscribeRequest request;
  request.audio = {.opus = false, .bytes = minute_of_speech_like_audio()};
  request.provider.preset = "custom";
  request.provider.base_url = sink.base_url();
  request.provider.api_key = "sk-bench";
  request.provider.model = "whisper-1";

  for (auto _ : state) {
    auto result = ai::transcribe::transcribe(*client, request);
    if (!result) die("upload", result.error().display(false));
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(request.audio.bytes.size()));
}
BENCHMARK(BM_UploadMinuteOfWav)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true);

// Masking an error body of 4 MiB made of nothing but the secret: a peer that echoes the key
// over and over. The long key is masked wherever it stands, the one-letter key only where it
// stands alone ("e e e ..."), the hardest case for the whole-run check.
void BM_MaskFourMiBOfKey(benchmark::State& state) {
  const bool long_key = state.range(0) != 0;
  const std::string key = long_key ? "sk-0123456789abcdefghijkl" : "e";
  const std::string unit = long_key ? key : key + " ";
  std::string body;
  body.reserve(4u << 20);
  while (body.size() + unit.size() <= (4u << 20)) body += unit;
  const std::vector<std::string> masked{key};
  const auto match = long_key ? service::Match::Anywhere : service::Match::WholeTokens;
  for (auto _ : state) {
    auto shown = service::mask(body, masked, match);
    benchmark::DoNotOptimize(shown);
  }
  state.SetLabel(long_key ? "25-character key" : "one-letter key");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_MaskFourMiBOfKey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
