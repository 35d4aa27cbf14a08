/*
 * Tests util::guarded, which runs a piece of work, catches any exception it throws, logs it at
 * error level as the given message followed by the reason, and returns whether the work ran
 * through. Exceptions that are not std::exception are logged as an unknown exception.
 */
#include "util/guarded.hpp"

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace {

class Guarded : public ::testing::Test {
 protected:
  // Only the level and the message, so the logged text can be compared exactly.
  Guarded() { log.set_pattern("%l %v"); }

  std::ostringstream out;
  spdlog::logger log{"guarded", std::make_shared<spdlog::sinks::ostream_sink_st>(out)};
};

TEST_F(Guarded, AnExceptionIsLoggedWithItsReasonAndStopsThere) {
  struct Case {
    const char* name;
    void (*fn)();
    bool ran_through;
    std::string logged;
  };
  const Case cases[] = {
      {"returns", [] {}, true, ""},
      {"std::exception", [] { throw std::runtime_error("disk full"); }, false,
       "error a task failed: disk full\n"},
      {"derived from std::exception", [] { throw std::out_of_range("index 7"); }, false,
       "error a task failed: index 7\n"},
      {"anything else", [] { throw 42; }, false, "error a task failed: an unknown exception\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    EXPECT_EQ(util::guarded(log, "a task failed", c.fn), c.ran_through) << c.name;
    EXPECT_EQ(out.str(), c.logged) << c.name;
  }
}

TEST_F(Guarded, TheWorkRunsOnceAndKeepsWhatItDidBeforeThrowing) {
  // Both calls raise the count, so the throwing work ran once and its step was kept.
  int steps = 0;
  EXPECT_FALSE(util::guarded(log, "counting", [&] {
    ++steps;
    throw std::runtime_error("stop");
  }));
  EXPECT_TRUE(util::guarded(log, "counting", [&] { ++steps; }));
  EXPECT_EQ(steps, 2);
}

}  // namespace
