/*
 * Checks the supervisor's decision logic and texts without running a child process. Policy is fed
 * each run's ending with an explicit time. It answers Restart after a pause for a crash signal the
 * program was not asked for, or End with a code for exits, ending signals and anything after a
 * requested quit. It gives up once restarts within the window exceed the limit. Other tests cover
 * restart_pause, parsing and writing of the marker, gave-up note and limits texts, and the
 * messages shown on giving up.
 */
#include "platform/supervisor.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace supervisor = platform::supervisor;
using namespace std::chrono_literals;

// A decision as the table spells it: "restart after Nms", "end N" or "give up N".
std::string spelled(const supervisor::Decision& decision) {
  if (const auto* restart = std::get_if<supervisor::Restart>(&decision))
    return "restart after " + std::to_string(restart->pause.count()) + "ms";
  // Anything that is not a Restart is read as an End; std::get throws bad_variant_access
  // otherwise, failing the test.
  const auto& end = std::get<supervisor::End>(decision);
  return (end.gave_up ? "give up " : "end ") + std::to_string(end.code);
}

struct Run {
  std::chrono::milliseconds at;  // since the first run ended
  supervisor::Ending ending;
  // Set when the program had been asked to quit before this run ended, which makes even a crash
  // signal end instead of restart.
  bool asked_to_end = false;
};

struct Case {
  std::string name;
  supervisor::Limits limits;
  std::vector<Run> runs;
  std::vector<std::string> decisions;
};

const supervisor::Ending exited(int code) {
  return supervisor::Exited{code};
}
const supervisor::Ending killed(int signal) {
  return supervisor::Killed{signal};
}

TEST(Supervisor, RestartsCrashesOnlyAndGivesUpAtTheLimit) {
  // At most 3 restarts within 300 s; a fourth crash inside that window gives up.
  const supervisor::Limits usual{3, 300s};
  // End codes for signals follow the shell's 128 plus the signal number: SIGHUP 1 gives 129,
  // SIGINT 2 gives 130, SIGTRAP 5 gives 133, SIGABRT 6 gives 134, SIGSEGV 11 gives 139 and SIGTERM
  // 15 gives 143.
  const std::vector<Case> cases = {
      {"a quit", usual, {{0ms, exited(0)}}, {"end 0"}},
      {"start-up failed", usual, {{0ms, exited(1)}}, {"end 1"}},
      {"a refused argument", usual, {{0ms, exited(2)}}, {"end 2"}},
      {"the configuration failed", usual, {{0ms, exited(101)}}, {"end 101"}},
      {"inside WebKit", usual, {{0ms, killed(SIGTRAP)}}, {"restart after 500ms"}},
      {"a bad pointer", usual, {{0ms, killed(SIGSEGV)}}, {"restart after 500ms"}},
      {"an abort", usual, {{0ms, killed(SIGABRT)}}, {"restart after 500ms"}},
      {"a bus error", usual, {{0ms, killed(SIGBUS)}}, {"restart after 500ms"}},
      {"an illegal instruction", usual, {{0ms, killed(SIGILL)}}, {"restart after 500ms"}},
      {"arithmetic", usual, {{0ms, killed(SIGFPE)}}, {"restart after 500ms"}},
      {"the OOM killer", usual, {{0ms, killed(SIGKILL)}}, {"restart after 500ms"}},
      // Someone sent the program itself a signal that asks it to end, before it could quit.
      {"a terminate to the program", usual, {{0ms, killed(SIGTERM)}}, {"end 143"}},
      {"an interrupt to the program", usual, {{0ms, killed(SIGINT)}}, {"end 130"}},
      {"a hang-up to the program", usual, {{0ms, killed(SIGHUP)}}, {"end 129"}},
      {"a crash while it quits as it was asked",
       usual,
       {{0ms, killed(SIGSEGV), true}},
       {"end 139"}},
      {"it quits as it was asked", usual, {{0ms, exited(0), true}}, {"end 0"}},
      {"a crash, then a quit",
       usual,
       {{0ms, killed(SIGTRAP)}, {5s, exited(0)}},
       {"restart after 500ms", "end 0"}},
      {"the fourth crash within the window",
       usual,
       {{0ms, killed(SIGTRAP)},
        {1s, killed(SIGSEGV)},
        {2s, killed(SIGKILL)},
        {3s, killed(SIGTRAP)}},
       {"restart after 500ms", "restart after 1000ms", "restart after 2000ms", "give up 133"}},
      {"the fourth just inside the window",
       usual,
       {{0ms, killed(SIGTRAP)},
        {1s, killed(SIGTRAP)},
        {2s, killed(SIGTRAP)},
        {299999ms, killed(SIGABRT)}},
       {"restart after 500ms", "restart after 1000ms", "restart after 2000ms", "give up 134"}},
      {"the first restart has left the window",
       usual,
       {{0ms, killed(SIGTRAP)},
        {1s, killed(SIGTRAP)},
        {2s, killed(SIGTRAP)},
        {300s, killed(SIGTRAP)}},
       // Three restarts are within the window of the fourth: its pause is the third's.
       {"restart after 500ms", "restart after 1000ms", "restart after 2000ms",
        "restart after 2000ms"}},
      {"crashes far apart always restart",
       usual,
       {{0ms, killed(SIGTRAP)},
        {10min, killed(SIGTRAP)},
        {20min, killed(SIGTRAP)},
        {30min, killed(SIGTRAP)},
        {40min, killed(SIGTRAP)}},
       {"restart after 500ms", "restart after 500ms", "restart after 500ms", "restart after 500ms",
        "restart after 500ms"}},
      {"a limit of one",
       {1, 60s},
       {{0ms, killed(SIGTRAP)}, {30s, killed(SIGTRAP)}},
       {"restart after 500ms", "give up 133"}},
      {"a limit of one, a minute apart",
       {1, 60s},
       {{0ms, killed(SIGTRAP)}, {60s, killed(SIGTRAP)}},
       {"restart after 500ms", "restart after 500ms"}},
  };
  // Each case gets a fresh Policy and starts an hour past the epoch, so no earlier restarts count
  // and every time stays positive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    supervisor::Policy policy(c.limits);
    const auto start = supervisor::Clock::time_point{} + 1h;
    std::vector<std::string> decisions;
    for (const auto& run : c.runs)
      decisions.push_back(spelled(policy.ended(run.ending, run.asked_to_end, start + run.at)));
    EXPECT_EQ(decisions, c.decisions);
  }
}

TEST(Supervisor, PausesLongerForEachRestartWithinTheWindow) {
  // The pause doubles from 500 ms with each restart in the window and is capped at 30 s. The
  // seventh restart would be 32 s, so from the seventh on, including 64 and 1000, it stays at 30
  // s.
  const std::vector<std::pair<int, std::chrono::milliseconds>> cases = {
      {1, 500ms}, {2, 1s},  {3, 2s},  {4, 4s},   {5, 8s},
      {6, 16s},   {7, 30s}, {8, 30s}, {64, 30s}, {1000, 30s},
  };
  for (const auto& [restarts, pause] : cases) {
    SCOPED_TRACE(restarts);
    EXPECT_EQ(supervisor::restart_pause(restarts), pause);
  }
  // A burst within seconds spends the usual restarts no faster than their pauses.
  supervisor::Policy policy({3, 300s});
  auto now = supervisor::Clock::time_point{} + 1h;
  std::chrono::milliseconds paused{0};
  // Each crash comes 100 ms after the previous pause ends, so the three restarts cost 500 + 1000 +
  // 2000 ms of pauses, all well inside the 300 s window.
  for (int crash = 0; crash < 3; ++crash) {
    const auto decision = policy.ended(killed(SIGKILL), false, now);
    ASSERT_TRUE(std::holds_alternative<supervisor::Restart>(decision));
    paused += std::get<supervisor::Restart>(decision).pause;
    now += std::get<supervisor::Restart>(decision).pause + 100ms;
  }
  EXPECT_EQ(paused, 3500ms);
}

TEST(Supervisor, MarkerTellsTheProgramItsParentAndTheCrashBefore) {
  struct MarkerCase {
    std::optional<std::string_view> value;
    std::optional<supervisor::Marker> marker;
  };
  // A marker is a pid, optionally followed by ":" and a signal. The pid runs from 1 to 4194304 and
  // the signal from 1 to 64. A sign, a leading space, an empty part or a third field rejects it.
  const std::vector<MarkerCase> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"4242", supervisor::Marker{4242, std::nullopt}},
      {"4242:5", supervisor::Marker{4242, SIGTRAP}},
      {"4242:9", supervisor::Marker{4242, SIGKILL}},
      {"4194304:64", supervisor::Marker{4194304, 64}},
      {"4194305", std::nullopt},
      {"0", std::nullopt},
      {"4242:0", std::nullopt},
      {"4242:65", std::nullopt},
      {"4242:", std::nullopt},
      {":5", std::nullopt},
      {"4242:5:6", std::nullopt},
      {"-1", std::nullopt},
      {"42x", std::nullopt},
      {" 4242", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    EXPECT_EQ(supervisor::parse_marker(c.value), c.marker);
  }
  // Whatever marker_value writes parses back to the same marker, both with and without a signal.
  for (const supervisor::Marker marker :
       {supervisor::Marker{1, std::nullopt}, supervisor::Marker{31337, SIGABRT}}) {
    SCOPED_TRACE(supervisor::marker_value(marker));
    EXPECT_EQ(supervisor::parse_marker(supervisor::marker_value(marker)), marker);
  }
}

TEST(Supervisor, GaveUpNoteNamesTheLastSignal) {
  // A gave-up note is exactly one signal number from 1 to 64 followed by one newline. A missing
  // newline, a second line or a signal name is refused.
  const std::vector<std::pair<std::string_view, std::optional<int>>> cases = {
      {"6\n", SIGABRT},
      {"9\n", SIGKILL},
      {"64\n", 64},
      {"6", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0\n", std::nullopt},
      {"65\n", std::nullopt},
      {"6\n6\n", std::nullopt},
      {"SIGABRT\n", std::nullopt},
  };
  for (const auto& [note, signal] : cases) {
    SCOPED_TRACE(std::string(note));
    EXPECT_EQ(supervisor::parse_gave_up_note(note), signal);
  }
  EXPECT_EQ(supervisor::parse_gave_up_note(supervisor::gave_up_note(SIGTRAP)), SIGTRAP);
  EXPECT_EQ(supervisor::gave_up_notice(false),
            "Quillowind stopped unexpectedly several times in a row and was not started again.");
  EXPECT_EQ(supervisor::gave_up_notice(true), "澜笺连续多次意外停止，未再自动重新启动。");
  EXPECT_EQ(supervisor::gave_up_log_line(SIGABRT),
            "Quillowind stopped unexpectedly several times in a row and was not started again. "
            "It was last ended by SIGABRT.");
}

TEST(Supervisor, LimitsFromTheTestHook) {
  struct LimitsCase {
    std::optional<std::string_view> value;
    std::optional<supervisor::Limits> limits;
  };
  // Limits are written "restarts/seconds". A count of 0 is accepted, but the window must be at
  // least one second. A unit suffix, a sign, a leading space or a count too large to fit rejects
  // the text.
  const std::vector<LimitsCase> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"1/60", supervisor::Limits{1, 60s}},
      {"3/300", supervisor::Limits{3, 300s}},
      {"0/1", supervisor::Limits{0, 1s}},
      {"2", std::nullopt},
      {"2/", std::nullopt},
      {"/60", std::nullopt},
      {"-1/60", std::nullopt},
      {"1/0", std::nullopt},
      {"1/60s", std::nullopt},
      {" 1/60", std::nullopt},
      {"99999999999999999999/60", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    EXPECT_EQ(supervisor::parse_limits(c.value), c.limits);
  }
}

TEST(Supervisor, SaysWhichSignalEndedIt) {
  EXPECT_EQ(supervisor::signal_name(SIGTRAP), "SIGTRAP");
  EXPECT_EQ(supervisor::signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(supervisor::signal_name(SIGSEGV), "SIGSEGV");
  // A signal without a known name is spelled as "signal" followed by its number.
  EXPECT_EQ(supervisor::signal_name(50), "signal 50");
  // The 300 s window appears as "5 minutes", and the message ends with a newline. With true, only
  // the signal name and a string shared with gave_up_notice(true) are checked.
  const std::string en = supervisor::gave_up_message(SIGTRAP, {3, 300s}, false);
  EXPECT_NE(en.find("SIGTRAP"), std::string::npos) << en;
  EXPECT_NE(en.find("3 times in 5 minutes"), std::string::npos) << en;
  EXPECT_EQ(en.back(), '\n');
  const std::string zh = supervisor::gave_up_message(SIGSEGV, {1, 60s}, true);
  EXPECT_NE(zh.find("SIGSEGV"), std::string::npos) << zh;
  EXPECT_NE(zh.find("澜笺"), std::string::npos) << zh;
}

}  // namespace
