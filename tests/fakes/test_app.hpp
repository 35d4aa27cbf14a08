// The application wired for tests: a fake shell and main thread, the real runtime, event bus,
// dispatcher and the features' hooks as start-up sets them. Page events go to the fake shell, as
// the real delivery goes to the real one.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/gate.hpp"
#include "audio/audio.hpp"
#include "db/connect.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/fake_main_thread.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/scratch.hpp"
#include "lib/invoke.hpp"
#include "lib/lib.hpp"
#include "mic_check/mic_check.hpp"
#include "rt/events.hpp"
#include "rt/runtime.hpp"
#include "state/state.hpp"
#include "util/http.hpp"

namespace fakes {

class TestApp {
 public:
  explicit TestApp(lib::CommandTable table = lib::build_command_table())
      : runtime(std::make_unique<rt::Runtime>(main)),
        events(main, [this](const std::optional<std::string>& label, const std::string& name,
                            const std::string& json) { shell.emit_to_page(label, name, json); }),
        commands(std::move(table)),
        app{shell, *runtime, events, commands, nullptr} {
    shell.require_main(main);
    // Start-up's microphone: one default microphone, no sound server.
    app.desktop.make_capture = [] { return std::make_unique<FakeCapture>(one_microphone()); };
    lib::wire_features(app);
  }

  // Workers may still be waiting on the main thread: stop them first, then the main thread,
  // so no queued closure outlives the shell and event bus it refers to.
  ~TestApp() {
    runtime.reset();
    main.stop();
  }

  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // The managed state as setup builds it: a migrated database in a temporary folder, and the
  // audio thread on a fake capture library (one default microphone unless the test brings its
  // own).
  state::AppState& add_state(std::unique_ptr<audio::CaptureBackend> capture =
                                 std::make_unique<FakeCapture>(one_microphone())) {
    auto meter = std::make_shared<audio::Meter>();
    return add_state(audio::spawn(meter, std::move(capture)).value(), meter);
  }

  // The same with a command channel the test serves itself.
  state::AppState& add_state(
      audio::Sender audio, std::shared_ptr<audio::Meter> meter = std::make_shared<audio::Meter>()) {
    auto client =
        http::Client::create({"quillowind-test", std::chrono::seconds(1), std::chrono::seconds(1)});
    app.state = std::make_unique<state::AppState>(
        std::move(meter), std::move(audio), data.path() / "recordings",
        db::connect(data.path() / "quillowind.sqlite3", db_options).value(),
        std::move(client).value(), events);
    app.gate = std::make_shared<pipeline::RunGate>();
    app.mic_check = std::make_shared<mic_check::Checks>();
    return *app.state;
  }

  // A command handed to the dispatcher on the main thread, as the shell hands it over; its one
  // answer (a failure reading "no reply" when none came).
  RecordingResponder::Reply invoke(std::string name,
                                   nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto responder = dispatch(std::move(name), std::move(args));
    auto reply = responder->wait();
    EXPECT_TRUE(reply);
    EXPECT_EQ(responder->answers(), 1);
    return reply.value_or(
        RecordingResponder::Reply{RecordingResponder::Reply::Kind::Failure, "no reply"});
  }

  // A command whose body the page sends as raw bytes, with its request headers (lower-case
  // names), as the shell hands it over; its one answer.
  RecordingResponder::Reply invoke_raw(std::string name, std::vector<std::uint8_t> body,
                                       std::map<std::string, std::string> headers = {}) {
    auto responder = std::make_shared<RecordingResponder>();
    commands::Invocation call{std::move(name), nlohmann::ordered_json::object(),
                              std::move(body), std::move(headers),
                              responder,       true};
    EXPECT_TRUE(
        rt::run_on_main(main, [&] { EXPECT_TRUE(lib::invoke_handler(app, std::move(call))); }));
    auto reply = responder->wait();
    EXPECT_TRUE(reply);
    EXPECT_EQ(responder->answers(), 1);
    return reply.value_or(
        RecordingResponder::Reply{RecordingResponder::Reply::Kind::Failure, "no reply"});
  }

  // The same handing over without waiting for the answer, for a test that holds something the
  // command needs and lets go of it later; wait on the returned responder.
  std::shared_ptr<RecordingResponder> dispatch(
      std::string name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    commands::Invocation call{std::move(name), std::move(args), {}, {}, responder};
    EXPECT_TRUE(
        rt::run_on_main(main, [&] { EXPECT_TRUE(lib::invoke_handler(app, std::move(call))); }));
    return responder;
  }

  TempDir data;
  // The pool add_state opens: a test of a busy database shortens the connections' wait.
  db::DbPool::Options db_options{};
  FakeMainThread main;
  FakeShell shell;
  std::unique_ptr<rt::Runtime> runtime;  // reset first on the way down
  rt::Events events;
  lib::CommandTable commands;
  lib::App app;
};

}  // namespace fakes
