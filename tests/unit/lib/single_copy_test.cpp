/*
 * Tests lib::claim_data_folder, which decides whether this start runs on the data folder or hands
 * over to a copy that already holds it. FakeInstances stands in for other copies: it can hold the
 * folder, answer a show request, fail claims, or let go of a hold at a given try. claim() turns
 * each call into an Outcome holding whether an owner came back, the exit code, and what went to
 * the output and error streams. The cases cover a free folder, a held folder whose copy answers or
 * does not, development mode, a failing claim, release by the owner, and waiting for a dead copy's
 * hold to go.
 */
#include "lib/single_copy.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fakes/fake_instances.hpp"

namespace {

using platform::ShowResult;

const std::filesystem::path kDir = "/home/u/.local/share/app.quillowind.desktop";

// runs is true when an owner was returned. Both streams are compared whole, trailing newline
// included.
struct Outcome {
  bool runs;
  int exit_code;
  std::string out;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{runs " << o.runs << ", exit " << o.exit_code << ", out \"" << o.out << "\", err \""
            << o.err << "\"}";
}

// Uses the default patience; exit_code is recorded even when the start runs.
Outcome claim(fakes::FakeInstances& instances, bool dev_server, bool chinese) {
  std::ostringstream out, err;
  auto claimed = lib::claim_data_folder(instances, kDir, dev_server, chinese, out, err);
  return {claimed.owner != nullptr, claimed.exit_code, out.str(), err.str()};
}

TEST(SingleCopy, AStartOnAFolderAnotherCopyHoldsHandsOverAndEnds) {
  struct Case {
    const char* name;
    bool held;
    bool dev_server;
    ShowResult answer;
    bool chinese;
    Outcome expected;
    bool asked;  // whether the running copy was asked to show its window
  };
  // Only a held folder outside development mode asks the running copy to show its window.
  // Development mode never asks and exits with 1. NoAnswer also exits with 1 and prints the
  // 5-second message on the error stream.
  const Case cases[] = {
      {"a free folder runs", false, false, ShowResult::Shown, false, {true, 0, "", ""}, false},
      {"a free folder runs in development",
       false,
       true,
       ShowResult::Shown,
       false,
       {true, 0, "", ""},
       false},
      {"the running copy shows its window",
       true,
       false,
       ShowResult::Shown,
       false,
       {false, 0, "Quillowind is already running; its window is shown.\n", ""},
       true},
      {"the running copy shows its window, said in Chinese",
       true,
       false,
       ShowResult::Shown,
       true,
       {false, 0, "澜笺已在运行，已显示它的窗口。\n", ""},
       true},
      {"the running copy does not answer",
       true,
       false,
       ShowResult::NoAnswer,
       false,
       {false, 1, "",
        "Quillowind is already running but did not answer within 5 seconds. Close it (end it if "
        "it hangs) and try again.\n"},
       true},
      {"the running copy does not answer, said in Chinese",
       true,
       false,
       ShowResult::NoAnswer,
       true,
       {false, 1, "", "澜笺已在运行，但 5 秒内没有响应。请关闭它（卡住时请结束它）后再试。\n"},
       true},
      {"the development mode never runs beside a copy, nor brings it forward",
       true,
       true,
       ShowResult::Shown,
       false,
       {false, 1, "",
        "Quillowind is already running. Close it first: the development mode uses the same "
        "data.\n"},
       false},
      {"the same in Chinese",
       true,
       true,
       ShowResult::Shown,
       true,
       {false, 1, "", "澜笺已在运行。请先关闭它：开发模式使用同一份数据。\n"},
       false},
  };
  for (const auto& c : cases) {
    fakes::FakeInstances instances;
    if (c.held) instances.hold(kDir);
    instances.answer = c.answer;
    EXPECT_EQ(claim(instances, c.dev_server, c.chinese), c.expected) << c.name;
    const auto asked = instances.asked();
    ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.name;
    if (c.asked) {
      EXPECT_EQ(asked[0].dir, kDir) << c.name;
      // The request must carry the folder and the library's fixed answer limit.
      EXPECT_EQ(asked[0].limit, lib::kAnswerLimit) << c.name;
    }
  }
}

// A claim that fails outright ends start-up with exit code 1 and the error after "Failed to setup
// app:", without asking any copy.
TEST(SingleCopy, AFolderThatCannotBeClaimedEndsStartUp) {
  fakes::FakeInstances instances;
  instances.fail_claims = AppError::runtime("could not lock /d/instance.lock: No locks available");
  EXPECT_EQ(
      claim(instances, false, false),
      (Outcome{false, 1, "",
               "Failed to setup app: could not lock /d/instance.lock: No locks available\n"}));
  EXPECT_TRUE(instances.asked().empty());
}

// The first owner keeps the folder until release(): a claim made before that does not run, and one
// made after it does.
TEST(SingleCopy, TheFolderIsFreeAgainOnceItsOwnerLetsGo) {
  fakes::FakeInstances instances;
  std::ostringstream out, err;
  auto first = lib::claim_data_folder(instances, kDir, false, false, out, err);
  ASSERT_NE(first.owner, nullptr);
  EXPECT_FALSE(claim(instances, false, false).runs);
  first.owner->release();
  EXPECT_TRUE(claim(instances, false, false).runs);
}

// let_go_at is the claim attempt at which the hold ends, and patience is how long a start keeps
// trying before it hands over. With 0ms the start hands over at once. With 2000ms, a hold that
// ends at try 1 or 4 lets it run without asking. A hold that never ends makes it retry for 300ms
// and then ask.
TEST(SingleCopy, ACopyThatCameBackWaitsForTheDeadOnesHold) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds patience;
    int let_go_at;  // 0: the folder stays held
    bool runs;
    bool asked;
  };
  const Case cases[] = {
      {"a later start hands over at once", 0ms, 2, false, true},
      {"the hold goes after a few tries", 2000ms, 4, true, false},
      {"the hold goes at the first try", 2000ms, 1, true, false},
      {"the folder stays held: it hands over after waiting", 300ms, 0, false, true},
  };
  for (const auto& c : cases) {
    fakes::FakeInstances instances;
    instances.hold(kDir);
    instances.let_go_at = c.let_go_at;
    std::ostringstream out, err;
    auto claimed = lib::claim_data_folder(instances, kDir, false, false, out, err, c.patience);
    EXPECT_EQ(claimed.owner != nullptr, c.runs) << c.name;
    EXPECT_EQ(instances.asked().size(), c.asked ? 1u : 0u) << c.name;
    // Only a start that waited on a folder that stays held must have claimed more than once.
    if (c.let_go_at == 0 && c.patience > 0ms) {
      EXPECT_GT(instances.claims(), 1) << c.name << ": claimed again while waiting";
    }
  }
}

}  // namespace
