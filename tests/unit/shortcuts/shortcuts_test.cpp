/*
 * Exercises the shortcut layer end to end on fakes. shortcuts::apply turns the stored main
 * shortcut and activation mode into registered accelerators, single-key listener settings and a
 * refused-shortcut record. The tests also cover the suspend and resume commands, main, cancel and
 * single-key events that drive the dictation pipeline, races between a run's start and its stop,
 * and the accessibility commands. Each test builds a Rig, drives it through apply, facility fires,
 * raw key feeds or invoked commands, and polls the stage, the gate and the pasted text with
 * eventually, because runs finish on other threads.
 */
#include "shortcuts/shortcuts.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/gate.hpp"
#include "commands/shortcuts.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_key_source.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "lib/invoke.hpp"
#include "pipeline/pipeline.hpp"
#include "shortcuts/cancel.hpp"
#include "shortcuts/registry.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeCapture;
using modifier_key::ModifierKey;
using modifier_key::SingleKeyConfig;
using platform::RawInput;
using platform::ShortcutState;
using shortcuts::ShortcutAction;
using state::Stage;
using Strings = std::vector<std::string>;
using Reply = fakes::RecordingResponder::Reply;

// Raw key codes fed to the FakeKeySource, which is built with the first three as its KeyCodes. kK
// is a different code, used as an ordinary key pressed while right Ctrl is held.
constexpr std::uint32_t kRightControl = 105, kRightAlt = 108, kMask = 248, kK = 45;

using fakes::eventually;

// Unwraps the parse result with value(), so every text passed here must parse. The id() of the
// result is what the facility and the action map are keyed on.
platform::Accelerator acc(const std::string& text) {
  return platform::parse_accelerator(text).value();
}

// A microphone whose every stream delivers `ms` milliseconds of audio as soon as it starts.
FakeCapture::Script speaking(std::uint64_t ms, std::chrono::milliseconds open_delay = 0ms) {
  auto script = fakes::one_microphone();
  // The recording holds 16 samples per millisecond, all 0.25, delivered in one step at offset
  // zero. For example, speaking(1200) yields 19200 floats.
  script.steps = {{0ms, fakes::bytes_of(std::vector<float>(ms * 16, 0.25f))}};
  script.open_delay = open_delay;
  return script;
}

// The application with the activation keys wired as start-up wires them, on fakes: the
// global-shortcut facility, the keyboard watcher, a microphone, a stand-in transcriber and a
// pretend focused application that receives the pasted text.
class Rig {
 public:
  // The capture's record handle is taken before the capture is moved into the app, so tests can
  // still watch the microphone afterwards. The facility and the registry are installed last, after
  // the windows exist.
  explicit Rig(FakeCapture::Script script = speaking(1200), bool with_provider = true)
      : t(table()) {
    auto capture = std::make_unique<FakeCapture>(std::move(script));
    mic = capture->record();
    t.add_state(std::move(capture));
    // The setup step makes this folder; a dictation whose recording cannot be written ends in
    // an error.
    std::filesystem::create_directories(t.app.state->recordings_dir);
    keyboard.install(t.app);
    // Short reset times and zero paste and restore delays let a finished run reach a settled state
    // within the tests' polling waits.
    auto& timings = t.app.pipeline.timings;
    timings.done_reset = 100ms;
    timings.error_reset = 100ms;
    timings.paste_settle = 0ms;
    timings.restore_delay = 0ms;
    timings.fetch_grace = 100ms;
    // Every transcription returns the same pair. The second text is the one the tests expect to
    // see pasted and shown as the status message.
    t.app.pipeline.transcribe = [](const http::Client&, const ai::TranscribeRequest&) {
      return Result<ai::Transcript>(ai::Transcript{"one two three", "One, two, three."});
    };
    if (with_provider) use_loopback_provider();
    // Window creation runs on the fake main thread. value_or(false) counts an empty result from
    // run_on_main as a failure.
    auto windows = rt::run_on_main(t.main, [&] {
      return t.shell.create_window({.label = "main"}) &&
             t.shell.create_window({.label = "overlay"});
    });
    EXPECT_TRUE(windows.value_or(false));

    lib::App& app = t.app;
    // The handler holds the app by reference, so the Rig must outlive any event the facility
    // delivers. Each event reaches shortcuts::on_shortcut with the accelerator id and its state.
    facility->set_handler(
        [&app](std::uint32_t id, ShortcutState state) { shortcuts::on_shortcut(app, id, state); });
    t.app.desktop.shortcuts = facility;
    // The registry is built on the fake key source, so the single-key settings and listener starts
    // that apply produces can be read back through source.
    t.app.registry = std::make_shared<shortcuts::Registry>(source);
  }

  static lib::CommandTable table() {
    lib::CommandTable table;
    commands::register_shortcuts(table);
    return table;
  }

  // Registers a provider and makes it the default transcription provider. Without one, a run ends
  // in an error, as AFailedOperationIsLogged shows.
  void use_loopback_provider() {
    auto& db = t.app.state->db;
    auto provider = db::providers::insert(
        db, {"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base", nullptr});
    ASSERT_TRUE(provider);
    change([&](db::AppSettings& s) { s.default_transcription_provider_id = provider->id; });
  }

  // A read-modify-write of the settings only. Live shortcuts change only when apply, resume or a
  // run acts on them.
  void change(const std::function<void(db::AppSettings&)>& edit) {
    auto settings = db::settings::load(t.app.state->db).value();
    edit(settings);
    ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
  }

  // Settings changed, then applied as a save would.
  void apply(const std::string& main, const std::string& activation = "toggle") {
    change([&](db::AppSettings& s) {
      s.main_shortcut = main;
      s.activation = activation;
    });
    ASSERT_TRUE(shortcuts::apply(t.app));
  }

  Reply invoke(std::string name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }

  void key(RawInput::Kind kind, std::uint32_t code) {
    ASSERT_TRUE(source->feed({kind, code, false}));
  }
  // A tap is a key-down and key-up with no other key between them, which the single-key watcher
  // counts as one press.
  void tap(std::uint32_t code) {
    key(RawInput::Kind::KeyDown, code);
    key(RawInput::Kind::KeyUp, code);
  }

  Stage stage() { return t.app.state->current_status().stage; }
  // A run counts as finished only when no run holds the gate and the meter has stopped capturing.
  bool settled() { return !t.app.gate->busy() && !t.app.state->meter->capturing.load(); }
  // Requires both the exact paste count and a settled app. A run that has pasted but still holds
  // the microphone does not pass.
  bool done_with(std::size_t pastes) {
    return eventually([&] { return keyboard.pasted().size() == pastes && settled(); });
  }
  Strings page_events(const std::string& name) {
    // Drains the fake main thread first, so events sent through queued main-thread work are
    // counted too.
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events)
      if (e.name == name) out.push_back(e.json);
    return out;
  }
  // An open call counts as soon as it is recorded, even before a stream exists. The
  // release-while-opening test relies on this.
  bool mic_opened() {
    for (const auto& call : mic->seen().calls)
      if (call.starts_with("open")) return true;
    return false;
  }
  SingleKeyConfig single_key() { return t.app.registry->single_key().config(); }
  shortcuts::ActionMap actions() { return t.app.registry->actions(); }

  fakes::TestApp t;
  std::shared_ptr<FakeCapture::Record> mic;
  std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
  fakes::FakeKeyboard keyboard{clipboard};
  std::shared_ptr<fakes::FakeGlobalShortcuts> facility =
      std::make_shared<fakes::FakeGlobalShortcuts>();
  std::shared_ptr<fakes::FakeKeySource> source =
      std::make_shared<fakes::FakeKeySource>(platform::KeyCodes{kRightControl, kRightAlt, kMask});
};

TEST(Apply, TurnsTheMainShortcutSettingIntoLiveKeys) {
  // Each case lists the raw setting, the activation mode, the accelerator ids expected to be
  // registered, the expected single-key config, how often the key listener must have started, and
  // the warnings logged.
  struct Case {
    std::string main;
    std::string activation;
    std::set<std::uint32_t> registered;
    SingleKeyConfig single_key;
    int listener_starts;
    Strings log;
  };
  const auto space = acc("Control+Alt+Space").id();
  // Accelerator text is trimmed and case-insensitive, but single-key names must match exactly.
  // Only the exact string "pushToTalk" sets the push-to-talk flag: "PushToTalk" gives the same
  // config as toggle.
  const std::vector<Case> cases = {
      {"Control+Alt+Space", "toggle", {space}, {}, 0, {}},
      {"  control+alt+SPACE ", "pushToTalk", {space}, {ModifierKey::None, true, false}, 0, {}},
      {"", "toggle", {}, {}, 0, {}},
      {"   ", "toggle", {}, {}, 0, {}},
      {" AltRight ", "toggle", {}, {ModifierKey::AltRight, false, false}, 1, {}},
      {"ControlRight", "pushToTalk", {}, {ModifierKey::ControlRight, true, false}, 1, {}},
      {"ControlRight", "PushToTalk", {}, {ModifierKey::ControlRight, false, false}, 1, {}},
      {"altright",
       "toggle",
       {},
       {},
       0,
       {"altright is not a valid shortcut: unknown key \"altright\""}},
      {"MetaRight",
       "toggle",
       {},
       {},
       0,
       {"MetaRight is not a valid shortcut: unknown key \"MetaRight\""}},
      {" Fn", "toggle", {}, {}, 0, {"Fn is not a valid shortcut: unknown key \"Fn\""}},
      {"Control+Meta+A",
       "toggle",
       {},
       {},
       0,
       {"Control+Meta+A is not a valid shortcut: unknown key \"Meta\""}},
      {"Control+Shift+F12",
       "toggle",
       {},
       {},
       0,
       {"could not register Control+Shift+F12: the shortcut is already taken by another "
        "application"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main + " / " + c.activation);
    Rig r;
    // Control+Shift+F12 is held by another application in every case, so only the case that asks
    // for it meets the refusal.
    r.facility->take_elsewhere(acc("Control+Shift+F12"));
    fakes::CapturedLog log("quillowind_lib::shortcuts");
    r.apply(c.main, c.activation);
    EXPECT_EQ(r.facility->registered(), c.registered);
    // Each apply first asks the facility to unregister everything, whatever it registers
    // afterwards.
    EXPECT_EQ(r.facility->calls().front(), "unregister all");
    shortcuts::ActionMap expected;
    for (auto id : c.registered) expected[id] = ShortcutAction::Main;
    EXPECT_EQ(r.actions(), expected);
    EXPECT_EQ(r.single_key(), c.single_key);
    EXPECT_EQ(r.source->starts(), c.listener_starts);
    EXPECT_EQ(log.messages(), c.log);
    // Every message logged by the shortcuts logger here is a warning, never an error.
    for (const auto& record : log.records()) EXPECT_EQ(record.level, spdlog::level::warn);
  }
}

TEST(Apply, ReplacesWhatAnEarlierApplyRegistered) {
  Rig r;
  r.apply("Control+Alt+Space");
  r.apply("Shift+F9");
  EXPECT_EQ(r.facility->registered(), std::set<std::uint32_t>{acc("Shift+F9").id()});
  EXPECT_EQ(r.actions(), (shortcuts::ActionMap{{acc("Shift+F9").id(), ShortcutAction::Main}}));
  // A single-key setting registers no accelerator, so the Shift+F9 registered by the previous
  // apply is gone from both the facility and the action map.
  r.apply("ControlRight");
  EXPECT_TRUE(r.facility->registered().empty());
  EXPECT_TRUE(r.actions().empty());
  // A failing unregister-all is ignored.
  r.facility->fail_unregister_all(true);
  r.apply("Shift+F9");
  EXPECT_EQ(r.actions(), (shortcuts::ActionMap{{acc("Shift+F9").id(), ShortcutAction::Main}}));
}

TEST(Apply, FailsOnlyWhenTheSettingsCannotBeLoadedAndThenChangesNothing) {
  Rig r;
  r.apply("Control+Alt+Space");
  const auto calls = r.facility->calls().size();
  // Dropping the table makes loading the settings fail. apply must then make no facility calls, so
  // the earlier shortcut stays held.
  fakes::exec(r.t.app.state->db, "DROP TABLE settings");
  auto applied = shortcuts::apply(r.t.app);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(r.facility->calls().size(), calls);
  EXPECT_TRUE(r.facility->holds(acc("Control+Alt+Space")));
  // resume_shortcuts reports the same error text as the apply that failed.
  EXPECT_EQ(r.invoke("resume_shortcuts").text, applied.error().display());
}

TEST(Apply, WithoutAFacilityTheShortcutIsLoggedAsNotRegistered) {
  Rig r;
  // With no facility, an accelerator cannot be registered. The refusal is still logged and
  // recorded with the setting's text.
  r.t.app.desktop.shortcuts.reset();
  fakes::CapturedLog log("quillowind_lib::shortcuts");
  r.apply("Control+Alt+Space");
  EXPECT_EQ(log.messages(),
            Strings{"could not register Control+Alt+Space: there are no global shortcuts on "
                    "this desktop"});
  EXPECT_TRUE(r.actions().empty());
  EXPECT_EQ(r.t.app.registry->refused(), "Control+Alt+Space");
}

// The main window's page hears after every apply which main shortcut, if any, did not take, so
// it can tell the user instead of showing a shortcut that does nothing.
TEST(Apply, RecordsAndAnnouncesTheMainShortcutThatCouldNotBePutInPlace) {
  struct Case {
    std::string main;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"Control+Alt+Space", std::nullopt},
      {"  Control+Shift+F12 ", "Control+Shift+F12"},  // another application holds it
      {"altright", "altright"},                       // does not parse
      {" AltRight ", std::nullopt},                   // a single key, watched by the listener
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    Rig r;
    r.facility->take_elsewhere(acc("Control+Shift+F12"));
    r.apply(c.main);
    EXPECT_EQ(r.t.app.registry->refused(), c.refused);
    // The page gets the refused text as a JSON string, or JSON null when nothing was refused.
    // Exactly one event is sent per apply.
    const auto payload = c.refused ? nlohmann::ordered_json(*c.refused) : nlohmann::ordered_json();
    EXPECT_EQ(r.page_events("quillowind://shortcut-refused"), Strings{payload.dump()});
    // Only the main window shows it.
    for (const auto& e : r.t.shell.page_events) {
      if (e.name == "quillowind://shortcut-refused") {
        EXPECT_EQ(e.label, "main");
      }
    }
  }
}

TEST(Apply, ARefusedShortcutStaysRecordedUntilAnApplyPutsOneInPlace) {
  Rig r;
  r.facility->take_elsewhere(acc("Control+Shift+F12"));
  r.apply("Control+Shift+F12");
  EXPECT_EQ(r.t.app.registry->refused(), "Control+Shift+F12");
  // Capturing a new shortcut changes nothing yet, and neither does an apply that cannot even
  // read the settings.
  EXPECT_EQ(r.invoke("suspend_shortcuts").text, "null");
  EXPECT_EQ(r.t.app.registry->refused(), "Control+Shift+F12");
  r.apply("Shift+F9");
  EXPECT_EQ(r.t.app.registry->refused(), std::nullopt);
  // Taking Shift+F9 elsewhere before the resume makes the resume's reapply fail, so the resume
  // records the new refusal.
  r.facility->take_elsewhere(acc("Shift+F9"));
  EXPECT_EQ(r.invoke("resume_shortcuts").text, "null");
  EXPECT_EQ(r.t.app.registry->refused(), "Shift+F9");
  fakes::exec(r.t.app.state->db, "DROP TABLE settings");
  EXPECT_FALSE(shortcuts::apply(r.t.app));
  EXPECT_EQ(r.t.app.registry->refused(), "Shift+F9");
  // There are three announcements: one each for the two successful applies and one for the resume.
  // The suspend and the failed apply send none.
  EXPECT_EQ(r.page_events("quillowind://shortcut-refused"),
            (Strings{"\"Control+Shift+F12\"", "null", "\"Shift+F9\""}));
}

TEST(SuspendResume, CaptureModeHoldsNoShortcutUntilResumed) {
  Rig r;
  r.apply("Control+Alt+Space", "pushToTalk");
  // The cancel shortcut is set directly so the test can see the suspend drop it.
  r.t.app.registry->set_cancel("Escape");

  EXPECT_EQ(r.invoke("suspend_shortcuts").text, "null");
  EXPECT_TRUE(r.facility->registered().empty());
  EXPECT_TRUE(r.actions().empty());
  EXPECT_EQ(r.t.app.registry->cancel(), std::nullopt);
  // Capture mode keeps the push-to-talk flag and sets the third flag. Under that flag a lone right
  // Ctrl is reported to the page and does not start a run.
  EXPECT_EQ(r.single_key(), (SingleKeyConfig{ModifierKey::None, true, true}));
  EXPECT_EQ(r.source->starts(), 1);  // single keys can be captured too
  // The former main shortcut does nothing, even if an event of it still arrives.
  EXPECT_FALSE(r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed));
  // Calls the handler directly, as an event already on its way would. The empty action map makes
  // it do nothing.
  shortcuts::on_shortcut(r.t.app, acc("Control+Alt+Space").id(), ShortcutState::Pressed);
  // A single right Ctrl is reported to the page and starts nothing; with K it is not reported.
  r.tap(kRightControl);
  r.key(RawInput::Kind::KeyDown, kRightControl);
  r.tap(kK);
  r.key(RawInput::Kind::KeyUp, kRightControl);
  // Only the clean tap is reported. The press with K in between produces no event.
  EXPECT_EQ(r.page_events("quillowind://modifier-key"), Strings{"\"ControlRight\""});
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_FALSE(r.mic_opened());

  EXPECT_EQ(r.invoke("resume_shortcuts").text, "null");
  EXPECT_TRUE(r.facility->holds(acc("Control+Alt+Space")));
  // Resume reapplies the stored settings, which clears the capture flag and registers the main
  // shortcut again.
  EXPECT_EQ(r.single_key(), (SingleKeyConfig{ModifierKey::None, true, false}));
  EXPECT_TRUE(r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed));
  EXPECT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  pipeline::cancel(r.t.app);
}

TEST(MainShortcut, TogglesInToggleModeAndIgnoresTheRelease) {
  Rig r;
  r.apply("Control+Alt+Space");
  const auto main = acc("Control+Alt+Space");
  r.facility->fire(main, ShortcutState::Pressed);
  r.facility->fire(main, ShortcutState::Released);
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  // Waiting for audio before the second press gives the run something to transcribe, so the run
  // ends with a paste.
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  EXPECT_EQ(r.stage(), Stage::Recording);  // the release did not stop it
  r.facility->fire(main, ShortcutState::Pressed);
  ASSERT_TRUE(r.done_with(1));
  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
}

TEST(MainShortcut, PushToTalkRecordsWhileHeld) {
  Rig r;
  r.apply("Control+Alt+Space", "pushToTalk");
  const auto main = acc("Control+Alt+Space");
  r.facility->fire(main, ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.facility->fire(main, ShortcutState::Released);
  ASSERT_TRUE(r.done_with(1));
  // Once the run is done, the status message carries the pasted transcript.
  EXPECT_EQ(r.t.app.state->current_status().message, "One, two, three.");
}

// The mend: a press and its release, reported one right after the other, reach the pipeline
// in that order, so every hold ends its run; none is left recording.
TEST(MainShortcut, AQuickPressAndReleaseNeverLeavesARunRecording) {
  Rig r;
  r.apply("Control+Alt+Space", "pushToTalk");
  const auto main = acc("Control+Alt+Space");
  for (std::size_t round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    r.facility->fire(main, ShortcutState::Pressed);
    r.facility->fire(main, ShortcutState::Released);
    // Released before the microphone delivered anything, most runs are too short to keep;
    // what matters is that each one ended.
    ASSERT_TRUE(eventually(
        [&] { return r.t.app.gate->runs() == round && r.settled() && r.stage() == Stage::Idle; }));
  }
}

TEST(MainShortcut, AReleaseWhileTheMicrophoneOpensEndsTheRunOnceItExists) {
  Rig r(speaking(1200, 300ms));
  r.apply("Control+Alt+Space", "pushToTalk");
  const auto main = acc("Control+Alt+Space");
  r.facility->fire(main, ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return r.mic_opened(); }));
  // The open has begun but no stream exists yet, so the release arrives while the run is still
  // opening.
  ASSERT_EQ(r.mic->seen().open_streams, 0);  // still opening
  r.facility->fire(main, ShortcutState::Released);
  ASSERT_TRUE(eventually(
      [&] { return r.t.app.gate->runs() == 1 && r.settled() && r.stage() != Stage::Recording; }));
}

// Key events of the main shortcut wait their turn behind everything already on the lane.
TEST(MainShortcut, PressAndReleaseQueueBehindEarlierKeyWork) {
  Rig r;
  r.apply("Control+Alt+Space", "pushToTalk");
  const auto main = acc("Control+Alt+Space");
  std::promise<void> go;
  // A task posted first on the registry's presses lane blocks on the shared future. The main
  // shortcut's press and release must wait behind it.
  r.t.app.registry->presses().post(r.t.app.rt, [gate = go.get_future().share()] { gate.wait(); });
  r.facility->fire(main, ShortcutState::Pressed);
  r.facility->fire(main, ShortcutState::Released);
  // The 50 ms pause gives any event that skipped the lane time to start a run, which the gate
  // checks below would catch.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_EQ(r.t.app.gate->runs(), 0u);
  go.set_value();
  ASSERT_TRUE(eventually(
      [&] { return r.t.app.gate->runs() == 1 && r.settled() && r.stage() == Stage::Idle; }));
}

// While an update is being installed a press is refused and the status says why; letting go of
// the key takes that refusal away, as the release of any press whose start failed does, rather
// than leaving it up until the error's own reset.
TEST(MainShortcut, PushToTalkRefusedDuringAnInstallGoesBackToIdleOnRelease) {
  Rig r;
  // With a ten-minute error reset, only the release can bring the stage back to Idle within the
  // wait.
  r.t.app.pipeline.timings.error_reset = 10min;
  r.apply("Control+Alt+Space", "pushToTalk");
  const auto main = acc("Control+Alt+Space");
  // Closing the gate makes the next press fail with the update-installing refusal and its code.
  ASSERT_TRUE(r.t.app.gate->close());
  r.facility->fire(main, ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Error; }));
  EXPECT_EQ(r.t.app.state->current_status().message.value_or(""),
            pipeline::refused_for_update().display());
  EXPECT_EQ(r.t.app.state->current_status().code, pipeline::kUpdateInstallingCode);
  r.facility->fire(main, ShortcutState::Released);
  EXPECT_TRUE(eventually([&] { return r.stage() == Stage::Idle; }));
  EXPECT_FALSE(r.t.app.gate->busy());
  EXPECT_FALSE(r.mic_opened());
  // Still closed: the release took no hold of the microphone, and the next press is refused too.
  EXPECT_TRUE(r.t.app.gate->closed());
  r.facility->fire(main, ShortcutState::Pressed);
  EXPECT_TRUE(eventually([&] { return r.stage() == Stage::Error; }));
  r.facility->fire(main, ShortcutState::Released);
  EXPECT_TRUE(eventually([&] { return r.stage() == Stage::Idle; }));
  // Neither refused press began a run.
  EXPECT_EQ(r.t.app.gate->runs(), 0u);
}

TEST(MainShortcut, AFailedOperationIsLogged) {
  // Without a provider the run fails. The handler logs the failure at error level, with the status
  // message after a fixed prefix.
  Rig r(speaking(1200), /*with_provider=*/false);
  r.apply("Control+Alt+Space");
  fakes::CapturedLog log("quillowind_lib::shortcuts");
  r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return !log.messages().empty(); }));
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Error; }));
  const auto message = log.messages().front();
  EXPECT_EQ(message, "shortcut handler: " + *r.t.app.state->current_status().message);
  EXPECT_EQ(log.records().front().level, spdlog::level::err);
}

TEST(CancelShortcut, IsRegisteredForTheRunAndCancelsIt) {
  Rig r;
  r.apply("Control+Alt+Space");
  const auto escape = acc("Escape");
  r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed);
  // The run registers the cancel shortcut from its start on another thread, so the test waits
  // until the facility holds Escape. The cancel setting is left unchanged.
  ASSERT_TRUE(eventually([&] { return r.facility->holds(escape); }));
  EXPECT_EQ(r.stage(), Stage::Recording);
  EXPECT_EQ(r.t.app.registry->cancel(), "Escape");
  EXPECT_EQ(r.actions().at(escape.id()), ShortcutAction::Cancel);

  r.facility->fire(escape, ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return r.settled() && r.stage() == Stage::Idle; }));
  // Released afterwards, for the facility and for the registry.
  EXPECT_TRUE(eventually([&] { return !r.facility->holds(escape); }));
  EXPECT_FALSE(r.actions().contains(escape.id()));
  EXPECT_EQ(r.t.app.registry->cancel(), std::nullopt);
  // Cancelling pastes nothing and leaves the main shortcut registered.
  EXPECT_TRUE(r.keyboard.pasted().empty());
  EXPECT_TRUE(r.facility->holds(acc("Control+Alt+Space")));
}

TEST(CancelShortcut, RegisteringAndUnregisteringDirectly) {
  Rig r;
  shortcuts::register_cancel(r.t.app, "Shift+Escape");
  EXPECT_TRUE(r.facility->holds(acc("Shift+Escape")));
  EXPECT_EQ(r.t.app.registry->cancel(), "Shift+Escape");
  shortcuts::unregister_cancel(r.t.app);
  EXPECT_FALSE(r.facility->holds(acc("Shift+Escape")));
  EXPECT_TRUE(r.actions().empty());
  // Nothing to take: nothing is asked of the facility.
  const auto calls = r.facility->calls().size();
  shortcuts::unregister_cancel(r.t.app);
  // With no cancel shortcut on record, unregister_cancel makes no facility call.
  EXPECT_EQ(r.facility->calls().size(), calls);
  // Text that does not parse, or a combination someone else holds: no cancel shortcut.
  shortcuts::register_cancel(r.t.app, "Escape+");
  r.facility->take_elsewhere(acc("F8"));
  shortcuts::register_cancel(r.t.app, "F8");
  EXPECT_EQ(r.t.app.registry->cancel(), std::nullopt);
  EXPECT_TRUE(r.actions().empty());
}

TEST(CancelShortcut, TheSameKeyAsTheMainShortcutStaysTheMainShortcut) {
  Rig r;
  r.change([](db::AppSettings& s) { s.cancel_shortcut = "Control+Alt+Space"; });
  r.apply("Control+Alt+Space");
  const auto main = acc("Control+Alt+Space");
  r.facility->fire(main, ShortcutState::Pressed);
  // The run's attempt to register its cancel shortcut: the main shortcut, a second time.
  ASSERT_TRUE(eventually([&] { return r.facility->calls().size() == 3; }));
  EXPECT_EQ(r.stage(), Stage::Recording);
  EXPECT_EQ(r.actions().at(main.id()), ShortcutAction::Main);
  // The duplicate is not taken as cancel. The action stays Main and no cancel is recorded, so the
  // second press stops the run and pastes.
  EXPECT_EQ(r.t.app.registry->cancel(), std::nullopt);
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.facility->fire(main, ShortcutState::Pressed);
  ASSERT_TRUE(r.done_with(1));
  // Ending the run did not unregister the accelerator it shares with the main shortcut.
  EXPECT_TRUE(r.facility->holds(main));
}

TEST(CancelShortcut, ApplyDuringARunDropsItAndTheRunGoesOn) {
  Rig r;
  r.apply("Control+Alt+Space");
  r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed);
  ASSERT_TRUE(eventually([&] { return r.facility->holds(acc("Escape")); }));
  // A mid-run apply replaces the registrations with those from the settings, so the run's cancel
  // shortcut is gone, while the recording itself goes on.
  ASSERT_TRUE(shortcuts::apply(r.t.app));
  EXPECT_FALSE(r.facility->holds(acc("Escape")));
  EXPECT_FALSE(r.actions().contains(acc("Escape").id()));
  EXPECT_EQ(r.stage(), Stage::Recording);
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.facility->fire(acc("Control+Alt+Space"), ShortcutState::Pressed);
  ASSERT_TRUE(r.done_with(1));
}

// A stop that comes once the run exists but while its start is still registering the cancel
// shortcut: the start completes first, so the stop finds the shortcut to take away again and
// no key stays grabbed on the desktop after the run.
TEST(StartRaces, AStopWhileTheStartRegistersTheCancelShortcutLeavesNoKeyGrabbed) {
  // The test expects 1200 ms of audio to end Done with one paste and 299 ms to end Idle with none,
  // so the two lengths sit on either side of a 300 ms boundary. The register hook calls finish
  // once, from inside the start's Escape registration, after audio has arrived.
  for (std::uint64_t ms : {1200u, 299u}) {
    SCOPED_TRACE(ms);
    Rig r(speaking(ms));
    const auto escape = acc("Escape");
    bool stopped = false;  // touched only by the start's own thread
    r.facility->on_register([&](const platform::Accelerator& accelerator) {
      if (accelerator.id() != escape.id() || std::exchange(stopped, true)) return;
      EXPECT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
      EXPECT_TRUE(pipeline::finish(r.t.app));
    });
    // start returns only after the hook has run, so stopped must already be true.
    ASSERT_TRUE(pipeline::start(r.t.app));
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(eventually([&] { return r.settled() && r.stage() != Stage::Recording; }));
    EXPECT_EQ(r.stage(), ms >= 300 ? Stage::Done : Stage::Idle);
    EXPECT_FALSE(r.facility->holds(escape));
    EXPECT_FALSE(r.actions().contains(escape.id()));
    EXPECT_EQ(r.t.app.registry->cancel(), std::nullopt);
    // The overlay must be hidden after the run. value_or(true) makes a failed main-thread call
    // fail the check.
    EXPECT_FALSE(
        rt::run_on_main(r.t.main, [&] { return r.t.shell.is_visible("overlay"); }).value_or(true));
    EXPECT_EQ(r.keyboard.pasted().size(), ms >= 300 ? 1u : 0u);
  }
}

// A start that throws after it claimed the microphone (here out of the shortcut facility)
// must not leave every later stop and cancel waiting for it.
TEST(StartRaces, AStartThatThrowsLeavesLaterStopsCancelsAndStartsWorking) {
  Rig r;
  bool thrown = false;
  // Only the first registration throws, so the second start can register its cancel shortcut
  // normally.
  r.facility->on_register([&](const platform::Accelerator&) {
    if (!std::exchange(thrown, true)) throw std::runtime_error("the display went away");
  });
  EXPECT_THROW((void)pipeline::start(r.t.app), std::runtime_error);
  pipeline::cancel(r.t.app);
  // The 2 s limit bounds how long cancel and settling may take after the start threw.
  EXPECT_TRUE(eventually([&] { return r.settled() && r.stage() == Stage::Idle; }, 2s));
  // Counting steps from before the second start makes the wait see audio from this run, not from
  // the first.
  const int before = r.mic->seen().steps_done;
  ASSERT_TRUE(pipeline::start(r.t.app));
  ASSERT_TRUE(r.mic->wait([&](const FakeCapture::Seen& s) { return s.steps_done > before; }));
  ASSERT_TRUE(pipeline::finish(r.t.app));
  EXPECT_EQ(r.keyboard.pasted(), Strings{"One, two, three."});
}

TEST(SingleKey, ATapOfRightControlToggles) {
  Rig r;
  r.apply("ControlRight");
  r.tap(kRightControl);
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  // The second tap comes after audio has arrived, so it stops the run and leads to a paste.
  r.tap(kRightControl);
  ASSERT_TRUE(r.done_with(1));
}

TEST(SingleKey, HoldingRightAltRecordsUntilTheRelease) {
  Rig r;
  r.apply("AltRight", "pushToTalk");
  r.key(RawInput::Kind::KeyDown, kRightAlt);
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  ASSERT_TRUE(r.mic->wait([](const FakeCapture::Seen& s) { return s.steps_done > 0; }));
  r.key(RawInput::Kind::KeyUp, kRightAlt);
  ASSERT_TRUE(r.done_with(1));
  // One held run leaves the key source's mask counter at exactly one.
  EXPECT_EQ(r.source->masks(), 1);
}

TEST(SingleKey, TheMainWindowForwardsItsOwnKeys) {
  Rig r;
  r.apply("ControlRight");
  auto send = [&](const char* code, bool down) {
    return r.invoke("single_key_from_window", {{"code", code}, {"down", down}});
  };
  // Right Ctrl + A typed into our own window is not a tap.
  EXPECT_EQ(send("ControlRight", true).text, "null");
  EXPECT_EQ(send("KeyA", true).text, "null");
  EXPECT_EQ(send("ControlRight", false).text, "null");
  // A key pressed between right Ctrl's down and up voids the tap, leaving the watcher Idle and no
  // run started.
  EXPECT_EQ(r.t.app.registry->single_key().phase(), modifier_key::PressPhase::Idle);
  EXPECT_EQ(send("ControlRight", true).text, "null");
  EXPECT_EQ(send("ControlRight", false).text, "null");
  ASSERT_TRUE(eventually([&] { return r.stage() == Stage::Recording; }));
  pipeline::cancel(r.t.app);

  // A call without down is rejected by argument parsing, with the failure text the command table
  // produces.
  auto missing = r.invoke("single_key_from_window", {{"code", "KeyA"}});
  EXPECT_EQ(missing.kind, Reply::Kind::Failure);
  EXPECT_EQ(missing.text,
            "invalid args `down` for command `single_key_from_window`: command "
            "single_key_from_window missing required key down");
}

TEST(Accessibility, TrueWhenTheKeySenderStartsOnTheMainThread) {
  Rig r;
  EXPECT_EQ(r.invoke("accessibility_granted").text, "true");
  EXPECT_EQ(r.invoke("request_accessibility").text, "true");

  // Wraps make_key_sender to count calls made off the main thread. Both commands must create the
  // sender on the main thread, even when starting it fails.
  std::atomic<int> made_off_main{0};
  auto real = r.t.app.desktop.make_key_sender;
  r.t.app.desktop.make_key_sender = [&, real] {
    if (!r.t.main.is_main()) ++made_off_main;
    return real();
  };
  r.keyboard.fail_start("no XTest on this display");
  EXPECT_EQ(r.invoke("accessibility_granted").text, "false");
  EXPECT_EQ(r.invoke("request_accessibility").text, "false");
  EXPECT_EQ(made_off_main.load(), 0);

  // With no key-sender factory at all, accessibility reads as not granted.
  r.t.app.desktop.make_key_sender = nullptr;
  EXPECT_EQ(r.invoke("accessibility_granted").text, "false");
}

TEST(SingleKeyOf, OnlyTheExactRightHandNames) {
  using modifier_key::ModifierKey;
  const std::vector<std::pair<std::string, ModifierKey>> cases = {
      {"AltRight", ModifierKey::AltRight},
      {"ControlRight", ModifierKey::ControlRight},
      {"  AltRight\t", ModifierKey::AltRight},
      {"altright", ModifierKey::None},
      {"CONTROLRIGHT", ModifierKey::None},
      {"MetaRight", ModifierKey::None},
      {"Fn", ModifierKey::None},
      {"AltLeft", ModifierKey::None},
      {"Control+Alt+Space", ModifierKey::None},
      {"", ModifierKey::None},
  };
  // Only AltRight and ControlRight, exactly as spelled once surrounding whitespace (tabs included)
  // is trimmed, name a single key. Every other text, including other case forms, gives None.
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shortcuts::single_key_of(text), key);
  }
}

}  // namespace
