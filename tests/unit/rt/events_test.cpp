/*
 * Exercises rt::Events, which sends each emitted payload to the pages through a sink callback and
 * to the back-end listeners registered under that name. The fixture wires Events to a
 * FakeMainThread and has the sink forward to FakeShell, which records each page event. Every test
 * emits, drains the fake main thread, and only then compares the shell's records with what the
 * listeners heard.
 */
#include "rt/events.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_main_thread.hpp"
#include "fakes/fake_shell.hpp"

namespace {

using fakes::PageEventRecord;
using Json = nlohmann::ordered_json;

class EventsTest : public ::testing::Test {
 protected:
  // Binds the shell to this main thread; the tests then expect shell.off_main_calls() to stay
  // zero.
  EventsTest() { shell.require_main(main); }
  // The destructor body runs before any member is destroyed, so the main thread is stopped while
  // events and shell still exist.
  ~EventsTest() override { main.stop(); }

  fakes::FakeMainThread main;
  fakes::FakeShell shell;
  // Declared after main and shell, so both are already constructed when this member's initializer
  // captures them.
  rt::Events events{main,
                    [this](const std::optional<std::string>& label, const std::string& name,
                           const std::string& json) { shell.emit_to_page(label, name, json); }};
};

// What back-end listeners saw; written on the main thread, read after a drain.
struct Heard {
  std::vector<Json> payloads;
  int off_main = 0;
};

// The returned listener holds references, so heard and main must outlive it; each call is
// recorded, and calls made off the main thread are also counted.
rt::Events::Listener recorder(Heard& heard, const rt::MainThread& main) {
  return [&heard, &main](const Json& payload) {
    heard.payloads.push_back(payload);
    if (!main.is_main()) ++heard.off_main;
  };
}

TEST_F(EventsTest, EmitReachesEveryPageAndTheListenersOfThatNameOnly) {
  Heard status, other;
  events.listen("quillowind://status", recorder(status, main));
  events.listen("quillowind://data-changed", recorder(other, main));

  // Keys keep their insertion order in the page's JSON text.
  Json payload;
  payload["stage"] = "error";
  payload["message"] = "boom";
  payload["code"] = nullptr;
  events.emit("quillowind://status", payload);
  // Nothing is delivered until the drain runs the queued work.
  ASSERT_TRUE(main.drain());

  const std::vector<PageEventRecord> expected = {
      {std::nullopt, "quillowind://status", R"({"stage":"error","message":"boom","code":null})"}};
  EXPECT_EQ(shell.page_events, expected);
  ASSERT_EQ(status.payloads.size(), 1u);
  EXPECT_EQ(status.payloads[0], payload);
  EXPECT_TRUE(other.payloads.empty());
  EXPECT_EQ(status.off_main, 0);
  EXPECT_EQ(shell.off_main_calls(), 0);
}

// 500 emits from one other thread must reach both the page and the listener in the order they were
// emitted.
TEST_F(EventsTest, EmissionsFromOneThreadArriveInOrder) {
  Heard heard;
  events.listen("n", recorder(heard, main));
  constexpr int kCount = 500;
  std::thread emitter([&] {
    for (int i = 0; i < kCount; ++i) events.emit("n", i);
  });
  emitter.join();
  ASSERT_TRUE(main.drain());

  ASSERT_EQ(shell.page_events.size(), std::size_t(kCount));
  ASSERT_EQ(heard.payloads.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) {
    // An int payload i is serialized as its decimal text, e.g. 7 gives "7".
    EXPECT_EQ(shell.page_events[i].json, std::to_string(i));
    EXPECT_EQ(heard.payloads[i], i);
  }
}

// emit_to names one window label and must bypass the back-end listeners even when one matches the
// event name.
TEST_F(EventsTest, EmitToReachesOneWindowAndNoListener) {
  Heard heard;
  events.listen("quillowind://navigate", recorder(heard, main));
  events.emit_to("main", "quillowind://navigate", "settings");
  ASSERT_TRUE(main.drain());

  const std::vector<PageEventRecord> expected = {
      {"main", "quillowind://navigate", R"("settings")"}};
  EXPECT_EQ(shell.page_events, expected);
  EXPECT_TRUE(heard.payloads.empty());
}

TEST_F(EventsTest, UnlistenStopsDelivery) {
  Heard kept, dropped;
  events.listen("n", recorder(kept, main));
  auto id = events.listen("n", recorder(dropped, main));
  events.emit("n", 1);
  ASSERT_TRUE(main.drain());
  // The id returned by listen identifies which of two listeners on the same name is removed.
  events.unlisten(id);
  events.emit("n", 2);
  ASSERT_TRUE(main.drain());

  EXPECT_EQ(kept.payloads, (std::vector<Json>{1, 2}));
  EXPECT_EQ(dropped.payloads, (std::vector<Json>{1}));
}

// Both emits are queued before the drain, yet the second delivery is skipped because the listener
// removed itself during the first.
TEST_F(EventsTest, ListenerMayUnlistenItselfWhileHandling) {
  int calls = 0;
  rt::Events::ListenerId self = 0;
  // The lambda captures self by reference, so it reads the id assigned here rather than the
  // initial 0.
  self = events.listen("n", [&](const Json&) {
    ++calls;
    events.unlisten(self);
  });
  events.emit("n", 1);
  events.emit("n", 2);
  ASSERT_TRUE(main.drain());
  EXPECT_EQ(calls, 1);
}

}  // namespace
