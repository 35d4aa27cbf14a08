#include "pipeline/pipeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "db/folders.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "db/takes.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/loopback_provider.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/resident.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "lib/invoke.hpp"
#include "pipeline/recover.hpp"
#include "pipeline/retranscribe.hpp"
#include "pipeline/text.hpp"
#include "recordings/recordings.hpp"
#include "retention/retention.hpp"
#include "state/state.hpp"
#include "util/json.hpp"
#include "util/logger.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeCapture;
using Strings = std::vector<std::string>;

using fakes::eventually;
using fakes::use_loopback_provider;

// A microphone whose every stream delivers `ms` milliseconds of 16 kHz audio at once.
FakeCapture::Script speaking(std::uint64_t ms) {
  auto script = fakes::one_microphone();
  std::vector<float> samples(ms * 16, 0.25f);
  for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = -0.5f;
  script.steps = {{0ms, fakes::bytes_of(samples)}};
  return script;
}

struct Requests {
  std::mutex mutex;
  std::vector<ai::TranscribeRequest> seen;
  Result<ai::Transcript> reply = ai::Transcript{"one two three four", "One, two, three."};

  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

void add_folder(const db::DbPool& db, const std::string& id) {
  fakes::exec(
      db, fmt::format("INSERT OR IGNORE INTO folders (id, parent_id, name, position, created_at, "
                      "updated_at) VALUES ('{}', NULL, '{}', 0, '2026-01-01T00:00:00Z', "
                      "'2026-01-01T00:00:00Z')",
                      id, id));
}

// The application on a fake microphone that delivers `ms` of audio per run, a loopback
// provider as the default, a stand-in transcriber, short timers, and the fake keyboard and
// clipboard.
class Rig {
 public:
  explicit Rig(FakeCapture::Script script) {
    auto capture = std::make_unique<FakeCapture>(std::move(script));
    mic = capture->record();
    t.add_state(std::move(capture));
    init();
  }
  explicit Rig(std::uint64_t ms = 1200) : Rig(speaking(ms)) {}
  // On a database whose connections wait only `busy_timeout` for a file someone else holds.
  Rig(std::uint64_t ms, std::chrono::milliseconds busy_timeout) {
    t.db_options.connection.busy_timeout = busy_timeout;
    auto capture = std::make_unique<FakeCapture>(speaking(ms));
    mic = capture->record();
    t.add_state(std::move(capture));
    init();
  }
  // On an audio channel that the test serves itself.
  explicit Rig(audio::Sender audio) {
    t.add_state(std::move(audio));
    init();
  }

  void init() {
    std::filesystem::create_directories(t.app.state->recordings_dir);
    keyboard.install(t.app);
    auto& timings = t.app.pipeline.timings;
    timings.done_reset = 150ms;
    timings.error_reset = 250ms;
    timings.paste_settle = 0ms;
    timings.restore_delay = 0ms;
    timings.fetch_grace = 200ms;
    timings.main_wait = 2s;
    t.app.pipeline.transcribe = [requests = requests](const http::Client&,
                                                      const ai::TranscribeRequest& r) {
      std::lock_guard lock(requests->mutex);
      requests->seen.push_back(r);
      return requests->reply;
    };
    use_loopback_provider(t);
    auto windows = rt::run_on_main(t.main, [&] {
      return t.shell.create_window({.label = "main"}) &&
             t.shell.create_window({.label = "overlay"});
    });
    EXPECT_TRUE(windows.value_or(false));
  }

  void change_settings(const std::function<void(db::AppSettings&)>& change) {
    auto settings = db::settings::load(t.app.state->db).value();
    change(settings);
    EXPECT_TRUE(db::settings::save(t.app.state->db, settings));
  }

  // Page events of one name (with the label when sent to one window), once everything posted
  // so far has reached the fake shell.
  Strings events(const std::string& name) {
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == name) out.push_back(e.label ? *e.label + " " + e.json : e.json);
    return out;
  }
  // Where the first page event of that name (whose payload holds `part`) came among all of them.
  std::size_t index_of(const std::string& name, const std::string& part = "") {
    EXPECT_TRUE(t.main.drain());
    const auto& all = t.shell.page_events;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name && all[i].json.find(part) != std::string::npos) return i;
    ADD_FAILURE() << "no " << name << " holding " << part;
    return all.size();
  }
  Strings stages() {
    Strings out;
    for (const auto& json : events("quillowind://status"))
      out.push_back(nlohmann::json::parse(json)["stage"].get<std::string>());
    return out;
  }
  state::Status status() { return t.app.state->current_status(); }
  Strings column(const std::string& sql) { return fakes::column(t.app.state->db, sql); }
  std::vector<db::Take> takes() {
    std::vector<db::Take> out;
    for (const auto& id : column("SELECT id AS v FROM takes ORDER BY rowid"))
      out.push_back(db::takes::get(t.app.state->db, id).value());
    return out;
  }
  bool mic_opened() {
    for (const auto& call : mic->seen().calls)
      if (call.starts_with("open")) return true;
    return false;
  }
  bool visible(const char* label) {
    return rt::run_on_main(t.main, [&] { return t.shell.is_visible(label); }).value();
  }
  bool idle_again() {
    return eventually([&] { return status().stage == state::Stage::Idle; });
  }
  // Records until the fake microphone has delivered its audio, then stops.
  Result<void> dictate() {
    const int before = mic->seen().steps_done;
    if (auto started = pipeline::start(t.app); !started) return started;
    EXPECT_TRUE(mic->wait([&](const FakeCapture::Seen& s) { return s.steps_done > before; }));
    return pipeline::finish(t.app);
  }
  // The tray's Quit, a SIGTERM, a SIGINT or a SIGHUP, as the shell hands it over.
  void request_quit() {
    ASSERT_TRUE(t.app.request_quit);
    ASSERT_TRUE(rt::run_on_main(t.main, [&] { t.app.request_quit(); }));
  }
  std::optional<int> quit_code() {
    return rt::run_on_main(t.main, [&] { return t.shell.quit_code; }).value();
  }
  int quits() {
    return rt::run_on_main(
               t.main,
               [&] {
                 return static_cast<int>(std::ranges::count_if(
                     t.shell.calls, [](const std::string& c) { return c.starts_with("quit"); }));
               })
        .value();
  }
  // The provider answers only once the test lets it (or the rig goes away).
  std::function<void()> hold_provider() {
    auto gate = std::make_shared<std::promise<void>>();
    auto open = gate->get_future().share();
    t.app.pipeline.transcribe = [requests = requests, open](const http::Client&,
                                                            const ai::TranscribeRequest& r) {
      {
        std::lock_guard lock(requests->mutex);
        requests->seen.push_back(r);
      }
      open.wait();
      std::lock_guard lock(requests->mutex);
      return requests->reply;
    };
    held_ = [gate] {
      try {
        gate->set_value();
      } catch (const std::future_error&) {
      }
    };
    return held_;
  }
  ~Rig() {
    if (held_) held_();
  }
  // A command through the dispatcher, handed over on the main thread as the shell does.
  fakes::RecordingResponder::Reply invoke(std::string name) { return t.invoke(std::move(name)); }

  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
  std::shared_ptr<FakeCapture::Record> mic;
  std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
  fakes::FakeKeyboard keyboard{clipboard};
  std::shared_ptr<Requests> requests = std::make_shared<Requests>();

 private:
  std::function<void()> held_;
};

using Kind = fakes::RecordingResponder::Reply::Kind;

TEST(Pipeline, AFinishedRunPastesStoresAndReports) {
  Rig r(1200);
  r.clipboard->put("abc");
  ASSERT_TRUE(r.dictate());

  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  EXPECT_EQ(r.keyboard.events(), (Strings{"press Control", "click V", "release Control"}));
  EXPECT_EQ(r.clipboard->text(), "abc");  // the user's own text is back

  ASSERT_EQ(r.requests->count(), 1u);
  EXPECT_FALSE(r.requests->seen[0].audio.opus);  // a WAV for a local server
  EXPECT_EQ(r.requests->seen[0].provider.preset, "whisper-cpp");

  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  const auto& take = stored[0];
  EXPECT_EQ(take.status, "ok");
  EXPECT_EQ(take.transcript, "One, two, three.");
  EXPECT_EQ(take.output, "One, two, three.");
  EXPECT_EQ(take.word_count, 3);
  EXPECT_EQ(take.duration_ms, 1200);
  EXPECT_EQ(take.transcription_model, "base");
  EXPECT_TRUE(take.peaks && !take.peaks->empty());
  ASSERT_TRUE(take.audio_file);
  EXPECT_TRUE(std::filesystem::exists(r.t.app.state->recordings_dir / *take.audio_file));
  // The usage row counts what the provider heard, not the delivered text.
  EXPECT_EQ(r.column("SELECT CAST(words AS TEXT) || '/' || duration_ms AS v FROM usage"),
            Strings{"4/1200"});

  auto results = r.events("quillowind://result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(results[0])["id"], take.id);
  EXPECT_EQ(r.events("quillowind://data-changed"), Strings{"\"history\""});
  EXPECT_EQ(r.status(), (state::Status{state::Stage::Done, "One, two, three.", std::nullopt}));
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_FALSE(r.visible("overlay"));

  ASSERT_TRUE(r.idle_again());
  EXPECT_EQ(r.stages(), (Strings{"recording", "transcribing", "done", "idle"}));
}

// A provider on this computer that answers far more than anyone could say in the recording, or
// text full of controls: what is pasted, stored, announced and shown is bounded by the
// recording's length, cut at a word's end or on a character, ended with "…", marked as cut by a
// server on this computer, and holds no controls.
TEST(Pipeline, AHostileProvidersTextIsBoundedAndCleanedBeforeAnyoneSeesIt) {
  // 1,200 ms of speech hold at most 1,000 + 96 characters, "…" the last of them.
  const std::size_t ceiling = 1096;
  const std::string cut_note(pipeline::kCutByLocalServer);
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
    bool cut;
  };
  std::string chinese;
  for (int i = 0; i < 2000; ++i) chinese += "语";
  std::string chinese_kept;
  for (std::size_t i = 0; i + 1 < ceiling; ++i) chinese_kept += "语";
  chinese_kept += "…";
  const Case cases[] = {
      {"3 MB of one word", std::string(3'000'000, 'w'), std::string(ceiling - 1, 'w') + "…", true},
      {"100,000 line breaks", "start\n" + std::string(100'000, '\n') + "end", "start…", true},
      {"controls", std::string("he\0llo\x01 wor\x7fld\tand\r\nmore\x1b[2J\xc2\x85", 30),
       "hello world\tand\r\nmore[2J", false},
      {"Chinese", chinese, chinese_kept, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(1200);
    fakes::FakeHttpServer server;
    server.reply({.body = nlohmann::json{{"text", c.text}}.dump()});
    auto provider = db::providers::insert(
        r.t.app.state->db, {"whisper-cpp", "Hostile", server.base_url(), "", "m", nullptr});
    ASSERT_TRUE(provider);
    r.change_settings(
        [&](db::AppSettings& s) { s.default_transcription_provider_id = provider->id; });
    r.t.app.pipeline.transcribe = nullptr;  // the real client

    ASSERT_TRUE(r.dictate());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(r.keyboard.pasted(), Strings{c.kept});
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "ok");
    EXPECT_EQ(stored[0].transcript, c.kept);
    EXPECT_EQ(stored[0].output, c.kept);
    EXPECT_EQ(stored[0].word_count, static_cast<std::int64_t>(pipeline::word_count(c.kept)));
    // Said where the history and the home page show it, never in the text that was pasted.
    EXPECT_EQ(stored[0].error, c.cut ? std::optional(cut_note) : std::nullopt);
    EXPECT_EQ(r.events("quillowind://result"), Strings{util::json::to_text(stored[0].to_value())});
    EXPECT_EQ(r.status(), (state::Status{state::Stage::Done, c.kept, std::nullopt}));
  }
}

TEST(Pipeline, TheDictationCommandsAnswerNullOrTheErrorText) {
  Rig r(600);
  EXPECT_EQ(r.invoke("start_dictation").text, "null");
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  auto again = r.invoke("start_dictation");
  EXPECT_EQ(again.kind, Kind::Failure);
  EXPECT_EQ(again.text, "A dictation run is already in progress.");
  EXPECT_EQ(r.invoke("toggle_dictation").text, "null");
  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  EXPECT_EQ(r.invoke("stop_dictation").text, "null");  // nothing runs: a quiet tidy-up
  EXPECT_EQ(r.invoke("cancel_dictation").text, "null");
  EXPECT_EQ(r.takes().size(), 1u);
}

// The tray and the shortcuts sit above the pipeline: it reaches them through the hooks start-up
// sets, in the order a run needs them, and a run without them (nothing wired) still completes.
TEST(Pipeline, ItReachesTheTrayAndTheCancelShortcutOnlyThroughItsHooks) {
  Rig r(600);
  r.change_settings([](db::AppSettings& s) { s.cancel_shortcut = "  Shift+Escape "; });
  auto calls = std::make_shared<Strings>();
  auto mutex = std::make_shared<std::mutex>();
  auto note = [calls, mutex](std::string call) {
    std::lock_guard lock(*mutex);
    calls->push_back(std::move(call));
  };
  r.t.app.pipeline.set_recording_icon = [note](lib::App&, bool on) {
    note(on ? "icon on" : "icon off");
  };
  r.t.app.pipeline.register_cancel = [note](lib::App&, const std::string& accelerator) {
    note("register " + accelerator);
  };
  r.t.app.pipeline.unregister_cancel = [note](lib::App&) { note("unregister"); };
  ASSERT_TRUE(r.dictate());
  {
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*calls, (Strings{"icon on", "register Shift+Escape", "unregister"}));
  }

  r.t.app.pipeline.set_recording_icon = nullptr;
  r.t.app.pipeline.register_cancel = nullptr;
  r.t.app.pipeline.unregister_cancel = nullptr;
  ASSERT_TRUE(r.idle_again());
  ASSERT_TRUE(r.dictate());
  EXPECT_EQ(r.takes().size(), 2u);
  pipeline::cancel(r.t.app);
  EXPECT_FALSE(r.t.app.gate->busy());
}

TEST(Pipeline, AStartWhileBusyIsRefusedAndChangesNothing) {
  Rig r;
  ASSERT_TRUE(pipeline::start(r.t.app));
  auto before = r.stages();
  auto again = pipeline::start(r.t.app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(false), "A dictation run is already in progress.");
  {
    fakes::ScopedUiLanguage chinese(true);
    EXPECT_EQ(pipeline::start(r.t.app).error().display(), "上一次语音输入尚未结束");
  }
  EXPECT_EQ(r.stages(), before);
  EXPECT_EQ(r.status().stage, state::Stage::Recording);
  EXPECT_TRUE(r.visible("overlay"));
  pipeline::cancel(r.t.app);
  EXPECT_EQ(r.status().stage, state::Stage::Idle);
  EXPECT_FALSE(r.visible("overlay"));
  EXPECT_TRUE(r.takes().empty());
}

TEST(Pipeline, RecordingsShorterThan300msLeaveNoTrace) {
  struct Case {
    std::uint64_t ms;
    Strings stages;
    std::size_t takes;
  };
  for (const auto& c :
       {Case{299, {"recording", "idle"}, 0}, Case{300, {"recording", "transcribing", "done"}, 1}}) {
    SCOPED_TRACE(c.ms);
    fakes::CapturedLog log("quillowind_lib::pipeline");
    Rig r(c.ms);
    ASSERT_TRUE(r.dictate());
    EXPECT_EQ(r.stages(), c.stages);
    EXPECT_EQ(r.takes().size(), c.takes);
    EXPECT_EQ(r.column("SELECT id AS v FROM usage").size(), c.takes);
    EXPECT_EQ(r.events("quillowind://data-changed").size(), c.takes);
    EXPECT_EQ(r.requests->count(), c.takes);
    EXPECT_FALSE(r.t.app.gate->busy());
    bool logged = false;
    for (const auto& m : log.messages()) logged |= m == "discarding a 299ms recording";
    EXPECT_EQ(logged, c.takes == 0);
  }
}

TEST(Pipeline, TheBuiltInServiceWithoutASessionSendsTheUserToSignIn) {
  Rig r;
  // The built-in service's row as the start-up seed writes it: no session token yet.
  auto builtin = db::providers::insert(
                     r.t.app.state->db,
                     {"quillowind", "Quillowind", "https://127.0.0.1:9/v1", "", "asr", nullptr})
                     .value();
  r.change_settings([&](db::AppSettings& s) { s.default_transcription_provider_id = builtin.id; });

  auto started = pipeline::start(r.t.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), AppError::Kind::Service);
  EXPECT_EQ(started.error().code(), "sign_in_required");
  EXPECT_FALSE(r.mic_opened());
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_EQ(r.status().stage, state::Stage::Error);
  EXPECT_EQ(r.status().code, "sign_in_required");
  EXPECT_EQ(r.status().message, started.error().display());
  EXPECT_TRUE(r.visible("main"));
  EXPECT_EQ(r.events("quillowind://navigate"), Strings{"main \"sign-in\""});
  EXPECT_TRUE(r.takes().empty());
  EXPECT_TRUE(r.events("quillowind://data-changed").empty());
}

TEST(Pipeline, RetentionOffKeepsOnlyWhatItAllows) {
  {
    SCOPED_TRACE("history off: the usage row only, and no events");
    Rig r;
    r.change_settings([](db::AppSettings& s) { s.history_retention = db::Retention::Off; });
    ASSERT_TRUE(r.dictate());
    EXPECT_TRUE(r.takes().empty());
    EXPECT_EQ(r.column("SELECT id AS v FROM usage").size(), 1u);
    EXPECT_TRUE(r.events("quillowind://result").empty());
    EXPECT_TRUE(r.events("quillowind://data-changed").empty());
    EXPECT_EQ(r.status().stage, state::Stage::Done);
  }
  {
    SCOPED_TRACE("recordings off: the take without its recording");
    Rig r;
    r.change_settings([](db::AppSettings& s) { s.recording_retention = db::Retention::Off; });
    ASSERT_TRUE(r.dictate());
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].audio_file);
    EXPECT_TRUE(std::filesystem::is_empty(r.t.app.state->recordings_dir));
  }
}

TEST(Pipeline, AFailedTranscriptionStoresAnErrorTakeWithItsRecording) {
  Rig r;
  r.requests->reply = std::unexpected(AppError::service("quota_exhausted", 402));
  auto finished = r.dictate();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code(), "quota_exhausted");

  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].transcript, "");
  EXPECT_EQ(stored[0].output, "");
  EXPECT_EQ(stored[0].error, finished.error().display());
  EXPECT_EQ(stored[0].duration_ms, 1200);
  EXPECT_EQ(stored[0].transcription_model, "");
  EXPECT_TRUE(stored[0].audio_file);
  EXPECT_TRUE(stored[0].peaks);
  EXPECT_TRUE(r.column("SELECT id AS v FROM usage").empty());
  EXPECT_EQ(r.events("quillowind://data-changed"), Strings{"\"history\""});
  // The page learns that the failed take kept its recording before it learns of the failure.
  EXPECT_EQ(r.events("quillowind://result"), Strings{util::json::to_text(stored[0].to_value())});
  EXPECT_LT(r.index_of("quillowind://result"), r.index_of("quillowind://status", "\"error\""));
  EXPECT_EQ(r.status(), (state::Status{state::Stage::Error, finished.error().display(),
                                       std::string("quota_exhausted")}));
  EXPECT_EQ(r.events("quillowind://navigate"), Strings{"main \"plans\""});
  EXPECT_TRUE(r.keyboard.pasted().empty());
  // The error stays up with the overlay until the reset.
  EXPECT_TRUE(r.visible("overlay"));
  ASSERT_TRUE(r.idle_again());
  EXPECT_FALSE(r.visible("overlay"));
}

TEST(Pipeline, ATakeThatCouldNotBeStoredIsNeverAnnounced) {
  // A full disk or a locked database: neither the take nor its error take is stored, and the
  // page must not be told of a take it will not find in the history.
  Rig r;
  fakes::exec(r.t.app.state->db,
              "CREATE TRIGGER full BEFORE INSERT ON takes "
              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto finished = r.dictate();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), AppError::Kind::Db);
  EXPECT_TRUE(r.takes().empty());
  // Only the recording as it was kept while captured is left, for the next start.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(r.t.app.state->recordings_dir),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(std::filesystem::directory_iterator(r.t.app.state->recordings_dir)->path().extension(),
            ".spool");
  EXPECT_TRUE(r.events("quillowind://result").empty());
  EXPECT_EQ(r.status().stage, state::Stage::Error);
}

// The take's file is built once nothing the user waits for is left, from the upload's own WAV
// bytes or the recording itself: every way through must store the same, whole WAV file.
TEST(Pipeline, TheStoredRecordingIsTheSameWavWhateverWasUploadedAndHoweverItEnded) {
  enum class Fails { No, Upload, Paste };
  struct Case {
    const char* name;
    bool built_in;  // uploads Ogg Opus instead of WAV
    Fails fails;
  };
  std::string reference;
  for (const Case c : {Case{"local WAV upload", false, Fails::No},
                       Case{"built-in Ogg Opus upload", true, Fails::No},
                       Case{"local WAV upload that fails", false, Fails::Upload},
                       Case{"built-in Ogg Opus upload that fails", true, Fails::Upload},
                       Case{"local WAV upload whose paste fails", false, Fails::Paste},
                       Case{"built-in Ogg Opus upload whose paste fails", true, Fails::Paste}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.built_in) {
      auto builtin = db::providers::insert(r.t.app.state->db,
                                           {"quillowind", "Quillowind", "https://127.0.0.1:9/v1",
                                            "tok", "asr", nullptr})
                         .value();
      r.change_settings(
          [&](db::AppSettings& s) { s.default_transcription_provider_id = builtin.id; });
    }
    if (c.fails == Fails::Upload)
      r.requests->reply = std::unexpected(AppError::service("quota_exhausted", 402));
    if (c.fails == Fails::Paste) r.keyboard.fail(platform::Key::V, "click", "no display");
    EXPECT_EQ(r.dictate().has_value(), c.fails == Fails::No);

    ASSERT_EQ(r.requests->count(), 1u);
    EXPECT_EQ(r.requests->seen[0].audio.opus, c.built_in);
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored[0].audio_file);
    auto bytes = fakes::read_file(r.t.app.state->recordings_dir / *stored[0].audio_file);
    EXPECT_EQ(bytes.size(), 44u + 1200u * 16u * 2u);  // a 1.2 s 16 kHz 16-bit WAV
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    if (!c.built_in) {
      // The upload's bytes, which the take now owns, are the very file stored.
      const auto& sent = r.requests->seen[0].audio.bytes;
      EXPECT_EQ(bytes, std::string(sent.begin(), sent.end()));
    }
    if (reference.empty()) reference = bytes;
    EXPECT_EQ(bytes, reference);
  }
}

// A microphone that stops while the user speaks ends the run there and then, as a failure that
// says why, without waiting for the stop. What it recorded is kept as an error take with its
// recording (so it can be transcribed again), however short, as retention allows; nothing is
// sent or pasted as if it were the whole. Once the microphone is back, the next dictation works.
TEST(Pipeline, AMicrophoneThatStopsMidRecordingFailsTheRunAndKeepsWhatItHeard) {
  constexpr char kStopped[] = "The microphone stopped: Entity killed";
  struct Case {
    const char* name;
    std::uint64_t heard_ms;  // recorded before the stream failed
    db::Retention history;
    db::Retention recordings;
    const char* text;
    bool take;
    bool audio;
  };
  const auto kept = db::Retention::Forever;
  const auto off = db::Retention::Off;
  const Case cases[] = {
      {"after 1.2 s", 1200, kept, kept, kStopped, true, true},
      {"after 100 ms, shorter than a recording that is kept", 100, kept, kept, kStopped, true,
       true},
      {"at once", 0, kept, kept,
       "The microphone stopped before anything was recorded: Entity killed", false, false},
      // A failed take keeps its recording whatever the recordings' setting: it is what
      // "Transcribe again" needs.
      {"recordings off", 1200, kept, off, kStopped, true, true},
      {"history off", 1200, off, kept, kStopped, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = speaking(1200);
    std::vector<FakeCapture::Step> dying;
    if (c.heard_ms > 0)
      dying.push_back({0ms, fakes::bytes_of(std::vector<float>(c.heard_ms * 16, 0.25f))});
    dying.push_back({.error = "Entity killed"});
    script.first_streams = {dying};
    Rig r(script);
    r.change_settings([&](db::AppSettings& s) {
      s.history_retention = c.history;
      s.recording_retention = c.recordings;
    });

    ASSERT_TRUE(pipeline::start(r.t.app));
    // Nobody presses stop: the failure itself ends the run.
    ASSERT_TRUE(eventually([&] { return !r.t.app.gate->busy(); }));
    EXPECT_EQ(r.status(), (state::Status{state::Stage::Error, std::string(c.text), std::nullopt}));
    EXPECT_EQ(r.stages(), (Strings{"recording", "error"}));
    EXPECT_EQ(r.requests->count(), 0u);
    EXPECT_TRUE(r.keyboard.pasted().empty());
    EXPECT_TRUE(r.column("SELECT id AS v FROM usage").empty());
    // The stored error take is announced, so the page can offer it for another try.
    EXPECT_EQ(r.events("quillowind://result").size(), c.take ? 1u : 0u);
    EXPECT_EQ(r.mic->seen().open_streams, 0);

    auto stored = r.takes();
    ASSERT_EQ(stored.size(), c.take ? 1u : 0u);
    EXPECT_EQ(r.events("quillowind://data-changed"), c.take ? Strings{"\"history\""} : Strings{});
    if (c.take) {
      EXPECT_EQ(stored[0].status, "error");
      EXPECT_EQ(stored[0].error, c.text);
      EXPECT_EQ(stored[0].output, "");
      EXPECT_EQ(stored[0].duration_ms, static_cast<std::int64_t>(c.heard_ms));
      EXPECT_TRUE(stored[0].peaks);
      ASSERT_EQ(stored[0].audio_file.has_value(), c.audio);
      if (c.audio) {
        EXPECT_EQ(fakes::read_file(r.t.app.state->recordings_dir / *stored[0].audio_file).size(),
                  44u + c.heard_ms * 16u * 2u);
      }
    }

    // The microphone is back: the next dictation records and delivers the whole of it.
    ASSERT_TRUE(r.dictate());
    EXPECT_EQ(r.status().stage, state::Stage::Done);
    EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  }
}

// The audio channel served by the test: every start is answered at once and its failure
// handler kept, every stop answers `stopped`. Goes after the rig it serves.
class ServedMicrophone {
 public:
  ServedMicrophone(Rig& r, audio::Sender sender, audio::Receiver receiver, audio::Captured stopped)
      : sender_(std::move(sender)),
        thread_([&r, this, receiver = std::move(receiver), stopped]() mutable {
          while (auto command = receiver.next()) {
            if (auto* start = std::get_if<audio::Start>(&*command)) {
              {
                std::lock_guard lock(mutex_);
                handlers_.push_back(start->on_lost);
              }
              r.t.app.state->meter->capturing = true;
              start->reply.send({});
            } else if (auto* stop = std::get_if<audio::Stop>(&*command)) {
              r.t.app.state->meter->capturing = false;
              stop->reply.send(stopped);
            } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
              r.t.app.state->meter->capturing = false;
              cancel->reply.send({});
              if (ending_.load()) return;
            }
          }
        }) {}
  ~ServedMicrophone() {
    ending_ = true;
    audio::cancel(sender_);
    thread_.join();
  }

  // The failure handler of the nth start.
  audio::LostHandler handler(std::size_t n) {
    std::lock_guard lock(mutex_);
    return n < handlers_.size() ? handlers_[n] : nullptr;
  }

 private:
  audio::Sender sender_;
  std::atomic<bool> ending_{false};
  std::mutex mutex_;  // guards handlers_
  std::vector<audio::LostHandler> handlers_;
  std::thread thread_;
};

// The stream's failure and the user's stop may cross: whichever finish takes the run, a
// recording that ended early is a failure, never "done".
TEST(Pipeline, AStopThatFindsTheStreamFailedFailsTheRunToo) {
  auto [sender, receiver] = audio::command_channel();
  audio::Captured cut{std::vector<float>(800 * 16, 0.2f), 800};
  cut.stream_failure = "Connection terminated";
  Rig r(sender);
  ServedMicrophone mic(r, sender, std::move(receiver), cut);
  ASSERT_TRUE(pipeline::start(r.t.app));
  auto finished = pipeline::finish(r.t.app);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "The microphone stopped: Connection terminated");
  EXPECT_EQ(r.stages(), (Strings{"recording", "error"}));
  EXPECT_EQ(r.requests->count(), 0u);
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].duration_ms, 800);
  EXPECT_TRUE(stored[0].audio_file);
}

// A failure reported for a run that has ended belongs to that run alone: the next run records on.
TEST(Pipeline, ALateFailureOfAnEarlierRunLeavesTheNextRunAlone) {
  auto [sender, receiver] = audio::command_channel();
  Rig r(sender);
  ServedMicrophone mic(r, sender, std::move(receiver),
                       audio::Captured{std::vector<float>(1200 * 16, 0.2f), 1200});
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(pipeline::finish(r.t.app));
  ASSERT_TRUE(pipeline::start(r.t.app));
  auto first = mic.handler(0);
  ASSERT_TRUE(first);
  first("Entity killed");
  // Had its finish taken this run, the run would have ended well within this time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.status().stage, state::Stage::Recording);
  EXPECT_TRUE(r.t.app.gate->busy());
  ASSERT_TRUE(pipeline::finish(r.t.app));
  EXPECT_EQ(r.stages(),
            (Strings{"recording", "transcribing", "done", "recording", "transcribing", "done"}));
}

TEST(Pipeline, ASecondStopFindsNothingToDo) {
  Rig r;
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  auto first = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
  auto second = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(r.requests->count(), 1u);
  EXPECT_EQ(r.takes().size(), 1u);
  EXPECT_EQ(r.keyboard.pasted().size(), 1u);
}

TEST(Pipeline, AStopWithNothingRunningTidiesUp) {
  Rig r;
  ASSERT_TRUE(rt::run_on_main(r.t.main, [&] { (void)r.t.shell.show("overlay"); }));
  ASSERT_TRUE(pipeline::finish(r.t.app));
  EXPECT_FALSE(r.visible("overlay"));
  EXPECT_EQ(r.stages(), Strings{"idle"});
}

TEST(Pipeline, ATakeWhoseCategoryWentIsFiledUnderNone) {
  Rig r;
  const auto& db = r.t.app.state->db;
  add_folder(db, "drafts");
  r.change_settings([&](db::AppSettings& s) { s.current_folder_id = "drafts"; });
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  fakes::exec(db, "DELETE FROM folders WHERE id = 'drafts'");  // while the user speaks
  ASSERT_TRUE(pipeline::finish(r.t.app));
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "ok");
  EXPECT_FALSE(stored[0].folder_id);
  // A stale setting that names no category at all, and one that names a live category.
  for (const auto& [setting, filed] :
       {std::pair<std::string, std::optional<std::string>>{"gone", std::nullopt},
        {"notes", "notes"}}) {
    SCOPED_TRACE(setting);
    add_folder(db, "notes");
    r.change_settings([&](db::AppSettings& s) { s.current_folder_id = setting; });
    ASSERT_TRUE(r.dictate());
    EXPECT_EQ(r.takes().back().folder_id, filed);
  }
  EXPECT_EQ(r.column("SELECT id AS v FROM takes").size(), 3u);
}

TEST(Pipeline, AFailedStartHoldsTheMicrophoneUntilItsFailureIsDone) {
  // The test serves the audio thread's channel itself, so it can try a new start at the
  // moment the failure path closes the microphone.
  auto [sender, receiver] = audio::command_channel();
  Rig r(sender);
  std::promise<Result<void>> during_failure;
  std::thread audio_thread([&, receiver = std::move(receiver)]() mutable {
    while (auto command = receiver.next()) {
      if (auto* start = std::get_if<audio::Start>(&*command)) {
        start->reply.send(std::unexpected(AppError::audio("the microphone is unplugged")));
      } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
        during_failure.set_value(pipeline::start(r.t.app));
        cancel->reply.send({});
        return;
      }
    }
  });
  auto started = pipeline::start(r.t.app);
  audio_thread.join();
  ASSERT_FALSE(started);
  auto intruder = during_failure.get_future().get();
  ASSERT_FALSE(intruder);
  EXPECT_EQ(intruder.error().display(false), "A dictation run is already in progress.");
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_EQ(r.status().stage, state::Stage::Error);
  EXPECT_EQ(r.status().message, "microphone: the microphone is unplugged");
}

TEST(Pipeline, AStopDuringTheMicrophoneOpeningIsHonouredOnceItIsOpen) {
  struct Case {
    std::uint64_t ms;  // what the microphone has recorded when the stop reaches it
    Strings stages;
  };
  for (const auto& c :
       {Case{1200, {"recording", "transcribing", "done"}}, Case{299, {"recording", "idle"}}}) {
    SCOPED_TRACE(c.ms);
    auto [sender, receiver] = audio::command_channel();
    Rig r(sender);
    std::promise<void> stop_sent;
    // The microphone answers the start only after the stop has come and gone.
    std::thread audio_thread([&, receiver = std::move(receiver)]() mutable {
      while (auto command = receiver.next()) {
        if (auto* start = std::get_if<audio::Start>(&*command)) {
          stop_sent.get_future().wait();
          r.t.app.state->meter->capturing = true;
          start->reply.send({});
        } else if (auto* stop = std::get_if<audio::Stop>(&*command)) {
          r.t.app.state->meter->capturing = false;
          stop->reply.send(audio::Captured{std::vector<float>(c.ms * 16, 0.2f), c.ms});
          return;
        }
      }
    });
    auto start = std::async(std::launch::async, [&] { return pipeline::start(r.t.app); });
    ASSERT_TRUE(eventually([&] { return r.t.app.gate->phase() == pipeline::Phase::Starting; }));
    EXPECT_TRUE(pipeline::finish(r.t.app));  // the release of a quick push-to-talk
    stop_sent.set_value();
    EXPECT_TRUE(start.get());
    audio_thread.join();
    ASSERT_TRUE(eventually(
        [&] { return !r.t.app.gate->busy() && r.status().stage != state::Stage::Recording; }));
    EXPECT_EQ(r.stages(), c.stages);
  }
}

TEST(Pipeline, ACancelDuringTheMicrophoneOpeningAbandonsTheRunOnceItIsOpen) {
  auto [sender, receiver] = audio::command_channel();
  Rig r(sender);
  std::promise<void> cancel_sent;
  std::vector<std::string> commands;  // what reached the microphone, in order
  std::thread audio_thread([&, receiver = std::move(receiver)]() mutable {
    while (auto command = receiver.next()) {
      if (auto* start = std::get_if<audio::Start>(&*command)) {
        commands.push_back("start");
        cancel_sent.get_future().wait();
        r.t.app.state->meter->capturing = true;
        start->reply.send({});
      } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
        commands.push_back("cancel");
        r.t.app.state->meter->capturing = false;
        cancel->reply.send({});
        return;
      }
    }
  });
  auto start = std::async(std::launch::async, [&] { return pipeline::start(r.t.app); });
  ASSERT_TRUE(eventually([&] { return r.t.app.gate->phase() == pipeline::Phase::Starting; }));
  pipeline::cancel(r.t.app);
  // The microphone is still being opened for this run: nobody else may take it meanwhile.
  EXPECT_TRUE(r.t.app.gate->busy());
  EXPECT_FALSE(pipeline::start(r.t.app));
  cancel_sent.set_value();
  EXPECT_TRUE(start.get());
  audio_thread.join();
  EXPECT_EQ(commands, (Strings{"start", "cancel"}));
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_EQ(r.status().stage, state::Stage::Idle);
  EXPECT_FALSE(r.visible("overlay"));
  EXPECT_EQ(r.t.app.gate->recording_run(), std::nullopt);
  EXPECT_TRUE(r.takes().empty());
}

// A cancel while a finish is transcribing ends that run at once; the finish goes on in the
// background, but its run is gone. It must not paste, publish, or let go of the microphone
// of the run that started after the cancel: a third start is refused, and the second run
// records on.
TEST(Pipeline, ACancelledRunsFinishLeavesTheNextRunAlone) {
  Rig r;
  std::promise<void> provider_answers;
  auto answered = provider_answers.get_future().share();
  r.t.app.pipeline.transcribe = [requests = r.requests, answered](
                                    const http::Client&, const ai::TranscribeRequest& request) {
    std::size_t seen = 0;
    {
      std::lock_guard lock(requests->mutex);
      requests->seen.push_back(request);
      seen = requests->seen.size();
    }
    if (seen == 1) answered.wait();
    return requests->reply;
  };
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  auto first = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
  ASSERT_TRUE(eventually([&] { return r.requests->count() == 1; }));
  pipeline::cancel(r.t.app);
  EXPECT_EQ(r.status().stage, state::Stage::Idle);

  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 1; }));
  provider_answers.set_value();
  EXPECT_TRUE(first.get());

  auto third = pipeline::start(r.t.app);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().display(false), "A dictation run is already in progress.");
  EXPECT_TRUE(r.keyboard.pasted().empty());
  EXPECT_EQ(r.status().stage, state::Stage::Recording);
  EXPECT_EQ(r.mic->seen().open_streams, 1);
  EXPECT_TRUE(r.takes().empty());

  ASSERT_TRUE(pipeline::finish(r.t.app));
  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  EXPECT_EQ(r.takes().size(), 1u);
  EXPECT_EQ(r.stages(),
            (Strings{"recording", "transcribing", "idle", "recording", "transcribing", "done"}));
}

// A cancel while a finish is stopping the microphone waits for the stop: freed any earlier,
// the microphone could go to a new run whose recording this stop would then end.
TEST(Pipeline, ACancelWhileTheMicrophoneStopsIsCarriedOutOnceItHasStopped) {
  auto [sender, receiver] = audio::command_channel();
  Rig r(sender);
  std::promise<void> cancel_sent;
  std::vector<std::string> commands;  // what reached the microphone, in order
  std::thread audio_thread([&, receiver = std::move(receiver)]() mutable {
    while (auto command = receiver.next()) {
      if (auto* start = std::get_if<audio::Start>(&*command)) {
        commands.push_back("start");
        r.t.app.state->meter->capturing = true;
        start->reply.send({});
      } else if (auto* stop = std::get_if<audio::Stop>(&*command)) {
        commands.push_back("stop");
        cancel_sent.get_future().wait();
        r.t.app.state->meter->capturing = false;
        stop->reply.send(audio::Captured{std::vector<float>(1200 * 16, 0.2f), 1200});
      } else if (auto* cancel = std::get_if<audio::Cancel>(&*command)) {
        commands.push_back("cancel");
        cancel->reply.send({});
        return;
      }
    }
  });
  ASSERT_TRUE(pipeline::start(r.t.app));
  auto finish = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
  ASSERT_TRUE(eventually([&] { return r.t.app.gate->phase() == pipeline::Phase::Stopping; }));
  pipeline::cancel(r.t.app);
  EXPECT_FALSE(pipeline::start(r.t.app));
  cancel_sent.set_value();
  EXPECT_TRUE(finish.get());
  audio_thread.join();
  EXPECT_EQ(commands, (Strings{"start", "stop", "cancel"}));
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_EQ(r.status().stage, state::Stage::Idle);
  // The run was cancelled before it could transcribe: the windows and the tray never show it
  // transcribing, not even for an instant.
  EXPECT_EQ(r.stages(), (Strings{"recording", "idle"}));
  EXPECT_EQ(r.requests->count(), 0u);
  EXPECT_TRUE(r.keyboard.pasted().empty());
  EXPECT_TRUE(r.takes().empty());
}

// Once the text is being pasted, it lands in the user's document whatever cancel comes: the run
// is then delivered, and its take, its usage row and "done" must follow, or the history and the
// calendar never learn of a text the user has.
TEST(Pipeline, ACancelDuringThePasteLosesNoRecord) {
  struct Case {
    const char* name;
    bool cancel_before_keys;  // else once the keys are out, before the run settles
  };
  for (const Case c :
       {Case{"cancel as the paste begins", true}, Case{"cancel after the keystroke", false}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.t.app.pipeline.timings.done_reset = 10s;  // "done" stays up while the test looks
    r.clipboard->put("abc");
    std::promise<void> cancelled;
    r.t.app.pipeline.deliver = [&](lib::App& app, const std::string& text) {
      if (c.cancel_before_keys) pipeline::cancel(app);
      auto delivered = pipeline::deliver(app, text);
      if (!c.cancel_before_keys) pipeline::cancel(app);
      cancelled.set_value();
      return delivered;
    };
    ASSERT_TRUE(r.dictate());
    ASSERT_EQ(cancelled.get_future().wait_for(5s), std::future_status::ready);

    EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "ok");
    EXPECT_EQ(stored[0].output, "One, two, three.");
    EXPECT_EQ(r.column("SELECT id AS v FROM usage").size(), 1u);
    EXPECT_EQ(r.events("quillowind://result").size(), 1u);
    EXPECT_EQ(r.events("quillowind://data-changed"), Strings{"\"history\""});
    EXPECT_EQ(r.stages(), (Strings{"recording", "transcribing", "done"}));
    EXPECT_EQ(r.status(), (state::Status{state::Stage::Done, "One, two, three.", std::nullopt}));
    EXPECT_EQ(r.clipboard->text(), "abc");
    EXPECT_FALSE(r.t.app.gate->busy());
  }
}

// Starts, stops, toggles and cancels from several threads at once, as the shortcuts, the
// single key, the tray and the page can send them: whatever the interleaving, every text that
// reached the user's document has its take and its usage row.
TEST(Pipeline, UnderMixedStartsStopsTogglesAndCancelsEveryPasteIsRecorded) {
  Rig r(600);
  // Delivery's own pause before the keystroke, as in the application, gives a cancel its
  // chance to land in the middle of a paste.
  r.t.app.pipeline.timings.paste_settle = 10ms;
  auto& app = r.t.app;
  const std::vector<std::function<void()>> operations = {
      [&] { (void)pipeline::start(app); },
      [&] { (void)pipeline::finish(app); },
      [&] { (void)pipeline::toggle(app); },
      [&] { pipeline::cancel(app); },
  };
  {
    std::vector<std::jthread> callers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      callers.emplace_back([&operations, seed] {
        std::mt19937 random(seed);
        for (int i = 0; i < 40; ++i) {
          operations[random() % operations.size()]();
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
        }
      });
    }
  }
  // A run the last operations left recording ends without a trace; one being finished ends by
  // itself, whatever cancel comes.
  ASSERT_TRUE(eventually([&] {
    pipeline::cancel(app);
    return !app.gate->busy();
  }));

  const auto pastes = r.keyboard.pasted().size();
  EXPECT_GT(pastes, 0u);
  EXPECT_EQ(r.column("SELECT id AS v FROM takes WHERE status = 'ok'").size(), pastes);
  EXPECT_EQ(r.column("SELECT id AS v FROM usage").size(), pastes);
}

// Delivery runs on another thread; whatever it throws comes back as the run's failure.
TEST(Pipeline, ADeliveryThatThrowsFailsTheRunWithItsText) {
  struct Case {
    std::function<void()> throws;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("the clipboard vanished"); },
       "could not paste: the clipboard vanished"},
      {[] { throw 42; }, "could not paste: the delivery task failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Rig r;
    r.t.app.pipeline.deliver = [&](lib::App&, const std::string&) -> Result<void> {
      c.throws();
      return {};
    };
    auto finished = r.dictate();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), c.error);
    EXPECT_EQ(r.status().stage, state::Stage::Error);
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].error, c.error);
    EXPECT_EQ(stored[0].output, "One, two, three.");
    EXPECT_FALSE(r.t.app.gate->busy());
  }
}

TEST(Pipeline, AFailedPasteKeepsTheRecognisedTextInTheErrorTake) {
  Rig r;
  r.keyboard.fail(platform::Key::V, "click", "the display went away");
  auto finished = r.dictate();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "could not send the keystroke: the display went away");
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].output, "One, two, three.");
  EXPECT_EQ(stored[0].word_count, 3);
  EXPECT_EQ(stored[0].error, finished.error().display());
  EXPECT_EQ(r.status().stage, state::Stage::Error);
  EXPECT_EQ(r.status().code, std::nullopt);
}

// The take's latency runs from the moment the microphone opened, so it includes the time the
// user spent speaking, and it ends when the take is built, before the finish returns.
TEST(Pipeline, TheLatencyIncludesTheTimeSpentSpeaking) {
  // The user speaks for 0.8 s: a block of 100 ms arrives every 100 ms.
  auto script = fakes::one_microphone();
  const std::vector<float> block(1600, 0.25f);
  for (int i = 0; i < 8; ++i) script.steps.push_back({100ms, fakes::bytes_of(block)});
  Rig r(std::move(script));

  const auto before_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pipeline::start(r.t.app));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done == 8; }));
  const auto spoken = std::chrono::steady_clock::now() - opened;
  ASSERT_TRUE(pipeline::finish(r.t.app));
  const auto whole = std::chrono::steady_clock::now() - before_start;

  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].duration_ms, 800);
  EXPECT_GE(spoken, 600ms);  // the audio really came over time
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_GE(stored[0].latency_ms, ms(spoken));
  EXPECT_LE(stored[0].latency_ms, ms(whole));
}

TEST(Pipeline, TheWatchdogStopsOnlyItsOwnRun) {
  fakes::CapturedLog log("quillowind_lib::pipeline");
  Rig r;
  r.t.app.pipeline.timings.watchdog = 1000ms;
  // The first run ends early; its watchdog then wakes during the second run and leaves it.
  ASSERT_TRUE(r.dictate());
  ASSERT_TRUE(r.idle_again());
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(pipeline::start(r.t.app));
  auto second_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return r.requests->count() == 2; }, 5s));
  auto stopped_after = std::chrono::steady_clock::now() - second_started;
  EXPECT_GE(stopped_after, 900ms);  // its own limit, not the first run's
  ASSERT_TRUE(eventually([&] { return r.status().stage == state::Stage::Done; }));
  EXPECT_EQ(r.takes().size(), 2u);
  int warnings = 0;
  for (const auto& m : log.messages()) warnings += m == "recording hit the 1s limit; stopping it";
  EXPECT_EQ(warnings, 1);
}

TEST(Pipeline, LevelsFlowWhileCapturingAndEndWithOneZero) {
  Rig r;
  r.t.app.pipeline.timings.level_period = 10ms;
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(eventually([&] { return r.events("quillowind://level").size() >= 5; }));
  pipeline::cancel(r.t.app);
  ASSERT_TRUE(eventually([&] {
    auto levels = r.events("quillowind://level");
    return !levels.empty() && levels.back() == "0.0";
  }));
  std::this_thread::sleep_for(100ms);
  auto levels = r.events("quillowind://level");
  EXPECT_EQ(levels.back(), "0.0");
  EXPECT_NE(levels[levels.size() - 2], "0.0");  // one zero, and nothing after it
  EXPECT_NE(std::find(levels.begin(), levels.end(), "0.5"), levels.end());  // the loudest sample
}

TEST(Pipeline, AResetLeftFromAnEarlierRunDoesNotTouchANewOne) {
  Rig r;
  r.requests->reply = std::unexpected(AppError::no_speech());
  ASSERT_FALSE(r.dictate());
  ASSERT_TRUE(pipeline::start(r.t.app));  // within the error's display time
  std::this_thread::sleep_for(400ms);     // past the first run's reset
  EXPECT_EQ(r.status().stage, state::Stage::Recording);
  EXPECT_TRUE(r.visible("overlay"));
  pipeline::cancel(r.t.app);
}

// Memory freed in the middle of the heap: blocks of 64 KiB kept apart by live ones, so the
// allocator can neither merge them nor shrink its heap, written to and then freed. What stays
// resident of them is memory the process holds without using it. (The spacers are too large for
// the allocator's per-size caches, so freed they merge with their neighbours, and the next set
// of holes is cut from that same stretch as a row of holes again.)
class Holes {
 public:
  Holes() {
    for (int i = 0; i < kCount; ++i) {
      blocks_.push_back(fakes::written_block(kSize));
      spacers_.push_back(std::malloc(2048));
    }
    for (auto* block : blocks_) std::free(block);
  }
  ~Holes() {
    for (auto* spacer : spacers_) std::free(spacer);
  }
  // Of the pages inside the freed blocks, how many are resident.
  std::size_t resident() const {
    std::size_t count = 0;
    for (auto* block : blocks_) count += fakes::resident_pages(block, kSize);
    return count;
  }
  std::size_t pages() const { return kCount * fakes::counted_pages(kSize); }

 private:
  static constexpr int kCount = 128;
  static constexpr std::size_t kSize = 64 * 1024;
  std::vector<char*> blocks_;
  std::vector<void*> spacers_;
};

// A tray application dictates for weeks: whatever a run freed (its samples, its recording, its
// request) must go back to the system once it is over, not stay with the process as free space
// scattered through its heap, which only ever adds up.
TEST(Pipeline, AnEndedRunGivesTheMemoryFreedInTheProcessBackToTheSystem) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failed run" : "a run that pasted");
    Rig r;
    if (fails) r.requests->reply = std::unexpected(AppError::no_speech());
    Holes holes;
    ASSERT_GT(holes.resident(), holes.pages() * 3 / 4) << "the allocator kept nothing to give back";
    EXPECT_EQ(r.dictate().has_value(), !fails);
    ASSERT_TRUE(r.idle_again());
    EXPECT_TRUE(eventually([&] { return holes.resident() < holes.pages() / 4; }))
        << holes.resident() << " of " << holes.pages() << " freed pages still resident";
  }
}

// Keeps a test's hold on a step that the pipeline waits for, and lets it go when the test ends,
// so that a failed check never leaves a worker waiting for ever.
class Hold {
 public:
  Hold() : open_(gate_->get_future().share()) {}
  ~Hold() { let_go(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void let_go() {
    if (!*released_) {
      *released_ = true;
      gate_->set_value();
    }
  }
  // For the step itself: marks it reached, then waits until the test lets go.
  std::function<void()> waiter() {
    return [open = open_, reached = reached_] {
      *reached = true;
      open.wait();
    };
  }
  bool reached() const { return reached_->load(); }

 private:
  std::shared_ptr<std::promise<void>> gate_ = std::make_shared<std::promise<void>>();
  std::shared_future<void> open_;
  std::shared_ptr<std::atomic<bool>> reached_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<bool> released_ = std::make_shared<bool>(false);
};

// A quit during a dictation (the tray's Quit, or a session's end by SIGTERM) ends the recording
// as a stop would and ends the program only once the run is kept: what was said is pasted and
// in the history, whether the quit came while the user spoke or while the provider worked.
TEST(PipelineQuit, AQuitKeepsTheDictationUnderWayBeforeTheProgramEnds) {
  for (const bool transcribing : {false, true}) {
    SCOPED_TRACE(transcribing ? "quit while transcribing" : "quit while recording");
    Rig r;
    auto let_answer = r.hold_provider();
    ASSERT_TRUE(pipeline::start(r.t.app));
    ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
    std::future<Result<void>> stop;
    if (transcribing) {
      stop = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
      ASSERT_TRUE(eventually([&] { return r.requests->count() == 1; }));
    }
    r.request_quit();
    // The recording ended as a stop ends it, and the provider has it.
    ASSERT_TRUE(eventually([&] { return r.requests->count() == 1; }));
    EXPECT_EQ(r.requests->seen[0].audio.bytes.empty(), false);
    EXPECT_EQ(r.status().stage, state::Stage::Transcribing);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(r.quit_code()) << "the program ended before the dictation was kept";
    EXPECT_EQ(r.events("quillowind://quitting"), Strings{"true"});

    let_answer();
    ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }));
    EXPECT_EQ(r.quit_code(), 0);
    if (stop.valid()) {
      ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
      EXPECT_TRUE(stop.get());
    }
    EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "ok");
    EXPECT_EQ(stored[0].output, "One, two, three.");
    ASSERT_TRUE(stored[0].audio_file);
    EXPECT_TRUE(std::filesystem::exists(r.t.app.state->recordings_dir / *stored[0].audio_file));
    EXPECT_EQ(r.column("SELECT CAST(duration_ms AS TEXT) AS v FROM usage"), Strings{"1200"});
    EXPECT_FALSE(r.t.app.gate->busy());
  }
}

// A provider still silent when the quit's wait for it is over: the run ends as a failed one,
// with an error take that holds the recording, which "Transcribe again" finishes later.
TEST(PipelineQuit, AProviderSilentPastTheQuitsBoundLeavesAnErrorTakeToTranscribeAgain) {
  Rig r;
  r.t.app.pipeline.timings.quit_provider = 300ms;
  auto let_answer = r.hold_provider();
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  auto stop = std::async(std::launch::async, [&] { return pipeline::finish(r.t.app); });
  ASSERT_TRUE(eventually([&] { return r.requests->count() == 1; }));
  r.request_quit();
  ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }));
  EXPECT_EQ(r.quit_code(), 0);
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready) << "the run still waits";
  auto finished = stop.get();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(false),
            "The provider had not answered when Quillowind quit. Transcribe it again to get "
            "the text.");

  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].error, finished.error().display(false));
  EXPECT_EQ(stored[0].duration_ms, 1200);
  ASSERT_TRUE(stored[0].audio_file);
  EXPECT_TRUE(std::filesystem::exists(r.t.app.state->recordings_dir / *stored[0].audio_file));
  EXPECT_TRUE(r.keyboard.pasted().empty());
  EXPECT_EQ(r.status().stage, state::Stage::Error);

  let_answer();
  auto again = pipeline::retranscribe(r.t.app, stored[0].id);
  ASSERT_TRUE(again) << again.error().display(false);
  EXPECT_EQ(again->status, "ok");
  EXPECT_EQ(again->output, "One, two, three.");
}

// Two SIGTERMs 0.2 s apart, or Quit chosen again: the run under way is kept all the same, and
// the program ends once, after it. Nor does a new dictation begin while the program quits.
TEST(PipelineQuit, AQuitSentAgainWhileTheRunIsKeptChangesNothing) {
  Rig r;
  Hold paste;
  r.t.app.pipeline.deliver = [wait = paste.waiter()](lib::App& app, const std::string& text) {
    wait();
    return pipeline::deliver(app, text);
  };
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.request_quit();
  ASSERT_TRUE(eventually([&] { return paste.reached(); }));
  r.request_quit();
  r.request_quit();
  auto refused = pipeline::start(r.t.app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(false), "Quillowind is quitting and takes no new dictation.");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(r.quit_code()) << "the program ended while the text was being pasted";

  paste.let_go();
  ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }));
  EXPECT_EQ(r.quits(), 1);
  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  EXPECT_EQ(r.takes().size(), 1u);
  EXPECT_EQ(r.events("quillowind://quitting"), Strings{"true"});
  EXPECT_FALSE(pipeline::start(r.t.app)) << "a dictation began after the kept one";
  EXPECT_EQ(r.mic->seen().open_streams, 0);
}

// Nothing to keep: the quit is as quick as it ever was. A microphone check is no dictation.
TEST(PipelineQuit, WithoutADictationAQuitEndsTheProgramAtOnce) {
  for (const bool checking : {false, true}) {
    SCOPED_TRACE(checking ? "a microphone check runs" : "nothing runs");
    Rig r;
    pipeline::RunGate::Claim check;
    if (checking) {
      check = r.t.app.gate->claim(pipeline::Owner::Check);
      ASSERT_TRUE(check);
    }
    r.request_quit();
    EXPECT_EQ(r.quit_code(), 0);
    EXPECT_TRUE(r.events("quillowind://quitting").empty());
  }
}

// A run that cannot be kept (here, a paste that never returns) holds the program up no longer
// than the quit's limit.
TEST(PipelineQuit, ARunNotKeptWithinTheQuitsLimitDoesNotHoldTheProgramUp) {
  Rig r;
  r.t.app.pipeline.timings.quit_limit = 300ms;
  Hold paste;
  r.t.app.pipeline.deliver = [wait = paste.waiter()](lib::App& app, const std::string& text) {
    wait();
    return pipeline::deliver(app, text);
  };
  fakes::CapturedLog log(logging::kAppTarget);
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.request_quit();
  ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }, 5s));
  EXPECT_TRUE(paste.reached());
  EXPECT_TRUE(r.t.app.gate->busy()) << "the run is still pasting";
  bool warned = false;
  for (const auto& record : log.records())
    warned = warned || (record.level == spdlog::level::warn &&
                        record.text.find("dictation") != std::string::npos);
  EXPECT_TRUE(warned) << "nothing says the dictation was not kept";
}

// Another process (a backup, the command-line tool) holding the database past the busy
// timeout: the take is tried again, since its text is pasted and its recording written, and
// the recording the stored take names is kept.
TEST(Pipeline, ATakeRefusedByABusyDatabaseIsStoredOnceTheDatabaseIsFree) {
  Rig r(1200, 100ms);
  r.t.app.pipeline.timings.store_retry_pause = 20ms;
  auto other = db::DbPool::open(r.t.app.state->db.file()).value();
  auto holder = other.acquire().value();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
  auto run = std::async(std::launch::async, [&] { return r.dictate(); });
  ASSERT_TRUE(eventually([&] { return !r.keyboard.pasted().empty(); }));
  std::this_thread::sleep_for(500ms);  // several attempts of 100 ms each
  ASSERT_TRUE(holder->exec("COMMIT"));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto finished = run.get();
  ASSERT_TRUE(finished) << finished.error().display(false);

  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "ok");
  ASSERT_TRUE(stored[0].audio_file);
  const auto& dir = r.t.app.state->recordings_dir;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, Strings{*stored[0].audio_file});
  // The next start's sweep finds it named.
  auto swept = db::takes::sweep_orphans(r.t.app.state->db, dir, false);
  ASSERT_TRUE(swept);
  EXPECT_EQ(swept->removed, 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / *stored[0].audio_file));
  EXPECT_EQ(r.status().stage, state::Stage::Done);
}

// Held past the retries' bound, the database costs the take after all: the run fails as any
// other does, and the user sees why. During a quit the bound is the quit's own.
TEST(Pipeline, ATakeTheDatabaseRefusesPastTheBoundFailsTheRunAndSaysSo) {
  for (const bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "during a quit" : "outside a quit");
    Rig r(1200, 100ms);
    auto& timings = r.t.app.pipeline.timings;
    timings.store_retry_pause = 20ms;
    timings.store_retry = quitting ? 60s : 400ms;
    timings.quit_store = 400ms;
    auto other = db::DbPool::open(r.t.app.state->db.file()).value();
    auto holder = other.acquire().value();
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    if (quitting) {
      ASSERT_TRUE(pipeline::start(r.t.app));
      ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
      r.request_quit();
      ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }, 20s));
      EXPECT_FALSE(r.t.app.gate->busy()) << "the program ended before the run gave up";
    } else {
      auto finished = r.dictate();
      ASSERT_FALSE(finished);
      EXPECT_TRUE(finished.error().busy());
    }
    EXPECT_EQ(r.status(),
              (state::Status{state::Stage::Error, std::string("database error: database is locked"),
                             std::nullopt}));
    EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
    EXPECT_TRUE(r.takes().empty());
    // Only the recording as it was kept while captured is left, for the next start.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(r.t.app.state->recordings_dir),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(
        std::filesystem::directory_iterator(r.t.app.state->recordings_dir)->path().extension(),
        ".spool");
    EXPECT_TRUE(r.events("quillowind://result").empty());
    ASSERT_TRUE(holder->exec("COMMIT"));
  }
}

// ---- What a crash, a lost display or a refused take leaves of the dictation under way ----

Strings files_in(const std::filesystem::path& dir) {
  Strings names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The file a recording under way is kept in, once it holds at least `bytes`.
std::optional<std::filesystem::path> spool_holding(const std::filesystem::path& dir,
                                                   std::uintmax_t bytes) {
  std::optional<std::filesystem::path> found;
  EXPECT_TRUE(eventually([&] {
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".spool" && entry.file_size(gone) >= bytes && !gone) {
        found = entry.path();
        return true;
      }
    return false;
  }));
  return found;
}

// While the user speaks, what was said is on disk, for the user alone; a stop turns it into the
// take's recording and a cancel or a slip leaves nothing of it.
TEST(PipelineSpool, WhatIsSaidIsOnDiskWhileRecordingAndNoTraceIsLeftAfterwards) {
  for (const std::string end : {"stop", "cancel", "slip"}) {
    SCOPED_TRACE(end);
    Rig r(end == "slip" ? 200 : 1200);
    const auto& dir = r.t.app.state->recordings_dir;
    ASSERT_TRUE(pipeline::start(r.t.app));
    ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
    const std::uintmax_t all = 44 + 2 * 16 * (end == "slip" ? 200 : 1200);
    auto spool = spool_holding(dir, all);
    ASSERT_TRUE(spool);
    struct stat st {};
    ASSERT_EQ(::stat(spool->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string id = spool->stem();

    if (end == "cancel") {
      pipeline::cancel(r.t.app);
      ASSERT_TRUE(r.idle_again());
      EXPECT_TRUE(eventually([&] { return files_in(dir).empty(); })) << files_in(dir).front();
      continue;
    }
    ASSERT_TRUE(pipeline::finish(r.t.app));
    if (end == "slip") {
      EXPECT_EQ(files_in(dir), Strings{});
      continue;
    }
    auto stored = r.takes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, id) << "the take is the recording it was kept as";
    EXPECT_EQ(files_in(dir), Strings{id + ".wav"});
  }
}

// The take the database refused to the end: its recording stays on disk, and the next start
// keeps it as an error take (once, even when the first take did land after all).
TEST(PipelineSpool, ATakeTheDatabaseRefusedToTheEndIsKeptByTheNextStart) {
  Rig r(1200, 100ms);
  auto& timings = r.t.app.pipeline.timings;
  timings.store_retry_pause = 20ms;
  timings.store_retry = 60s;
  timings.quit_store = 400ms;
  const auto& dir = r.t.app.state->recordings_dir;
  {
    auto other = db::DbPool::open(r.t.app.state->db.file()).value();
    auto holder = other.acquire().value();
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(pipeline::start(r.t.app));
    ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
    r.request_quit();
    ASSERT_TRUE(eventually([&] { return r.quit_code().has_value(); }, 20s));
    ASSERT_TRUE(holder->exec("COMMIT"));
  }
  EXPECT_TRUE(r.takes().empty());
  const auto left = files_in(dir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].ends_with(".spool")) << left[0];

  fakes::ScopedUiLanguage chinese(true);
  auto recovered = pipeline::recover_unfinished(r.t.app.state->db, dir);
  EXPECT_EQ(recovered.kept, 1u);
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].error, "澜笺在这次语音输入完成前停止了，请重新识别以获取文字。");
  EXPECT_EQ(stored[0].duration_ms, 1200);
  EXPECT_EQ(files_in(dir), Strings{stored[0].id + ".wav"});
  EXPECT_EQ(pipeline::recover_unfinished(r.t.app.state->db, dir).kept, 0u);
  EXPECT_EQ(r.takes().size(), 1u);
}

// A file that a crash left: an error take with its whole recording, which "Transcribe again"
// finishes; a take that landed before the crash is not stored twice; with no history kept it
// goes.
TEST(PipelineSpool, AnUnfinishedDictationBecomesAnErrorTakeThatTranscribesAgain) {
  Rig r;
  const auto& dir = r.t.app.state->recordings_dir;
  const std::string id = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70";
  std::vector<float> said(16'000 + 8'000, 0.0f);
  for (std::size_t i = 0; i < said.size(); ++i) said[i] = (i % 40 < 20) ? 0.5f : -0.5f;
  const auto wav = audio::encode_wav(said);
  // The header as the recording began, and a last sample torn in half.
  std::string spool(reinterpret_cast<const char*>(audio::encode_wav({}).data()), 44);
  spool.append(reinterpret_cast<const char*>(wav.data()) + 44, wav.size() - 44);
  spool.push_back('\x11');
  std::ofstream(dir / (id + ".spool"), std::ios::binary) << spool;

  auto recovered = pipeline::recover_unfinished(r.t.app.state->db, dir);
  EXPECT_EQ(recovered.kept, 1u);
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, id);
  EXPECT_EQ(stored[0].status, "error");
  EXPECT_EQ(stored[0].error,
            "Quillowind stopped before this dictation was finished. Transcribe it again to get "
            "the text.");
  EXPECT_EQ(stored[0].duration_ms, 1500);
  EXPECT_EQ(stored[0].output, "");
  EXPECT_TRUE(stored[0].peaks && !stored[0].peaks->empty());
  ASSERT_EQ(stored[0].audio_file, id + ".wav");
  EXPECT_EQ(files_in(dir), Strings{id + ".wav"});
  auto file = recordings::read(dir, *stored[0].audio_file);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, wav) << "a proper WAV file with the header of what it holds";

  auto again = pipeline::retranscribe(r.t.app, id);
  ASSERT_TRUE(again) << again.error().display(false);
  EXPECT_EQ(again->status, "ok");
  EXPECT_EQ(again->output, "One, two, three.");
  EXPECT_EQ(again->duration_ms, 1500);

  // Left again after its take landed (the crash came between the two): it only goes.
  std::ofstream(dir / (id + ".spool"), std::ios::binary) << spool;
  EXPECT_EQ(pipeline::recover_unfinished(r.t.app.state->db, dir).kept, 0u);
  EXPECT_EQ(r.takes().size(), 1u);
  EXPECT_EQ(files_in(dir), Strings{id + ".wav"});

  const std::string other = "0b1c2d3e-4f50-4617-a829-3a4b5c6d7e8f";
  r.change_settings([](db::AppSettings& s) { s.history_retention = db::Retention::Off; });
  std::ofstream(dir / (other + ".spool"), std::ios::binary) << spool;
  auto dropped = pipeline::recover_unfinished(r.t.app.state->db, dir);
  EXPECT_EQ(dropped.kept, 0u);
  EXPECT_EQ(dropped.dropped, 1u);
  EXPECT_EQ(r.column("SELECT id AS v FROM takes").size(), 1u);
  EXPECT_EQ(files_in(dir), Strings{id + ".wav"});
}

// The row is in, but reading it back fails: the take is stored, and the run stores nothing more.
TEST(Pipeline, ATakeWhoseReadingBackFailsIsStoredOnce) {
  Rig r;
  // After the insert, the row no longer reads as a take.
  fakes::exec(r.t.app.state->db,
              "CREATE TRIGGER unreadable AFTER INSERT ON takes "
              "BEGIN UPDATE takes SET duration_ms = 'unreadable' WHERE id = NEW.id; END");
  auto finished = r.dictate();
  ASSERT_TRUE(finished) << finished.error().display(false);
  EXPECT_EQ(r.column("SELECT status AS v FROM takes"), Strings{"ok"});
  EXPECT_EQ(r.events("quillowind://result").size(), 1u);
  EXPECT_EQ(r.status().stage, state::Stage::Done);
}

// "Don't keep" recordings: a failed take keeps its recording all the same, until it has been
// transcribed again.
TEST(Pipeline, AFailedTakeKeepsItsRecordingWhenRecordingsAreNotKept) {
  Rig r;
  r.change_settings([](db::AppSettings& s) { s.recording_retention = db::Retention::Off; });
  r.requests->reply = std::unexpected(AppError::provider("the provider is down"));
  ASSERT_FALSE(r.dictate());
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].audio_file);
  std::this_thread::sleep_for(5ms);  // the take is older than the sweep's cutoff
  ASSERT_TRUE(retention::sweep(r.t.app));
  ASSERT_TRUE(db::takes::get(r.t.app.state->db, stored[0].id)->audio_file);
  EXPECT_TRUE(std::filesystem::exists(r.t.app.state->recordings_dir / *stored[0].audio_file));

  r.requests->reply = ai::Transcript{"one two three four", "One, two, three."};
  ASSERT_TRUE(pipeline::retranscribe(r.t.app, stored[0].id));
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(retention::sweep(r.t.app));
  EXPECT_FALSE(db::takes::get(r.t.app.state->db, stored[0].id)->audio_file);
}

}  // namespace

namespace {

// A recording that cannot be written (its folder gone with the data folder, a full disk): the
// text is pasted and the take keeps it, but the run ends as an error that says the recording
// was not saved, never as a success.
TEST(Pipeline, ARecordingThatCannotBeWrittenIsNeverShownAsASuccess) {
  Rig r(1200);
  std::filesystem::remove_all(r.t.app.state->recordings_dir);
  std::ofstream(r.t.app.state->recordings_dir) << "a file where the folder was";
  (void)r.dictate();

  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
  auto stored = r.takes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].output, "One, two, three.");
  EXPECT_FALSE(stored[0].audio_file);
  const auto stages = r.stages();
  EXPECT_EQ(std::ranges::count(stages, "done"), 0) << "shown as a success";
  EXPECT_EQ(std::ranges::count(stages, "error"), 1);
  const auto statuses = r.events("quillowind://status");
  EXPECT_EQ(std::ranges::count_if(statuses,
                                  [](const std::string& json) {
                                    return json.find(
                                               "The text was kept, but the recording could "
                                               "not be saved.") != std::string::npos;
                                  }),
            1);
}

// A copy whose data folder is lost says it quits and starts nothing from then on.
TEST(Pipeline, NoDictationStartsOnceTheProgramRefusesNewOnes) {
  Rig r(1200);
  r.t.app.gate->refuse_new();
  auto started = pipeline::start(r.t.app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(false), "Quillowind is quitting and takes no new dictation.");
  EXPECT_FALSE(r.mic_opened());
}

}  // namespace
