/*
 * Tests for the `retranscribe_take` command, which sends a stored take's recording to the default
 * transcription provider again and rewrites the take from the answer. Each test builds a `Rig`,
 * stores takes with optional WAV files, invokes the command and then checks four things: the
 * reply, the take row, the usage table and the `data-changed` events. Most tests replace the
 * pipeline's transcribe hook so that every request is recorded and answered with `Rig::reply`. The
 * last two tests clear that hook to null and answer from a local `FakeHttpServer` instead.
 */
#include "pipeline/retranscribe.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "commands/takes.hpp"
#include "db/providers.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "pipeline/text.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Json;
using fakes::RecordingResponder;
using Kind = RecordingResponder::Reply::Kind;
using Strings = std::vector<std::string>;

// Builds a signal that is not constant: n samples at 0.25, with indices 0, 5, 10 and so on set to
// -0.5; n of 0 gives an empty vector.
std::vector<float> tone(std::size_t n) {
  std::vector<float> samples(n, 0.25f);
  for (std::size_t i = 0; i < n; i += 5) samples[i] = -0.5f;
  return samples;
}

// Its defaults describe a take that failed with a provider error and whose recording is named
// t1.wav; tests override single fields with designated initializers.
struct StoredTake {
  std::string id = "t1";
  std::string status = "error";
  std::optional<std::string> error = "The provider is having trouble (503 Service Unavailable)";
  std::string text = "";
  std::string created_at = "2026-02-14T09:30:00.000000+00:00";
  std::optional<std::string> audio_file = "t1.wav";
};

// The application with the take commands, a local provider as the default and a stand-in for
// the provider that answers what the test sets and keeps every request.
class Rig {
 public:
  // `add_state` must run first, because `dir()` and `db()` read the state it creates.
  Rig() {
    t.add_state();
    fs::create_directories(dir());
    auto provider = db::providers::insert(
        db(), {"whisper-cpp", "Local", "http://127.0.0.1:9", "sk-local", "base-model", nullptr});
    EXPECT_TRUE(provider.has_value());
    provider_id = provider->id;
    // Polish is off and layout is on so that the request test can see both flags carried into the
    // request unchanged.
    change_settings([&](db::AppSettings& s) {
      s.default_transcription_provider_id = provider_id;
      s.polish = false;
      s.layout = true;
    });
    // The worker calls this hook, so the request list, the reply and the callback are all read
    // under the mutex; `during_request` runs while the command is waiting for the answer.
    t.app.pipeline.transcribe = [this](const http::Client&, const ai::TranscribeRequest& r) {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      if (during_request) during_request();
      return reply;
    };
  }

  const fs::path& dir() const { return t.app.state->recordings_dir; }
  const db::DbPool& db() const { return t.app.state->db; }

  void change_settings(const std::function<void(db::AppSettings&)>& change) {
    auto settings = db::settings::load(db()).value();
    change(settings);
    EXPECT_TRUE(db::settings::save(db(), settings).has_value());
  }
  // Inserts the row with ?2 used for both transcript and output, and with duration 5, latency 777
  // and peaks '1 2', so later checks can tell rewritten fields from kept ones. The file is written
  // only when both bytes and a file name are given, so passing nullopt leaves the row pointing at
  // a missing file. `ASSERT_*` here ends only this helper, not the test.
  void store(const StoredTake& take, std::optional<std::vector<std::uint8_t>> file) {
    auto lease = db().acquire();
    ASSERT_TRUE(lease.has_value());
    auto done = db::execute(
        **lease,
        "INSERT INTO takes (id, transcript, output, duration_ms, latency_ms, word_count, "
        "transcription_model, status, error, audio_file, peaks, created_at) "
        "VALUES (?1, ?2, ?2, 5, 777, 0, '', ?3, ?4, ?5, '1 2', ?6)",
        take.id, take.text, take.status, take.error, take.audio_file, take.created_at);
    ASSERT_TRUE(done.has_value()) << done.error().display(false);
    if (file && take.audio_file) {
      std::ofstream out(dir() / *take.audio_file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file->data()), static_cast<long>(file->size()));
    }
  }
  // The default 16,000 samples give a one-second recording, judging by the duration test.
  void store(const StoredTake& take, std::size_t samples = 16'000) {
    store(take, audio::encode_wav(tone(samples)));
  }

  RecordingResponder::Reply call(const std::string& id) {
    return t.invoke("retranscribe_take", {{"id", id}});
  }
  db::Take take(const std::string& id = "t1") { return db::takes::get(db(), id).value(); }
  // Each row reads as "created_at words duration_ms", oldest first.
  Strings usage() {
    return fakes::column(db(),
                         "SELECT created_at || ' ' || words || ' ' || duration_ms AS v "
                         "FROM usage ORDER BY created_at");
  }
  // Drains the main queue first so that events posted from the worker are delivered, then clears
  // them so the next call returns only newer events.
  Strings changes() {
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://data-changed") out.push_back(e.json);
    t.shell.page_events.clear();
    return out;
  }
  std::size_t request_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }

  // Declared first, so English is in force before `t` is built and stays until after `t` is
  // destroyed.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t{[] {
    lib::CommandTable table;
    commands::register_takes(table);
    return table;
  }()};
  std::string provider_id;
  std::mutex mutex;  // guards requests, reply and during_request against the worker
  std::vector<ai::TranscribeRequest> requests;
  // The first text is what the provider heard and the second is the cleaned one. The success test
  // shows the usage row counting the first (4 words) while the take stores the second with a
  // word_count of 3.
  Result<ai::Transcript> reply = ai::Transcript{"um hello there world", "Hello there, world."};
  std::function<void()> during_request;
};

TEST(Retranscribe, WhatIsMissingIsNamedAndNothingChanges) {
  struct Case {
    bool chinese;
    std::string id;
    std::string text;
  };
  // Each case fails at a different step: no row, a row without a file name, a file name whose file
  // is missing, and a name that leads outside the recordings directory, which is reported like a
  // missing file.
  const Case cases[] = {
      {false, "nobody", "that take not found"},
      {true, "nobody", "找不到这条记录"},
      {false, "no-recording", "a recording for that take not found"},
      {true, "no-recording", "找不到这条记录的录音"},
      {false, "file-gone", "that recording not found"},
      {true, "file-gone", "找不到这段录音"},
      {false, "bad-name", "that recording not found"},
  };
  Rig rig;
  rig.store({.id = "no-recording", .audio_file = std::nullopt});
  rig.store({.id = "file-gone", .audio_file = "file-gone.wav"}, std::nullopt);
  rig.store({.id = "bad-name", .audio_file = "../escape.wav"});
  for (const auto& c : cases) {
    fakes::ScopedUiLanguage language(c.chinese);
    auto reply = rig.call(c.id);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text) << c.id;
  }
  // No failure may reach the provider, touch the stored error, add usage or announce a change.
  EXPECT_EQ(rig.request_count(), 0u);
  EXPECT_EQ(rig.take("no-recording").error, StoredTake{}.error);
  EXPECT_TRUE(rig.usage().empty());
  EXPECT_TRUE(rig.changes().empty());
}

// The reader's own message is kept untranslated after the localized "microphone" prefix.
TEST(Retranscribe, AFileThatIsNotAWavIsAnAudioErrorWithTheReadersText) {
  Rig rig;
  const std::string text = "not audio at all";
  rig.store({}, std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(rig.call("t1").text, "microphone: could not read the recording: not a RIFF file");
  fakes::ScopedUiLanguage chinese(true);
  EXPECT_EQ(rig.call("t1").text, "麦克风：could not read the recording: not a RIFF file");
  EXPECT_EQ(rig.request_count(), 0u);
  EXPECT_TRUE(rig.changes().empty());
}

// The built-in provider is stored with an empty key; without a session the command fails with
// `sign_in_required` (401) before any request is sent and the take keeps its error status.
TEST(Retranscribe, TheBuiltInServiceWithoutASessionSendsNothing) {
  Rig rig;
  auto builtin = db::providers::insert(
      rig.db(), {"quillowind", "Built-in", "https://example.invalid/v1", "", "m", nullptr});
  ASSERT_TRUE(builtin.has_value());
  rig.change_settings(
      [&](db::AppSettings& s) { s.default_transcription_provider_id = builtin->id; });
  rig.store({});
  auto reply = rig.call("t1");
  EXPECT_EQ(reply.kind, Kind::Failure);
  EXPECT_EQ(reply.text, AppError::service("sign_in_required", 401).display(false));
  EXPECT_EQ(rig.request_count(), 0u);
  EXPECT_EQ(rig.take().status, "error");
  EXPECT_TRUE(rig.changes().empty());
}

TEST(Retranscribe, DurationComesFromTheSampleCountTruncated) {
  struct Case {
    std::size_t samples;
    std::int64_t duration_ms;
  };
  // The cases imply 16 samples per millisecond, truncated: 15,999 gives 999.94, which becomes 999;
  // 8 gives 0.5, which becomes 0; 24,008 gives 1500.5, which becomes 1500.
  for (const Case c : {Case{16'000, 1000}, Case{15'999, 999}, Case{8, 0}, Case{24'008, 1500}}) {
    Rig rig;
    rig.store({}, c.samples);
    auto reply = rig.call("t1");
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    EXPECT_EQ(Json::parse(reply.text)["durationMs"], c.duration_ms) << c.samples;
  }
}

TEST(Retranscribe, ASuccessRewritesTheFailedTakeAndCountsItOnItsOwnDay) {
  Rig rig;
  const std::vector<float> samples = tone(32'000);
  // A folder is attached to the take so the test can show that a rewrite keeps it.
  rig.store({.created_at = "2026-02-14T09:30:00.000000+00:00"}, audio::encode_wav(samples));
  fakes::exec(rig.db(),
              "INSERT INTO folders (id, name, created_at, updated_at) VALUES "
              "('f', 'f', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
              "UPDATE takes SET folder_id = 'f'");

  auto reply = rig.call("t1");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  const db::Take after = rig.take();
  EXPECT_EQ(Json::parse(reply.text), after.to_value());
  EXPECT_EQ(after.transcript, "Hello there, world.");
  EXPECT_EQ(after.output, "Hello there, world.");
  EXPECT_EQ(after.word_count, 3);
  EXPECT_EQ(after.duration_ms, 2000);
  EXPECT_EQ(after.transcription_model, "base-model");
  EXPECT_EQ(after.status, "ok");
  EXPECT_EQ(after.error, std::nullopt);
  // Peaks and sent bytes are compared with a decode of the encoded samples, which is what the
  // command reads from disk.
  EXPECT_EQ(after.peaks, pipeline::peaks(audio::decode_wav(audio::encode_wav(samples)).value()));
  // What stays.
  EXPECT_EQ(after.latency_ms, 777);
  EXPECT_EQ(after.folder_id, "f");
  EXPECT_EQ(after.audio_file, "t1.wav");
  EXPECT_EQ(after.created_at, "2026-02-14T09:30:00.000000+00:00");
  // The usage row counts what the provider heard, on the day the take was spoken.
  EXPECT_EQ(rig.usage(), Strings{"2026-02-14T09:30:00.000000+00:00 4 2000"});
  EXPECT_EQ(rig.changes(), Strings{"\"history\""});

  ASSERT_EQ(rig.request_count(), 1u);
  const auto& sent = rig.requests[0];
  EXPECT_FALSE(sent.audio.opus);
  EXPECT_EQ(sent.audio.bytes,
            audio::encode_wav(audio::decode_wav(audio::encode_wav(samples)).value()));
  EXPECT_EQ(sent.provider.id, rig.provider_id);
  EXPECT_FALSE(sent.polish);
  EXPECT_TRUE(sent.layout);
  EXPECT_TRUE(fs::exists(rig.dir() / "t1.wav"));
}

// A take that was already ok is rewritten, but it adds no usage row.
TEST(Retranscribe, AGoodTakeIsRewrittenWithoutASecondUsageRow) {
  Rig rig;
  rig.store({.status = "ok", .error = std::nullopt, .text = "edited by hand"});
  auto reply = rig.call("t1");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  EXPECT_EQ(rig.take().transcript, "Hello there, world.");
  EXPECT_EQ(rig.take().output, "Hello there, world.");
  EXPECT_TRUE(rig.usage().empty());
  EXPECT_EQ(rig.changes(), Strings{"\"history\""});
}

// A failure replaces only the error field, worded in the UI language at the time of the call, and
// it still announces a history change.
TEST(Retranscribe, AFailedRequestFillsOnlyTheErrorInTheLanguageOfTheMoment) {
  struct Case {
    StoredTake stored;
    bool chinese;
  };
  const Case cases[] = {
      {{.status = "ok", .error = std::nullopt, .text = "kept text"}, false},
      {{.status = "error", .error = "an older failure", .text = ""}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    fakes::ScopedUiLanguage language(c.chinese);
    rig.reply = std::unexpected(AppError::no_speech());
    rig.store(c.stored);
    const db::Take before = rig.take();

    auto reply = rig.call("t1");
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, AppError::no_speech().display(c.chinese));
    db::Take expected = before;
    expected.error = AppError::no_speech().display(c.chinese);
    EXPECT_EQ(rig.take(), expected) << c.stored.status;
    EXPECT_TRUE(rig.usage().empty());
    EXPECT_EQ(rig.changes(), Strings{"\"history\""});
  }
}

// Deleting every take mid-request makes the final update miss. A usage row is still recorded on
// success and none on failure, and no change is announced either way.
TEST(Retranscribe, ATakeDeletedWhileTheRequestRunsIsNotFoundAndItsUsageStays) {
  for (bool succeeds : {true, false}) {
    Rig rig;
    rig.store({});
    if (!succeeds) rig.reply = std::unexpected(AppError::provider("refused"));
    rig.during_request = [&rig] { fakes::exec(rig.db(), "DELETE FROM takes"); };
    auto reply = rig.call("t1");
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, "that take not found");
    EXPECT_EQ(rig.usage().size(), succeeds ? 1u : 0u);
    EXPECT_TRUE(rig.changes().empty());
  }
}

// This test uses the real client against a local server that answers 401. The key inside the
// provider's message is replaced by asterisks in both the reply and the stored error, and exactly
// one request is made.
TEST(Retranscribe, TheStoredErrorNeverHoldsTheKey) {
  Rig rig;
  fakes::FakeHttpServer server;
  server.reply({.status = 401,
                .body = R"({"error":{"message":"Incorrect API key provided: sk-very-secret"}})"});
  auto provider = db::providers::insert(
      rig.db(), {"whisper-cpp", "Echo", server.base_url(), "sk-very-secret", "m", nullptr});
  ASSERT_TRUE(provider.has_value());
  rig.change_settings(
      [&](db::AppSettings& s) { s.default_transcription_provider_id = provider->id; });
  rig.t.app.pipeline.transcribe = nullptr;  // the real client
  rig.store({});

  auto reply = rig.call("t1");
  EXPECT_EQ(reply.kind, Kind::Failure);
  EXPECT_EQ(reply.text,
            "The API key was rejected (401 Unauthorized): Incorrect API key provided: ***");
  EXPECT_EQ(rig.take().error, reply.text);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The recording's length, known from the file, bounds the new text as it bounds a dictation's;
// the take says it was cut until a later answer fits.
TEST(Retranscribe, AnAnswerLongerThanTheRecordingIsCutAndTheTakeSaysSo) {
  Rig rig;
  fakes::ScopedUiLanguage chinese(true);
  fakes::FakeHttpServer server;
  // The explicit length of 7 bytes keeps the leading NUL byte, followed by two 3-byte characters;
  // the NUL byte does not appear in the kept text.
  std::string flood("\0开始", 7);
  for (int i = 0; i < 1'000'000; ++i) flood += "语";
  server.reply({.body = Json{{"text", flood}}.dump()});
  server.reply({.body = R"({"text":"短句。"})"});
  auto provider = db::providers::insert(
      rig.db(), {"whisper-cpp", "Hostile", server.base_url(), "", "m", nullptr});
  ASSERT_TRUE(provider.has_value());
  rig.change_settings(
      [&](db::AppSettings& s) { s.default_transcription_provider_id = provider->id; });
  rig.t.app.pipeline.transcribe = nullptr;  // the real client
  rig.store({}, 16'000);                    // one second: at most 1,000 + 80 characters

  auto reply = rig.call("t1");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  // The kept text is 1,079 characters ("开始" plus 1,077 "语") and an ellipsis, 1,080 in all,
  // matching the one-second bound. Each CJK character counts as a word, which gives a word_count
  // of 1079.
  std::string kept = "开始";
  for (int i = 0; i < 1077; ++i) kept += "语";
  kept += "…";
  db::Take after = rig.take();
  EXPECT_EQ(Json::parse(reply.text), after.to_value());
  EXPECT_EQ(after.status, "ok");
  EXPECT_EQ(after.transcript, kept);
  EXPECT_EQ(after.output, kept);
  EXPECT_EQ(after.word_count, 1079);
  // A mark, worded by the page in the language it shows: this take outlives the Chinese of now.
  EXPECT_EQ(after.error, "cut:local-server");
  EXPECT_EQ(rig.usage(), Strings{"2026-02-14T09:30:00.000000+00:00 1079 1000"});

  // The second queued answer fits the bound, so the cut mark is cleared and exactly two requests
  // reach the server.
  reply = rig.call("t1");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  after = rig.take();
  EXPECT_EQ(after.output, "短句。");
  EXPECT_EQ(after.error, std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
