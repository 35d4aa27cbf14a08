/*
 * Tests the OOM-score helpers. One part classifies a process by the name the kernel keeps for it,
 * and another parses the kernel's children, stat and oom_score_adj texts. The main test covers
 * raise_webkit_processes, which walks a /proc-shaped tree from one process downwards and writes a
 * score of 1000 for the WebKit processes it finds below. FakeProc builds that tree as real files
 * in a temporary directory. Each tree case runs twice: once with children files, and once with
 * only the stat lines linking each child to its parent.
 */
#include "platform/oom_score.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace oom = platform::oom;

// The kernel keeps at most 15 characters of a process name, so "WebKitWebProcess" shows up as
// "WebKitWebProces". Only the web, network and GPU names get a score. bwrap is the only name that
// leads_to_webkit accepts, marking it as a launcher the walk looks through.
TEST(OomScore, WebKitProcessesByTheNameTheKernelKeeps) {
  struct Case {
    const char* name;
    std::optional<int> score;
    bool leads_to_webkit;
  };
  const Case cases[] = {
      {"WebKitWebProces", 1000, false},
      {"WebKitWebProcess", 1000, false},  // should a kernel ever keep the whole name
      {"WebKitNetworkPr", 1000, false},
      {"WebKitGPUProces", 1000, false},
      {"bwrap", std::nullopt, true},
      {"xdg-dbus-proxy", std::nullopt, false},
      {"quillowind", std::nullopt, false},
      {"epiphany", std::nullopt, false},
      {"WebKitWebDriver", std::nullopt, false},
      {"WebKit", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oom::score_for(c.name), c.score) << c.name;
    EXPECT_EQ(oom::leads_to_webkit(c.name), c.leads_to_webkit) << c.name;
  }
}

TEST(OomScore, ParsesTheKernelsFiles) {
  struct PidsCase {
    const char* text;
    std::vector<int> pids;
  };
  // A children file holds pids separated by spaces, usually with a trailing one. A non-numeric
  // token, a pid of zero or below, or a value too large to fit rejects the whole text instead of
  // keeping the good pids.
  const PidsCase children[] = {
      {"", {}},
      {"12 ", {12}},
      {"12 345 6789 ", {12, 345, 6789}},
      {"12 345", {12, 345}},
      {"12\n", {12}},
      {"12 x 3 ", {}},
      {"-4 ", {}},
      {"0 ", {}},
      {"99999999999999999999 ", {}},
  };
  for (const auto& c : children) EXPECT_EQ(oom::parse_pids(c.text), c.pids) << c.text;

  struct StatCase {
    const char* line;
    std::optional<oom::Stat> stat;
  };
  // The name is everything between the first "(" and the last ")". The parent is the first field
  // after the state. A missing or non-numeric pid or parent rejects the line.
  const StatCase stats[] = {
      {"1234 (WebKitWebProces) S 1200 1234 1200 0 -1 4194560 5321\n",
       oom::Stat{1234, "WebKitWebProces", 1200}},
      // A name may hold spaces and brackets of its own: it ends at the last bracket.
      {"77 (a) b (c) R 5 77 0", oom::Stat{77, "a) b (c", 5}},
      {"8 () S 1 8 8", oom::Stat{8, "", 1}},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"12 (unclosed S 1", std::nullopt},
      {"12 (x) S", std::nullopt},
      {"12 (x) S y", std::nullopt},
      {"x (x) S 1", std::nullopt},
  };
  for (const auto& c : stats) EXPECT_EQ(oom::parse_stat(c.line), c.stat) << c.line;

  struct ScoreCase {
    const char* text;
    std::optional<int> score;
  };
  // Scores from -1000 to 1000 are accepted, with or without a trailing newline; anything outside
  // that range, empty or non-numeric gives nullopt.
  const ScoreCase scores[] = {
      {"0\n", 0}, {"1000\n", 1000}, {"-1000\n", -1000}, {"300", 300},   {"", {}},
      {"\n", {}}, {"abc\n", {}},    {"12x\n", {}},      {"1001\n", {}}, {"-1001\n", {}},
  };
  for (const auto& c : scores) EXPECT_EQ(oom::parse_score(c.text), c.score) << c.text;
}

// A /proc tree of a few processes: each one's name, stat line, score and its threads' children
// files, as the kernel lays them out. Without children files (a kernel built without them) only
// the stat lines tell who is whose child.
class FakeProc {
 public:
  // The pid the walk starts from. The constructor always adds it, with parent 1.
  static constexpr int kSelf = 100;

  explicit FakeProc(bool children_files) : children_files_(children_files) {
    add(kSelf, "quillowind", 1);
  }

  const fs::path& root() const { return dir_.path(); }

  // A process started by `thread` of `parent` (its main thread unless said).
  void add(int pid, const std::string& name, int parent, int score = 0,
           std::optional<int> thread = std::nullopt) {
    fs::path p = root() / std::to_string(pid);
    // Every process gets a task folder for its main thread (thread id equal to pid), as /proc lays
    // it out, even when children files are off.
    fs::create_directories(p / "task" / std::to_string(pid));
    write(p / "comm", name + "\n");
    // The parent is the fourth field of the stat line. Without children files, this is the only
    // place the walk can learn who is whose child.
    write(p / "stat", std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " " +
                          std::to_string(pid) + " 0 0 -1 4194560\n");
    write(p / "oom_score_adj", std::to_string(score) + "\n");
    if (!children_files_) return;
    write(p / "task" / std::to_string(pid) / "children", "");
    // The child is listed only in the children file of the thread that started it. With a thread
    // of 105, that file is <parent>/task/105, created here if needed.
    fs::path task =
        root() / std::to_string(parent) / "task" / std::to_string(thread.value_or(parent));
    fs::create_directories(task);
    // children_ keeps the text for each thread folder. Each add therefore rewrites the whole file,
    // listing every child so far in the kernel's "pid pid " shape.
    children_[task] += std::to_string(pid) + " ";
    write(task / "children", children_[task]);
  }

  // A child its parent's children file still lists, gone from the tree.
  void vanish(int pid) { fs::remove_all(root() / std::to_string(pid)); }

  std::optional<int> score(int pid) const {
    // Reads the file back through parse_score, so a file that does not parse compares as nullopt.
    return oom::parse_score(fakes::read_file(root() / std::to_string(pid) / "oom_score_adj"));
  }

 private:
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  fakes::TempDir dir_;
  bool children_files_;
  std::map<fs::path, std::string> children_;
};

struct Proc {
  int pid;
  const char* name;
  int parent;
  int score = 0;
  std::optional<int> thread = std::nullopt;
};

TEST(OomScore, RaisesWebKitsProcessesBelowThisOneOnly) {
  struct Case {
    const char* name;
    std::vector<Proc> tree;
    std::vector<int> gone;  // listed by their parent, but no longer there
    std::map<int, int> scores_after;
    std::vector<std::pair<int, int>> raised;  // pid, score, by pid
  };
  const int self = FakeProc::kSelf;
  // The walk descends only through bwrap. WebKit processes below another program (400), or under
  // pid 1 (500), keep their score. A score of 1000 already in place is written again but not
  // reported. With 700 and 701 gone, nothing is raised and no error is reported.
  const std::vector<Case> cases = {
      {"web and network processes straight below",
       {{200, "WebKitWebProces", self}, {201, "WebKitNetworkPr", self}},
       {},
       {{self, 0}, {200, 1000}, {201, 1000}},
       {{200, 1000}, {201, 1000}}},
      {"sandboxed behind two launchers, with the bus proxy beside them",
       {{300, "bwrap", self},
        {301, "bwrap", 300},
        {302, "WebKitWebProces", 301},
        {303, "xdg-dbus-proxy", self}},
       {},
       {{self, 0}, {300, 0}, {301, 0}, {302, 1000}, {303, 0}},
       {{302, 1000}}},
      {"started by another thread of this one",
       {{210, "WebKitWebProces", self, 0, 105}, {211, "WebKitGPUProces", self, 0, 106}},
       {},
       {{210, 1000}, {211, 1000}},
       {{210, 1000}, {211, 1000}}},
      {"a browser a link opened keeps its own pages' processes",
       {{400, "epiphany", self},
        {401, "WebKitWebProces", 400},
        {402, "bwrap", 400},
        {403, "WebKitWebProces", 402}},
       {},
       {{400, 0}, {401, 0}, {402, 0}, {403, 0}},
       {}},
      {"another program's web process is not ours",
       {{500, "WebKitWebProces", 1}, {501, "WebKitWebProces", self}},
       {},
       {{500, 0}, {501, 1000}},
       {{501, 1000}}},
      {"a score already due is left as it is, one below it raised",
       {{600, "WebKitWebProces", self, 1000},
        {601, "WebKitNetworkPr", self, 1000},
        {602, "WebKitWebProces", self, 300},
        {603, "WebKitNetworkPr", self, -100}},
       {},
       {{600, 1000}, {601, 1000}, {602, 1000}, {603, 1000}},
       {{602, 1000}, {603, 1000}}},
      {"a process that ended meanwhile is skipped",
       {{700, "WebKitWebProces", self}, {701, "bwrap", self}, {702, "WebKitWebProces", 701}},
       {700, 701},
       {},
       {}},
      {"nothing below", {}, {}, {{self, 0}}, {}},
  };
  // Running every case both ways checks that the children files and the stat lines find the same
  // processes.
  for (bool children_files : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (children_files ? "" : ", found by the stat lines"));
      FakeProc proc(children_files);
      for (const auto& p : c.tree) proc.add(p.pid, p.name, p.parent, p.score, p.thread);
      for (int pid : c.gone) proc.vanish(pid);

      auto raised = oom::raise_webkit_processes(proc.root(), self);

      std::vector<std::pair<int, int>> got;
      for (const auto& r : raised) {
        EXPECT_EQ(r.error, std::nullopt) << r.pid;
        got.emplace_back(r.pid, r.score);
      }
      // Folders are listed in no particular order.
      std::ranges::sort(got);
      EXPECT_EQ(got, c.raised);
      for (auto [pid, score] : c.scores_after) EXPECT_EQ(proc.score(pid), score) << pid;
    }
  }
}

TEST(OomScore, NamesWhatItRaisedAndWhatTheKernelRefused) {
  FakeProc proc(true);
  proc.add(200, "WebKitWebProces", FakeProc::kSelf);
  proc.add(201, "WebKitNetworkPr", FakeProc::kSelf);
  // A score file that cannot be written (a folder in its place: root may write any file).
  fs::remove(proc.root() / "201" / "oom_score_adj");
  fs::create_directory(proc.root() / "201" / "oom_score_adj");

  auto raised = oom::raise_webkit_processes(proc.root(), FakeProc::kSelf);

  // The results are indexed, so this relies on 200 being reported before 201, the order the
  // parent's children file lists them in. The failed write is still reported with its name and
  // intended score, plus a non-empty error.
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0], (oom::Raised{200, "WebKitWebProces", 1000, std::nullopt}));
  EXPECT_EQ(proc.score(200), 1000);
  EXPECT_EQ(raised[1].pid, 201);
  EXPECT_EQ(raised[1].name, "WebKitNetworkPr");
  EXPECT_EQ(raised[1].score, 1000);
  ASSERT_TRUE(raised[1].error.has_value());
  EXPECT_FALSE(raised[1].error->empty());
}

}  // namespace
