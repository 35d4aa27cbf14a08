/*
 * Tests a gate that lets one party at a time hold the microphone, either a dictation or a
 * microphone check, and follows a dictation's run through its phases to the last tidy-up. Script
 * turns short text steps into calls on one RunGate and answers each with a word. It keeps each
 * party's Claim and that claim's ticket in maps keyed by the party's letter. The Races test
 * replays tables of such steps against a fresh gate. The later tests cover how claims move and
 * release, two threads racing for one claim, closing and reopening the gate, and how a quit waits
 * for the holder.
 */
#include "app/gate.hpp"

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using pipeline::NoRun;
using pipeline::Owner;
using pipeline::Pending;
using pipeline::Phase;
using pipeline::RunGate;

// Gives each Phase the word used in the race tables; "?" is reached only for a value outside the
// listed enumerators, since the switch has no default.
std::string phase_name(Phase phase) {
  switch (phase) {
    case Phase::Free:
      return "free";
    case Phase::Checking:
      return "checking";
    case Phase::Starting:
      return "starting";
    case Phase::Recording:
      return "recording";
    case Phase::Stopping:
      return "stopping";
    case Phase::Finishing:
      return "finishing";
    case Phase::Ending:
      return "ending";
  }
  return "?";
}

// Gives each Pending the word that "started" and "stopped" steps answer with, the same way
// phase_name does for phases.
std::string pending_name(Pending pending) {
  switch (pending) {
    case Pending::None:
      return "none";
    case Pending::Stop:
      return "stop";
    case Pending::Cancel:
      return "cancel";
  }
  return "?";
}

// One gate driven by steps written as the parties would take them. A party is named by a
// letter and holds its claim between steps:
//   "A claims" / "K checks"   a dictation start / a microphone check claims the microphone
//   "A opened"                A's microphone is open: the run is stored under a new id
//   "A started"               A's start completes: what waited for it
//   "stop as F"               a stop; F holds the run it takes
//   "stop of A as F"          a stop for A's run alone (the run's own report that it ended)
//   "F stopped"               F's microphone is stopped: a cancel that waited for it
//   "F cancel waiting"        whether a cancel waits for F's stop, without changing anything
//   "cancel as X"             a cancel; X holds the tidy-up it takes over
//   "A settles", "A releases", "A holds"
//   "A unwinds"               A's claim goes out of scope unkept (an early return, an exception)
//   "phase", "holder", "recording", "runs"
class Script {
 public:
  // Splits at the first space into who and what, so "stop of A as F" gives who "stop" and what "of
  // A as F"; a one-word query such as "phase" leaves what empty.
  std::string step(const std::string& text) {
    const auto space = text.find(' ');
    const std::string who = text.substr(0, space);
    const std::string what = space == std::string::npos ? "" : text.substr(space + 1);
    // Queries are answered first and change nothing in the gate, so tables can check the state
    // between any two actions.
    if (who == "phase") return phase_name(gate.phase());
    if (who == "runs") return std::to_string(gate.runs());
    if (who == "holder") {
      auto holder = gate.holder();
      if (!holder) return "none";
      return *holder == Owner::Check ? "check" : "dictation";
    }
    if (who == "recording") {
      auto run = gate.recording_run();
      return run ? fmt::format("run {}", *run) : "none";
    }
    // For "of X", the letters from index 3 up to the next space name the party. In "of A as F" the
    // next space is at 4, so the length is 1 and the party is "A". Only that party's run may then
    // be taken.
    if (who == "stop") {
      std::optional<RunGate::Ticket> only;
      if (what.starts_with("of ")) only = tickets[what.substr(3, what.find(' ', 3) - 3)];
      auto taken = gate.take_for_finish(only);
      if (!taken) {
        // Each refusal becomes its own word, so a table can tell a stop deferred to the start
        // apart from a run already taken (busy), an idle gate (free) or a run that no longer
        // exists (gone).
        switch (taken.error()) {
          case NoRun::Deferred:
            return "deferred";
          case NoRun::Busy:
            return "busy";
          case NoRun::Free:
            return "free";
          case NoRun::Gone:
            return "gone";
        }
      }
      // The run id is read before the claim is moved out of taken. The finish's claim then goes to
      // the name after "as ", so "as F" makes F the holder of the finish.
      const auto run = taken->recording.run;
      hold(what.substr(what.find("as ") + 3), std::move(taken->claim));
      return fmt::format("finish run {}", run);
    }
    if (who == "cancel") {
      // An empty claim means no tidy-up was handed over. The tables show this both when the cancel
      // is left pending and when a check holds the microphone; "cancel as X" names X by taking
      // everything after its first three characters.
      auto tidy = gate.cancel_or_defer();
      if (!tidy) return "nothing";
      hold(what.substr(3), std::move(tidy));
      return "tidy";
    }
    // "claims" asks for the microphone as a dictation and "checks" as a microphone check. A
    // refusal stores nothing, so the party's earlier ticket, if any, stays.
    if (what == "claims" || what == "checks") {
      auto claim = gate.claim(what == "claims" ? Owner::Dictation : Owner::Check);
      if (!claim) return "refused";
      hold(who, std::move(claim));
      return "held";
    }
    // Tickets outlive the claims they came from. A party whose claim was taken over or unwound can
    // still replay its old ticket, and the tables expect "lost" or "no" for it.
    const auto ticket = tickets[who];
    // The answer is the run id the gate assigns; in the tables it is 1 for the first opened run
    // and 2 for the next.
    if (what == "opened") return fmt::format("run {}", gate.opened(ticket, std::nullopt, {}));
    // keep hands the claim's ticket to started. As the header comment puts it, a kept claim no
    // longer counts as unwinding when it leaves scope, unlike "A unwinds".
    if (what == "started") return pending_name(gate.started(claims[who].keep()));
    if (what == "stopped") return pending_name(gate.stopped(ticket));
    if (what == "cancel waiting") return gate.cancel_waiting(ticket) ? "yes" : "no";
    if (what == "settles") return gate.settle(ticket) ? "ok" : "lost";
    if (what == "releases") return gate.release(ticket) ? "ok" : "lost";
    if (what == "holds") return gate.holds(ticket) ? "yes" : "no";
    // Erasing destroys the Claim as an early return or exception would. The tables expect the
    // phase to go back to free afterwards.
    if (what == "unwinds") {
      claims.erase(who);
      return "";
    }
    return "unknown step: " + text;
  }

  RunGate gate;

 private:
  // The ticket is read before the move, because a moved-from claim holds nothing. Assigning into
  // an existing map entry releases whatever hold the old claim still had.
  void hold(const std::string& who, RunGate::Claim claim) {
    tickets[who] = claim.ticket();
    claims[who] = std::move(claim);
  }

  // Live claims by party letter; an entry's destruction is how a party's hold is dropped unkept.
  std::map<std::string, RunGate::Claim> claims;
  // Last ticket each party was given, kept apart from claims so it survives the claim's move or
  // erasure.
  std::map<std::string, RunGate::Ticket> tickets;
};

// One action or query of a race and the exact word it must answer.
struct Step {
  std::string does;
  std::string answers;
};

// A named table of steps replayed in order against one gate.
struct Race {
  std::string name;
  std::vector<Step> steps;
};

// Each table expresses one interleaving of starts, stops, cancels and checks. Expected answers
// encode who ends up holding the microphone and which pending request wins.
TEST(RunGate, Races) {
  const std::vector<Race> races = {
      {"two starts: the first wins until it releases",
       {{"A claims", "held"},
        {"B claims", "refused"},
        {"holder", "dictation"},
        {"A releases", "ok"},
        {"B claims", "held"}}},
      {"a whole run", {{"phase", "free"},      {"holder", "none"},
                       {"runs", "0"},          {"A claims", "held"},
                       {"phase", "starting"},  {"A opened", "run 1"},
                       {"recording", "run 1"}, {"A started", "none"},
                       {"phase", "recording"}, {"stop as F", "finish run 1"},
                       {"recording", "none"},  {"phase", "stopping"},
                       {"F stopped", "none"},  {"phase", "finishing"},
                       {"F settles", "ok"},    {"phase", "ending"},
                       {"F releases", "ok"},   {"phase", "free"},
                       {"B claims", "held"},   {"B opened", "run 2"},
                       {"runs", "2"}}},
      {"a run's own stop ends that run and no other",
       {{"stop of A as F", "gone"},
        {"A claims", "held"},
        {"stop of A as F", "deferred"},
        {"A opened", "run 1"},
        {"A started", "stop"},
        {"stop of A as F", "finish run 1"},
        {"stop of A as G", "busy"},
        {"F releases", "ok"},
        {"stop of A as G", "gone"},
        {"B claims", "held"},
        {"B opened", "run 2"},
        {"B started", "none"},
        {"stop of A as G", "gone"},
        {"recording", "run 2"},
        {"stop of B as G", "finish run 2"}}},
      {"a stop while the microphone opens is carried out by the start",
       {{"A claims", "held"},
        {"stop as F", "deferred"},
        {"A opened", "run 1"},
        {"A started", "stop"},
        {"stop as F", "finish run 1"}}},
      {"a stop once the run exists but before the start completes waits for the start",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"recording", "run 1"},
        {"stop as F", "deferred"},
        {"phase", "starting"},
        {"A started", "stop"},
        {"stop as F", "finish run 1"}}},
      {"a cancel while the microphone opens keeps it held until the start carries it out",
       {{"A claims", "held"},
        {"cancel as X", "nothing"},
        {"B claims", "refused"},
        {"A opened", "run 1"},
        {"A started", "cancel"},
        {"cancel as X", "tidy"},
        {"A holds", "no"},
        {"recording", "none"},
        {"B claims", "refused"},
        {"X releases", "ok"},
        {"B claims", "held"}}},
      {"a cancel and a stop during a start: the cancel wins",
       {{"A claims", "held"},
        {"stop as F", "deferred"},
        {"cancel as X", "nothing"},
        {"A opened", "run 1"},
        {"A started", "cancel"}}},
      {"a cancel during transcription: its finish releases nothing of the next run",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A started", "none"},
        {"stop as F", "finish run 1"},
        {"F stopped", "none"},
        {"cancel as X", "tidy"},
        {"F holds", "no"},
        {"X releases", "ok"},
        {"B claims", "held"},
        {"B opened", "run 2"},
        {"B started", "none"},
        {"F settles", "lost"},
        {"F releases", "lost"},
        {"F unwinds", ""},
        {"phase", "recording"},
        {"C claims", "refused"},
        {"recording", "run 2"}}},
      {"a cancel while a finish stops the microphone waits for the stop",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A started", "none"},
        {"stop as F", "finish run 1"},
        {"F cancel waiting", "no"},
        {"cancel as X", "nothing"},
        {"B claims", "refused"},
        {"F cancel waiting", "yes"},
        {"F cancel waiting", "yes"},
        {"phase", "stopping"},
        {"F stopped", "cancel"},
        {"F cancel waiting", "no"},
        {"cancel as X", "tidy"},
        {"F holds", "no"},
        {"X releases", "ok"},
        {"phase", "free"}}},
      {"a second stop and a second cancel find the run already taken",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A started", "none"},
        {"stop as F", "finish run 1"},
        {"stop as G", "busy"},
        {"F stopped", "none"},
        {"stop as G", "busy"},
        {"cancel as X", "tidy"},
        {"cancel as Y", "nothing"},
        {"stop as G", "busy"},
        {"X releases", "ok"},
        {"stop as G", "free"}}},
      {"a start that unwinds while opening gives the microphone back and forgets what waited",
       {{"A claims", "held"},
        {"stop as F", "deferred"},
        {"cancel as X", "nothing"},
        {"A unwinds", ""},
        {"phase", "free"},
        {"B claims", "held"},
        {"B opened", "run 1"},
        {"B started", "none"}}},
      {"a start that unwinds after the run exists leaves no run behind",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A unwinds", ""},
        {"phase", "free"},
        {"recording", "none"},
        {"stop as F", "free"},
        {"cancel as X", "tidy"}}},
      {"a finish that unwinds gives the microphone back",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A started", "none"},
        {"stop as F", "finish run 1"},
        {"F unwinds", ""},
        {"phase", "free"},
        {"A holds", "no"}}},
      {"a failed start holds the microphone until its failure path releases it",
       {{"A claims", "held"},
        {"A settles", "ok"},
        {"phase", "ending"},
        {"B claims", "refused"},
        {"stop as F", "busy"},
        {"cancel as X", "nothing"},
        {"A releases", "ok"},
        {"B claims", "held"}}},
      {"the last steps of a finished run cannot be cancelled",
       {{"A claims", "held"},
        {"A opened", "run 1"},
        {"A started", "none"},
        {"stop as F", "finish run 1"},
        {"F stopped", "none"},
        {"F cancel waiting", "no"},
        {"F settles", "ok"},
        {"cancel as X", "nothing"},
        {"F cancel waiting", "no"},
        {"F releases", "ok"}}},
      {"a cancel with nothing running holds the microphone for its tidy-up",
       {{"cancel as X", "tidy"},
        {"phase", "ending"},
        {"A claims", "refused"},
        {"X releases", "ok"},
        {"A claims", "held"}}},
      {"a check and a dictation exclude each other",
       {{"K checks", "held"},
        {"holder", "check"},
        {"A claims", "refused"},
        {"L checks", "refused"},
        {"stop as F", "busy"},
        {"K releases", "ok"},
        {"A claims", "held"},
        {"L checks", "refused"},
        {"holder", "dictation"}}},
      {"a dictation cancel leaves a check's microphone alone",
       {{"K checks", "held"},
        {"cancel as X", "nothing"},
        {"phase", "checking"},
        {"K holds", "yes"},
        {"K releases", "ok"}}},
      {"each side releases only what it holds",
       {{"K checks", "held"},
        {"K releases", "ok"},
        {"A claims", "held"},
        {"K releases", "lost"},
        {"K settles", "lost"},
        {"holder", "dictation"},
        {"A releases", "ok"},
        {"L checks", "held"},
        {"A releases", "lost"},
        {"holder", "check"}}},
  };
  // Every race gets a fresh Script, so no claim, ticket or run number carries over between tables.
  for (const auto& race : races) {
    SCOPED_TRACE(race.name);
    Script script;
    for (std::size_t i = 0; i < race.steps.size(); ++i) {
      const auto& [does, answers] = race.steps[i];
      // EXPECT rather than ASSERT lets a table report every wrong step; the printed step number
      // counts from 1 to match the table's order.
      EXPECT_EQ(script.step(does), answers) << "step " << i + 1 << ": " << does;
    }
  }
}

// A claim is a movable handle on the hold. The move must carry the hold to outer and leave the
// source empty, so the phase stays Starting after the inner scope ends.
TEST(RunGate, ClaimsMoveWithTheirHold) {
  RunGate gate;
  RunGate::Claim outer;
  {
    auto claim = gate.claim(Owner::Dictation);
    ASSERT_TRUE(claim);
    outer = std::move(claim);
    EXPECT_FALSE(claim);  // NOLINT: the moved-from claim must hold nothing
  }
  EXPECT_EQ(gate.phase(), Phase::Starting);
  // Assigning over a live claim releases the hold it had.
  outer = RunGate::Claim{};
  EXPECT_EQ(gate.phase(), Phase::Free);
}

// Dictation starts and microphone checks at the same moment, many times: exactly one of each
// round gets the microphone, and the other gets it once that one has released it.
TEST(RunGate, RacingClaimsGiveOneWinnerPerRound) {
  // Many rounds raise the chance that both racers reach claim at the same instant at least once.
  constexpr int kRounds = 1000;
  RunGate gate;
  std::atomic<int> winners{0};
  std::vector<int> per_round;
  per_round.reserve(kRounds);
  // One slot per side, 0 for dictation and 1 for check; each racer writes only its own slot.
  std::vector<RunGate::Ticket> held(2, 0);
  // Runs once per round, after both racers tried and before either starts the next round.
  auto end_round = [&]() noexcept {
    // exchange both records this round's count and resets it to zero for the next round.
    per_round.push_back(winners.exchange(0));
    // Each slot is cleared as it is released; the result is discarded because the side that lost
    // holds nothing to release.
    for (auto& ticket : held) (void)gate.release(std::exchange(ticket, 0));
  };
  // Lines both racers up so their claims start together in each round.
  std::barrier<> start(2);
  std::barrier finish(2, end_round);
  auto racer = [&](int side) {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      if (auto claim = gate.claim(side == 0 ? Owner::Dictation : Owner::Check)) {
        ++winners;
        // Keeping the claim leaves the hold in place until end_round releases it. Otherwise the
        // winner's hold would end with the if, and a slower racer could win the same round, giving
        // a count of 2.
        held[side] = claim.keep();
      }
      finish.arrive_and_wait();
    }
  };
  std::thread a(racer, 0), b(racer, 1);
  a.join();
  b.join();

  ASSERT_EQ(per_round.size(), std::size_t(kRounds));
  // ASSERT stops at the first round with zero or two winners, rather than reporting every later
  // round.
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(per_round[i], 1) << "round " << i;
  EXPECT_EQ(gate.phase(), Phase::Free);
}

// Closed for a restart into an update: nobody new gets the microphone, a holder keeps it from
// being closed, and an install that failed lets everyone in again.
TEST(RunGate, AClosedGateAdmitsNobodyUntilReopened) {
  RunGate gate;
  auto claim = gate.claim(Owner::Dictation);
  ASSERT_TRUE(claim);
  // Close is refused while a claim is held, and the gate stays open.
  EXPECT_FALSE(gate.close());
  EXPECT_FALSE(gate.closed());
  ASSERT_TRUE(claim.release());

  // With the microphone free, close succeeds. From then on both kinds of claim are refused while
  // the phase stays Free and nothing counts as busy.
  ASSERT_TRUE(gate.close());
  EXPECT_TRUE(gate.closed());
  EXPECT_FALSE(gate.claim(Owner::Dictation));
  EXPECT_FALSE(gate.claim(Owner::Check));
  EXPECT_FALSE(gate.busy());
  EXPECT_EQ(gate.phase(), Phase::Free);

  // reopen lifts the closure, and a check can claim again straight away.
  gate.reopen();
  EXPECT_FALSE(gate.closed());
  EXPECT_TRUE(gate.claim(Owner::Check));
}

// A quit closes the gate for good and says whether a dictation's run is to be kept first; the
// quit then waits until the microphone is free.
TEST(RunGate, AQuitKeepsNewHoldersOutAndWaitsForTheDictationUnderWay) {
  using namespace std::chrono_literals;
  using pipeline::Quit;
  // One quit scenario: who holds the microphone, whether its dictation has reached recording, and
  // what quit must report.
  struct Case {
    const char* name;
    std::optional<Owner> holder;
    bool recording;  // the dictation's microphone is open
    Quit expected;
  };
  const Case cases[] = {
      {"nobody holds the microphone", std::nullopt, false, Quit::Now},
      {"a microphone check holds it", Owner::Check, false, Quit::Now},
      {"a dictation opens it", Owner::Dictation, false, Quit::Keep},
      {"a dictation records", Owner::Dictation, true, Quit::Keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunGate gate;
    RunGate::Claim held;
    // With no holder, held stays empty, so its later release on the async path is never reached.
    if (c.holder) held = gate.claim(*c.holder);
    if (c.recording) {
      // A nonzero run id shows the run was stored; started then completes with nothing pending,
      // putting the dictation in recording.
      ASSERT_NE(gate.opened(held.ticket(), std::nullopt, std::chrono::steady_clock::now()), 0u);
      ASSERT_EQ(gate.started(held.ticket()), Pending::None);
    }
    // quitting is empty until the first quit and then holds that quit's time.
    EXPECT_EQ(gate.quitting(), std::nullopt);
    const auto at = std::chrono::steady_clock::now();
    EXPECT_EQ(gate.quit(at), c.expected);
    EXPECT_EQ(gate.quitting(), at);
    // A repeated quit reports Repeated and must leave the first quit's time unchanged.
    EXPECT_EQ(gate.quit(at + 200ms), Quit::Repeated);
    EXPECT_EQ(gate.quitting(), at) << "the second quit moved the first one's bounds";
    // With a 20 ms deadline, wait_free succeeds only when nobody held the microphone, so a held
    // microphone makes it time out.
    EXPECT_EQ(gate.wait_free(std::chrono::steady_clock::now() + 20ms), !c.holder);

    if (c.holder) {
      // Releases from another thread after 50 ms, so wait_free below must wake on the release and
      // not on its 10 s deadline.
      auto ending = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        held.release();
      });
      EXPECT_TRUE(gate.wait_free(std::chrono::steady_clock::now() + 10s));
      // get waits for the async task to finish before held and gate go out of scope at the end of
      // the loop body, since the task uses both by reference.
      ending.get();
    }
    // Even after the holder released, the quit keeps the gate shut to both kinds of claim.
    EXPECT_FALSE(gate.claim(Owner::Dictation));
    EXPECT_FALSE(gate.claim(Owner::Check));
    EXPECT_FALSE(gate.busy());
  }
}

}  // namespace
