/*
 * Drives the microphone check through the app's start_mic_check and stop_mic_check commands
 * against a scripted fake microphone, and checks both what each command answers and what it leaves
 * behind. Every test builds a Rig, which wires a FakeCapture into a TestApp, makes a local
 * transcription provider the default so a dictation can compete for the run gate, and opens the
 * main and overlay windows. The assertions then read shared state: the gate's holder and busy
 * flag, the check's generation counter, the fake's record of calls and open streams, the meter's
 * capturing flag and the level events delivered to the page.
 */
#include "mic_check/mic_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/gate.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using fakes::FakeCapture;
using Kind = fakes::RecordingResponder::Reply::Kind;

// The refusal a check gets while a dictation or another check holds the gate; the second test also
// expects it when a second check is started during a check.
constexpr char kCheckBusy[] = "Finish the dictation in progress first.";
// The error a dictation start gets while a check holds the gate.
constexpr char kDictationBusy[] = "A dictation run is already in progress.";

// Two microphones; the stream delivers one block of `ms` milliseconds at 16 kHz whose loudest
// sample is 0.5, then stays open and quiet.
FakeCapture::Script speaking(std::uint64_t ms = 400) {
  // The single step comes at 0 ms, so its block is delivered as soon as a stream opens; the tests
  // that need audio wait for it through Rig::heard.
  FakeCapture::Script script;
  script.devices = {{"mic", "Microphone"}, {"usb", "USB headset"}};
  script.default_id = "mic";
  // 16 samples per millisecond at 16 kHz, so the default 400 ms gives 6400 samples.
  std::vector<float> samples(ms * 16, 0.25f);
  // One sample of magnitude 0.5 among the 0.25s makes the block's loudest value 0.5, which the
  // level test waits to see reported.
  samples[3] = -0.5f;
  script.steps = {{0ms, fakes::bytes_of(samples)}};
  return script;
}

// The application on a fake microphone, with a local provider as the default so that a
// dictation can start too, and short check timings.
class Rig {
 public:
  // The capture's record is taken before the capture is moved into the app, so the test keeps a
  // way to watch opens, closes and delivered steps.
  explicit Rig(FakeCapture::Script script = speaking()) {
    auto capture = std::make_unique<FakeCapture>(std::move(script));
    mic = capture->record();
    t.add_state(std::move(capture));
    auto& db = t.app.state->db;
    // Without a default provider a dictation could not start, and the exclusion tests need a real
    // dictation holding the gate.
    auto provider = db::providers::insert(
        db, {"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base", nullptr});
    auto settings = db::settings::load(db).value();
    settings.default_transcription_provider_id = provider.value().id;
    EXPECT_TRUE(db::settings::save(db, settings));
    // Windows are created on the main thread. A failed or missing result counts as false, so a
    // setup failure shows up as a test failure instead of going unnoticed.
    EXPECT_TRUE(rt::run_on_main(t.main, [&] {
                  return t.shell.create_window({.label = "main"}) &&
                         t.shell.create_window({.label = "overlay"});
                }).value_or(false));
    // A 10 ms period lets level events arrive quickly enough for the eventually() loops and the 60
    // ms quiet check in the level test.
    checks().timings.level_period = 10ms;
  }

  mic_check::Checks& checks() { return *t.app.mic_check; }
  pipeline::RunGate& gate() { return *t.app.gate; }

  // A null device asks for the default microphone; the device test passes ids such as "pulse:usb"
  // here.
  fakes::RecordingResponder::Reply start(nlohmann::ordered_json device = nullptr) {
    return t.invoke("start_mic_check", {{"device", std::move(device)}});
  }
  fakes::RecordingResponder::Reply stop(bool keep) {
    return t.invoke("stop_mic_check", {{"keep", keep}});
  }
  // The payloads of the check's level events delivered so far.
  std::vector<double> levels() {
    // Level events are posted to the main thread, so the queue is drained first; otherwise events
    // already sent might not yet be in page_events.
    EXPECT_TRUE(t.main.drain());
    std::vector<double> out;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://mic-check-level")
        out.push_back(nlohmann::json::parse(e.json).get<double>());
    return out;
  }
  int open_streams() { return mic->seen().open_streams; }
  bool heard() {
    // Blocks until at least one scripted block has been delivered, so a kept stop has audio to
    // return.
    return mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; });
  }

  // Declared before t, so the English UI language is set before the app is built and is restored
  // only after the app is destroyed.
  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
  std::shared_ptr<FakeCapture::Record> mic;
};

// Reads four bytes at a byte offset in host byte order; memcpy avoids an unaligned load from the
// byte buffer.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(MicCheck, AKeptCheckAnswersItsRecordingAsWavAndASecondStopAnswersNothing) {
  Rig r;
  // A successful start answers the JSON text "null"; failures answer Kind::Failure with a message.
  EXPECT_EQ(r.start().text, "null");
  EXPECT_EQ(r.gate().holder(), pipeline::Owner::Check);
  ASSERT_TRUE(r.heard());

  auto first = r.stop(true);
  ASSERT_EQ(first.kind, Kind::Bytes);
  ASSERT_GE(first.bytes.size(), 44u);
  EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(first.bytes, 24), 16'000u);  // the sample rate
  // 44 header bytes plus 6400 samples at 2 bytes each: 44 + 12800 = 12844, so the whole 400 ms
  // block is kept.
  EXPECT_EQ(first.bytes.size(), 44u + 400u * 16u * 2u);
  EXPECT_FALSE(r.gate().busy());
  EXPECT_EQ(r.open_streams(), 0);

  // Once the check has ended, a stop with either keep value answers empty bytes instead of a
  // failure.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    auto again = r.stop(keep);
    EXPECT_EQ(again.kind, Kind::Bytes);
    EXPECT_TRUE(again.bytes.empty());
  }
}

TEST(MicCheck, ADroppedCheckAnswersNothingAndClosesTheMicrophone) {
  Rig r;
  ASSERT_EQ(r.start().text, "null");
  ASSERT_TRUE(r.heard());
  auto dropped = r.stop(false);
  EXPECT_EQ(dropped.kind, Kind::Bytes);
  EXPECT_TRUE(dropped.bytes.empty());
  EXPECT_FALSE(r.gate().busy());
  EXPECT_EQ(r.open_streams(), 0);
  // The meter stops capturing along with the stream, which the level test relies on to see a final
  // 0.
  EXPECT_FALSE(r.t.app.state->meter->capturing.load());
}

TEST(MicCheck, TheChosenDeviceIsOpenedAndAnUnknownOneFallsBackToTheDefault) {
  struct Case {
    nlohmann::ordered_json device;
    std::string opened;
  };
  // Each case pairs a requested device with the one open call the fake should record. The "pulse:"
  // prefix on a known id reaches device "usb". An id the fake does not list falls back to the
  // default "mic".
  for (const auto& c : {Case{nullptr, "open mic"}, Case{"pulse:usb", "open usb staying"},
                        Case{"pulse:unplugged", "open mic"}}) {
    SCOPED_TRACE(c.device.dump());
    Rig r;
    ASSERT_EQ(r.start(c.device).text, "null");
    int opens = 0;
    for (const auto& call : r.mic->seen().calls)
      if (call.starts_with("open")) {
        ++opens;
        EXPECT_EQ(call, c.opened);
      }
    // Exactly one open per start: no second attempt after the fallback.
    EXPECT_EQ(opens, 1);
    r.stop(false);
  }
}

TEST(MicCheck, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* command;
    nlohmann::ordered_json args;
    const char* key;  // the argument the refusal names
  };
  Rig r;
  // A device of the wrong type, a missing keep and a keep that is not a bool are each refused, and
  // the message must name the offending argument.
  for (const auto& c : {Case{"start_mic_check", {{"device", 7}}, "device"},
                        Case{"stop_mic_check", nlohmann::ordered_json::object(), "keep"},
                        Case{"stop_mic_check", {{"keep", "yes"}}, "keep"}}) {
    SCOPED_TRACE(c.args.dump());
    auto reply = r.t.invoke(c.command, c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_NE(reply.text.find(c.key), std::string::npos) << reply.text;
    // Each refusal comes before the gate or the microphone is touched, so nothing has to be
    // undone.
    EXPECT_FALSE(r.gate().busy());
    EXPECT_EQ(r.open_streams(), 0);
  }
}

TEST(MicCheck, ACheckAndADictationExcludeEachOtherWithTheirOwnTexts) {
  {
    SCOPED_TRACE("a check during a dictation");
    Rig r;
    ASSERT_TRUE(pipeline::start(r.t.app));
    auto refused = r.start();
    EXPECT_EQ(refused.kind, Kind::Failure);
    EXPECT_EQ(refused.text, kCheckBusy);
    {
      fakes::ScopedUiLanguage chinese(true);
      // With the Chinese UI language the same refusal comes in Chinese.
      EXPECT_EQ(r.start().text, "请先结束正在进行的语音输入");
    }
    // Its stop finds no check and leaves the dictation recording.
    EXPECT_TRUE(r.stop(true).bytes.empty());
    EXPECT_EQ(r.gate().phase(), pipeline::Phase::Recording);
    EXPECT_EQ(r.open_streams(), 1);
    pipeline::cancel(r.t.app);
    EXPECT_FALSE(r.gate().busy());
  }
  {
    SCOPED_TRACE("a dictation and a second check during a check");
    Rig r;
    ASSERT_EQ(r.start().text, "null");
    auto dictation = pipeline::start(r.t.app);
    // The dictation's start fails as an error value; its display text is the one shown to the
    // user.
    ASSERT_FALSE(dictation);
    EXPECT_EQ(dictation.error().display(), kDictationBusy);
    EXPECT_EQ(r.start().text, kCheckBusy);
    // The toggle shortcut sees a capturing microphone and tries a stop, which finds a check.
    EXPECT_TRUE(pipeline::toggle(r.t.app));
    EXPECT_EQ(r.gate().holder(), pipeline::Owner::Check);
    EXPECT_EQ(r.open_streams(), 1);
    // The toggle succeeds but stops nothing: the check keeps the gate and its stream, and the
    // dictation status stays Idle.
    EXPECT_EQ(r.t.app.state->current_status().stage, state::Stage::Idle);
    r.stop(false);
  }
}

// Once an update is being installed the program is about to restart, which would cut a check
// short as it would a dictation: the check is refused with the install's reason, not with the
// text of a dictation in progress, which there is none of.
TEST(MicCheck, ACheckWhileAnUpdateInstallsIsRefusedWithTheInstallsReason) {
  Rig r;
  // Closing the gate stands for an install in progress; the check must then name the install, not
  // kCheckBusy.
  ASSERT_TRUE(r.gate().close());
  auto refused = r.start();
  EXPECT_EQ(refused.kind, Kind::Failure);
  EXPECT_EQ(refused.text,
            "An update is being installed and Quillowind restarts in a moment. Try again after "
            "the restart.");
  {
    fakes::ScopedUiLanguage chinese(true);
    // The Chinese text of the same install refusal.
    EXPECT_EQ(r.start().text, "正在安装更新，澜笺即将重启，请在重启后再试");
  }
  EXPECT_FALSE(r.gate().busy());
  EXPECT_EQ(r.open_streams(), 0);
  // The install failed and let runs in again: the check starts.
  r.gate().reopen();
  EXPECT_EQ(r.start().text, "null");
  r.stop(false);
}

TEST(MicCheck, ADictationCancelDuringACheckLeavesTheCheckRunning) {
  Rig r;
  ASSERT_EQ(r.start().text, "null");
  ASSERT_TRUE(r.heard());
  // The generation identifies the running check; if it stayed the same across both commands,
  // neither ended or restarted the check.
  const auto generation = r.checks().generation.load();
  for (const char* cancel : {"cancel_dictation", "stop_dictation"}) {
    SCOPED_TRACE(cancel);
    EXPECT_EQ(r.t.invoke(cancel).text, "null");
    EXPECT_EQ(r.gate().holder(), pipeline::Owner::Check);
    EXPECT_EQ(r.checks().generation.load(), generation);
    EXPECT_EQ(r.open_streams(), 1);
    EXPECT_TRUE(r.t.app.state->meter->capturing.load());
  }
  // What was heard before the cancel is still there to play back.
  EXPECT_EQ(r.stop(true).bytes.size(), 44u + 400u * 16u * 2u);
}

TEST(MicCheck, ACheckNeverStoppedFreesTheMicrophoneAndADictationCanStart) {
  Rig r;
  // With no stop ever sent, the auto-stop alone must end the check within the 5 s the test waits.
  r.checks().timings.auto_stop = 150ms;
  ASSERT_EQ(r.start().text, "null");
  ASSERT_TRUE(eventually([&] { return !r.gate().busy(); }, 5s));
  // Generation 0 means no check is running, the same value the failing-open and failing-stream
  // tests expect afterwards.
  EXPECT_EQ(r.checks().generation.load(), 0u);
  EXPECT_EQ(r.open_streams(), 0);
  // The auto-stopped recording is not kept for a later stop: it answers empty bytes.
  EXPECT_TRUE(r.stop(true).bytes.empty());

  ASSERT_TRUE(pipeline::start(r.t.app));
  EXPECT_EQ(r.gate().holder(), pipeline::Owner::Dictation);
  pipeline::cancel(r.t.app);
}

// An auto-stop is tied to the generation it was armed for, so a stale one must leave a later check
// running.
TEST(MicCheck, AnEarlierChecksAutoStopLeavesALaterCheckAlone) {
  Rig r;
  r.checks().timings.auto_stop = 100ms;
  ASSERT_EQ(r.start().text, "null");
  r.stop(false);
  r.checks().timings.auto_stop = 30s;
  ASSERT_EQ(r.start().text, "null");
  const auto later = r.checks().generation.load();
  // 400 ms is well past the first check's 100 ms auto-stop, while the later check's 30 s is still
  // far off.
  std::this_thread::sleep_for(400ms);  // the earlier check's auto-stop has come and gone
  EXPECT_EQ(r.checks().generation.load(), later);
  EXPECT_EQ(r.gate().holder(), pipeline::Owner::Check);
  EXPECT_EQ(r.open_streams(), 1);
  r.stop(false);
}

TEST(MicCheck, LevelsFollowTheMeterWhileTheCheckRunsAndTheLastIsZero) {
  struct Case {
    const char* how;
    std::function<void(Rig&)> end;
  };
  for (const auto& c : {
           // Each case ends the check a different way; all of them must end the level stream the
           // same way.
           Case{"kept", [](Rig& r) { r.stop(true); }},
           Case{"dropped", [](Rig& r) { r.stop(false); }},
           Case{"auto-stopped",
                [](Rig& r) {
                  r.checks().timings.auto_stop = 50ms;
                  // Calls the auto-stop path directly with the running generation instead of
                  // waiting for the timer.
                  mic_check::auto_stop(r.t.app, r.checks().generation.load());
                }},
       }) {
    SCOPED_TRACE(c.how);
    Rig r;
    ASSERT_EQ(r.start().text, "null");
    ASSERT_TRUE(r.heard());
    ASSERT_TRUE(eventually([&] {
      auto l = r.levels();
      // 0.5 is the block's loudest magnitude, so the meter reflects the scripted audio before the
      // check ends.
      return !l.empty() && l.back() == 0.5;
    }));
    c.end(r);
    ASSERT_TRUE(eventually([&] { return !r.gate().busy(); }));
    // The task notices the end on its next round and sends one 0, then nothing more.
    ASSERT_TRUE(eventually([&] { return r.levels().back() == 0.0; }));
    const auto settled = r.levels().size();
    // Six level periods of 10 ms pass with no new event, so the task has stopped sending.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(r.levels().size(), settled);
  }
}

TEST(MicCheck, AMicrophoneThatFailsToOpenGivesTheHoldBack) {
  auto script = speaking();
  script.open_error = "device busy";
  Rig r(script);
  auto failed = r.start();
  EXPECT_EQ(failed.kind, Kind::Failure);
  // The failure text carries the capture's own error after a fixed prefix.
  EXPECT_EQ(failed.text, "microphone: could not open the microphone: device busy");
  EXPECT_FALSE(r.gate().busy());
  EXPECT_EQ(r.checks().generation.load(), 0u);
  // The level task never started, so no event was sent, not even a closing 0.
  EXPECT_TRUE(r.levels().empty());
}

// A check whose stream fails says why instead of playing back a recording cut short, and
// gives the microphone back; the next check records again.
TEST(MicCheck, ACheckWhoseStreamFailsEndsWithTheCauseAndTheNextCheckRecords) {
  auto script = speaking();
  // The first stream delivers the usual block and then fails with the given error, which makes two
  // steps done.
  script.first_streams = {{script.steps[0], {.error = "Entity killed"}}};
  Rig r(script);
  ASSERT_EQ(r.start().text, "null");
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done >= 2; }));
  EXPECT_TRUE(eventually([&] { return !r.t.app.state->meter->capturing.load(); }));

  auto stopped = r.stop(true);
  EXPECT_EQ(stopped.kind, Kind::Failure);
  EXPECT_EQ(stopped.text, "The microphone stopped: Entity killed");
  EXPECT_FALSE(r.gate().busy());
  EXPECT_EQ(r.checks().generation.load(), 0u);
  EXPECT_EQ(r.open_streams(), 0);

  ASSERT_EQ(r.start().text, "null");
  // The second stream follows script.steps, so its one block is the third step done overall.
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done >= 3; }));
  auto again = r.stop(true);
  ASSERT_EQ(again.kind, Kind::Bytes);
  // The new check recorded its whole block: the earlier failure left no state behind.
  EXPECT_EQ(again.bytes.size(), 44u + 400u * 16u * 2u);
}

TEST(MicCheck, AnOpenThatTimesOutLeavesNoMicrophoneOpen) {
  auto script = speaking();
  script.open_delay = 300ms;
  Rig r(script);
  // The open takes 300 ms but the check waits only 50 ms, so start gives up first.
  r.checks().timings.audio_wait = 50ms;
  auto failed = r.start();
  EXPECT_EQ(failed.text, "microphone: the audio thread did not respond");
  EXPECT_FALSE(r.gate().busy());
  // The late open happens, and the cancel queued behind it closes it again.
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) {
    return std::find(s.calls.begin(), s.calls.end(), "close") != s.calls.end();
  }));
  // The close that arrives after the late open leaves no stream open.
  EXPECT_EQ(r.open_streams(), 0);
  EXPECT_FALSE(r.t.app.state->meter->capturing.load());
}

}  // namespace
