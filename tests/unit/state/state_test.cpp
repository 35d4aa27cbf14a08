/*
 * Checks the JSON form of a status and how AppState stores and announces it. to_json writes the
 * keys stage, message and code in that order, with an absent field written as null.
 * status_from_json and stage_from_name turn that text back into values and return errors for
 * anything unknown or of the wrong type. The AppState fixture sends its events through a main
 * thread that runs each post at once, into a recorder. So a test sees, as soon as set_status
 * returns, both what in-process listeners saw and the text that reached pages.
 */
#include "state/state.hpp"

#include "db/connect.hpp"
#include "fakes/scratch.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "rt/events.hpp"

namespace {

using state::Stage;
using state::Status;

// Runs every closure at once on the posting thread. The status event then reaches its
// listeners inside set_status itself, so a listener sees whatever was stored before the
// emission, and nothing stored after it.
class InlineMainThread final : public rt::MainThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool is_main() const override { return true; }
};

// One event as it reached pages: its name and its payload already serialized to text.
struct Delivered {
  std::string name;
  std::string json;
};

class AppStateTest : public ::testing::Test {
 protected:
  // The database file and recordings folder live in the fixture's scratch directory, so each test
  // starts on its own files.
  AppStateTest()
      : state(std::make_shared<audio::Meter>(), audio::command_channel().first,
              data.path() / "recordings", db::connect(data.path() / "quillowind.sqlite3").value(),
              http::Client::create(
                  {"quillowind-test", std::chrono::seconds(1), std::chrono::seconds(1)})
                  .value(),
              events) {}

  fakes::TempDir data;
  InlineMainThread main;
  std::vector<Delivered> pages;
  // Records every event delivered to pages, ignoring the first parameter, so tests can compare
  // exact payload text.
  rt::Events events{main, [this](const std::optional<std::string>&, const std::string& name,
                                 const std::string& json) {
                      pages.push_back({name, json});
                    }};
  // Declared last because its constructor reads data.path() and events; members are built in
  // declaration order, so placing it earlier would hand it objects not yet constructed.
  state::AppState state;
};

// Each case pairs a status with its exact dump text. Because ordered_json keeps insertion order,
// the text pins the key order. The loop then parses that same text back and requires equality, so
// every case must also round-trip.
TEST(StatusJson, ExactTextWithKeysInOrderAndNullsKept) {
  struct Case {
    Status status;
    const char* json;
  };
  // The first case is a default Status: idle, with both message and code null. The Chinese message
  // checks that non-ASCII text is written as-is rather than escaped.
  const Case cases[] = {
      {{}, R"({"stage":"idle","message":null,"code":null})"},
      {{Stage::Error, "You have used all your words.", "quota_exhausted"},
       R"({"stage":"error","message":"You have used all your words.","code":"quota_exhausted"})"},
      {{Stage::Error, "network error: timed out", std::nullopt},
       R"({"stage":"error","message":"network error: timed out","code":null})"},
      {{Stage::Done, "你好", std::nullopt}, R"({"stage":"done","message":"你好","code":null})"},
      {{Stage::Recording, std::nullopt, std::nullopt},
       R"({"stage":"recording","message":null,"code":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state::to_json(c.status).dump(), c.json);
    auto back = state::status_from_json(nlohmann::ordered_json::parse(c.json));
    ASSERT_TRUE(back.has_value()) << c.json;
    EXPECT_EQ(*back, c.status) << c.json;
  }
}

// Checks both directions for all five stages: name from stage, and stage back from name.
TEST(StatusJson, EveryStageNameRoundTrips) {
  const std::pair<Stage, const char*> stages[] = {{Stage::Idle, "idle"},
                                                  {Stage::Recording, "recording"},
                                                  {Stage::Transcribing, "transcribing"},
                                                  {Stage::Done, "done"},
                                                  {Stage::Error, "error"}};
  for (auto [stage, name] : stages) {
    EXPECT_EQ(state::stage_name(stage), name);
    auto back = state::stage_from_name(name);
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(*back, stage);
  }
  // Pins the enum's numeric ends (Idle is 0, Error is 4), so reordering the enumerators fails
  // here.
  EXPECT_EQ(static_cast<int>(Stage::Idle), 0);
  EXPECT_EQ(static_cast<int>(Stage::Error), 4);
}

TEST(StatusJson, UnknownStageNamesAreErrors) {
  // Name matching is exact: case differs, a trailing space and the empty string are all rejected,
  // each with a Json-kind error.
  for (const char* name : {"", "Idle", "IDLE", "paused", "idle ", "cancelled"}) {
    auto stage = state::stage_from_name(name);
    ASSERT_FALSE(stage.has_value()) << name;
    EXPECT_EQ(stage.error().kind(), AppError::Kind::Json) << name;
  }
  // Status parsing fails on an unknown stage name, a numeric stage, a missing stage, a bare
  // string, and a message that is a number.
  for (const char* text :
       {R"({"stage":"paused","message":null,"code":null})", R"({"stage":3})", R"({"message":null})",
        R"("idle")", R"({"stage":"error","message":5,"code":null})"}) {
    EXPECT_FALSE(state::status_from_json(nlohmann::ordered_json::parse(text)).has_value()) << text;
  }
}

TEST_F(AppStateTest, StartsIdle) {
  EXPECT_EQ(state.current_status(), Status{});
}

// The listener reads current_status during the emission. With the inline main thread that emission
// happens inside set_status, so seeing the new value proves the store comes first.
TEST_F(AppStateTest, SetStatusStoresBeforeItEmits) {
  std::vector<Status> seen_by_listener;
  std::vector<nlohmann::ordered_json> payloads;
  events.listen("quillowind://status", [&](const nlohmann::ordered_json& payload) {
    payloads.push_back(payload);
    seen_by_listener.push_back(state.current_status());
  });

  const Status recording{Stage::Recording, std::nullopt, std::nullopt};
  const Status failed{Stage::Error, "That code is not right.", "code_wrong"};
  state.set_status(recording);
  state.set_status(failed);

  // One entry per set_status call, and each entry is the status being set at that moment, never
  // the previous one.
  EXPECT_EQ(seen_by_listener, (std::vector<Status>{recording, failed}));
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1], state::to_json(failed));
  // Pages got the same two events as serialized text, in the order they were set.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "quillowind://status");
  EXPECT_EQ(pages[0].json, R"({"stage":"recording","message":null,"code":null})");
  EXPECT_EQ(pages[1].json,
            R"({"stage":"error","message":"That code is not right.","code":"code_wrong"})");
  EXPECT_EQ(state.current_status(), failed);
}

}  // namespace
