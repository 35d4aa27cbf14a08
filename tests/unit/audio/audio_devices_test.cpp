// The page's `audio_devices` command, answered through the audio thread.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "rt/main_thread.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::RecordingResponder;
using Reply = RecordingResponder::Reply;

// Calls `audio_devices` as the shell does, on the main thread, and gives the answer it had when
// the dispatcher returned: the command is synchronous.
std::optional<Reply> call_audio_devices(fakes::TestApp& t) {
  auto responder = std::make_shared<RecordingResponder>();
  commands::Invocation call{"audio_devices", commands::Json::object(), {}, {}, responder};
  // The handler runs on the main thread and is waited for up to 15 s; an empty result counts as
  // not handled, the same as false, and fails the expectation.
  auto handled = rt::run_on_main(
      t.main, [&] { return lib::invoke_handler(t.app, std::move(call)); }, 15s);
  EXPECT_TRUE(handled.value_or(false));
  // Read straight after the dispatcher returns: a command that answered later would show up here
  // as no reply.
  return responder->reply();
}

TEST(AudioDevicesCommand, AnswersTheListWithKeysInOrder) {
  fakes::FakeCapture::Script script = fakes::one_microphone();
  // A device with no name is listed under its prefixed id, and the default flag follows
  // default_id, so the first device loses it.
  script.devices.push_back({"bluetooth", std::nullopt});
  script.default_id = "bluetooth";
  fakes::TestApp t;
  t.add_state(std::make_unique<fakes::FakeCapture>(std::move(script)));

  auto reply = call_audio_devices(t);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, Reply::Kind::Json);
  // Compared as exact text, so the key order id, name, isDefault and the "pulse:" prefix on ids
  // are both checked.
  EXPECT_EQ(reply->text, R"([{"id":"pulse:mic","name":"Microphone","isDefault":false},)"
                         R"({"id":"pulse:bluetooth","name":"pulse:bluetooth","isDefault":true}])");
}

TEST(AudioDevicesCommand, NoDevicesIsAnEmptyList) {
  fakes::TestApp t;
  // An empty script has no devices at all; the command answers an empty array rather than a
  // failure.
  t.add_state(std::make_unique<fakes::FakeCapture>(fakes::FakeCapture::Script{}));
  auto reply = call_audio_devices(t);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "[]");
}

TEST(AudioDevicesCommand, FailuresAreMicrophoneErrors) {
  // Fixes the UI language to English so the failure texts below compare as English.
  fakes::ScopedUiLanguage english(false);
  {
    // The thread has ended: nobody receives.
    fakes::TestApp t;
    // The receiver half of the channel is a temporary destroyed at the end of this statement, so
    // every send fails.
    t.add_state(audio::command_channel().first);
    auto reply = call_audio_devices(t);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Reply::Kind::Failure);
    EXPECT_EQ(reply->text, "microphone: the audio thread stopped");
  }
  {
    // The thread dropped the request without an answer.
    auto channel = audio::command_channel();
    fakes::TestApp t;
    t.add_state(channel.first);
    // Takes one request and drops it, which closes its reply channel unanswered; the join comes
    // after the call so the thread is finished before the channel goes out of scope.
    std::thread server([&channel] { (void)channel.second.next(); });
    auto reply = call_audio_devices(t);
    server.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, Reply::Kind::Failure);
    EXPECT_EQ(reply->text, "microphone: the audio thread did not respond");
  }
}

}  // namespace
