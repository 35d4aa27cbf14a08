// Which of this program's processes the kernel's memory killer should take first. WebKit's
// processes are descendants of this one, and each would otherwise stand level with it: out of
// memory, the kernel picks the largest, and with a long recording held that can be this process,
// which takes the dictation with it. A page WebKit lost comes back (PageRevival); this process
// does not. So WebKit's processes are raised above it as they appear.
//
// The walk reads a /proc tree given by its root, so that a test can hand it one of its own; the
// Linux side (oom_score_linux.cpp) runs it on the real one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::oom {

// The score WebKit's processes get (oom_score_adj: -1000 never, 0 by size alone, 1000 always
// first). Only 1000 puts one ahead of this process whatever the sizes, within any memory limit:
// the kernel counts the pages of WebKit's library mapped here too, and against a middle score
// (500) for its network process it took this process a moment after the web process, before the
// dead one's memory was back. Among WebKit's own, size decides: the web process, the largest,
// goes first.
inline constexpr int kWebKitScore = 1000;

// The score a descendant with this name (as the kernel keeps it, 15 characters at most) gets,
// or none when it is not WebKit's and keeps its own.
std::optional<int> score_for(std::string_view name);

// Whether WebKit's processes may lie below a descendant with this name: the sandbox's launcher
// stands between this process and a sandboxed one. Below any other (a browser a link opened,
// with processes of its own) nothing is ours to raise.
bool leads_to_webkit(std::string_view name);

// The process ids in a task's children file ("12 345 "); none for anything else.
std::vector<int> parse_pids(std::string_view text);

// A process's stat line: its id, its name and its parent's id.
struct Stat {
  int pid = 0;
  std::string name;
  int ppid = 0;
  bool operator==(const Stat&) const = default;
};
std::optional<Stat> parse_stat(std::string_view line);

// The value of an oom_score_adj file; none when it is not one.
std::optional<int> parse_score(std::string_view text);

// One of WebKit's processes below `self` and what became of its score.
struct Raised {
  int pid = 0;
  std::string name;
  int score = 0;
  std::optional<std::string> error;  // why the kernel refused it
  bool operator==(const Raised&) const = default;
};

// Raises every WebKit process below `self` in the /proc tree at `proc` whose score is below its
// due. Returns those it wrote to; one already at its score (or above, set by someone else) is
// left alone and not listed. A process that ends meanwhile is skipped.
std::vector<Raised> raise_webkit_processes(const std::filesystem::path& proc, int self);

// raise_webkit_processes on this process in the system's /proc, logging what it raised and,
// once for each process, what the kernel refused; returns what it wrote to. A few small reads
// per thread and per WebKit process: run when WebKit may have started one (OomWatch), not on a
// timer. Main thread (oom_score_linux.cpp).
std::vector<Raised> raise_own_webkit_processes();

// A descriptor that becomes readable once process `pid` has ended, for the caller to close;
// -1 when it has ended already or the kernel offers none (oom_score_linux.cpp).
int process_end_fd(int pid);

}  // namespace platform::oom
