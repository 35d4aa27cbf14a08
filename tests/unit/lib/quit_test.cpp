#include "lib/quit.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "fakes/test_app.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CommandsUnderWay, AQuitWaitsForTheCommandsStartedAndNoLonger) {
  lib::CommandsUnderWay counter;
  EXPECT_TRUE(counter.wait_until_none(0ms)) << "nothing was started";

  std::optional<lib::CommandsUnderWay::Mark> first(std::in_place, counter);
  std::optional<lib::CommandsUnderWay::Mark> second(std::in_place, counter);
  EXPECT_FALSE(counter.wait_until_none(20ms)) << "two commands are under way";
  first.reset();
  EXPECT_FALSE(counter.wait_until_none(20ms)) << "one command is still under way";

  // The one left ends while the quit waits for it.
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    second.reset();
  });
  EXPECT_TRUE(counter.wait_until_none(10s));
  ending.get();
}

// Another program holds the database while the program quits, and a command ends late: the
// way out waits for neither past the quit's deadline. Without it, the wait for the command and
// then the checkpoint's wait for the other program's lock (the busy timeout, 5 s) both ran out
// after the quit's time was up.
TEST(SettleStorage, AHeldDatabaseKeepsTheQuitNoLongerThanItsDeadline) {
  fakes::TestApp t;
  t.add_state();
  t.app.under_way = std::make_shared<lib::CommandsUnderWay>();
  {
    auto writer = t.app.state->db.acquire();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->exec("CREATE TABLE kept (a); INSERT INTO kept VALUES (1)"));
  }
  auto other = db::DbPool::open(t.app.state->db.file());
  ASSERT_TRUE(other);
  auto holder = other->acquire();
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->exec("BEGIN IMMEDIATE"));
  std::optional<lib::CommandsUnderWay::Mark> late(std::in_place, *t.app.under_way);
  auto ending = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(2500ms);
    late.reset();
  });

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + 500ms;
  lib::settle_storage(t.app, 3s, deadline);
  const auto took = std::chrono::steady_clock::now() - started;
  // A bound for correctness, with room for a loaded machine: the steps without the deadline
  // take 2.5 s and 5 s more.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  ending.get();
  ASSERT_TRUE((*holder)->exec("COMMIT"));
}

// The deadline counts from the quit, not from the end of the event loop: the time the run took
// to be kept is spent.
TEST(SettleStorage, TheDeadlineIsTheQuitsLimitAfterTheQuit) {
  fakes::TestApp t;
  t.add_state();
  t.app.pipeline.timings.quit_limit = 30s;
  const auto before = std::chrono::steady_clock::now();
  const auto asked = before - 20s;
  ASSERT_EQ(t.app.gate->quit(asked), pipeline::Quit::Now);
  EXPECT_EQ(lib::quit_deadline(t.app), asked + 30s);
  // With no quit asked (the shell ended by itself), the limit counts from now.
  fakes::TestApp fresh;
  fresh.app.pipeline.timings.quit_limit = 30s;
  EXPECT_GE(lib::quit_deadline(fresh.app), before + 30s);
}

}  // namespace
