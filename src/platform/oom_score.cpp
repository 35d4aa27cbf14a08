#include "platform/oom_score.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

namespace platform::oom {

namespace {

namespace fs = std::filesystem;

// The kernel keeps this many characters of a process's name.
constexpr std::size_t kNameLength = 15;

// Each is replaced when it dies: the web process's pages come back (PageRevival), and WebKit
// starts the others again when they are next needed.
constexpr std::string_view kWebKitProcesses[] = {"WebKitWebProcess", "WebKitNetworkProcess",
                                                 "WebKitGPUProcess"};

std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// None when it cannot be read: a process that ended has no files left. The kernel's files here
// are a line or two; the pass reads one for each thread every second, so without a stream's
// set-up.
std::optional<std::string> read_text(const fs::path& path) {
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[512];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

// Who is whose child, by one of the kernel's two accounts.
class Family {
 public:
  Family(const fs::path& proc, int self) : proc_(proc) {
    std::error_code error;
    by_children_files_ =
        fs::exists(proc / std::to_string(self) / "task" / std::to_string(self) / "children", error);
    if (!by_children_files_) read_stat_lines();
  }

  std::vector<int> children(int pid) const {
    if (!by_children_files_) {
      auto it = children_.find(pid);
      return it != children_.end() ? it->second : std::vector<int>{};
    }
    // Each thread lists the children it started; the process's are all of its threads'.
    std::vector<int> pids;
    std::error_code error;
    for (fs::directory_iterator it(proc_ / std::to_string(pid) / "task", error), end;
         !error && it != end; it.increment(error))
      if (auto text = read_text(it->path() / "children"))
        for (int child : parse_pids(*text)) pids.push_back(child);
    return pids;
  }

  std::optional<std::string> name(int pid) const {
    if (!by_children_files_) {
      auto it = names_.find(pid);
      return it != names_.end() ? std::optional(it->second) : std::nullopt;
    }
    auto text = read_text(proc_ / std::to_string(pid) / "comm");
    if (!text) return std::nullopt;
    return std::string(trim_newline(*text));
  }

 private:
  // A kernel without children files: every process's stat line names its parent.
  void read_stat_lines() {
    std::error_code error;
    for (fs::directory_iterator it(proc_, error), end; !error && it != end; it.increment(error)) {
      auto pid = whole_number(it->path().filename().string());
      if (!pid) continue;
      auto line = read_text(it->path() / "stat");
      if (!line) continue;
      if (auto stat = parse_stat(*line)) {
        children_[stat->ppid].push_back(stat->pid);
        names_[stat->pid] = stat->name;
      }
    }
  }

  fs::path proc_;
  bool by_children_files_ = false;
  std::map<int, std::vector<int>> children_;
  std::map<int, std::string> names_;
};

std::optional<std::string> write_score(const fs::path& file, int score) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << score << '\n';
  if (out) out.flush();
  if (!out) return std::string(errno ? std::strerror(errno) : "it could not be written");
  return std::nullopt;
}

}  // namespace

std::optional<int> score_for(std::string_view name) {
  name = name.substr(0, kNameLength);
  for (std::string_view known : kWebKitProcesses)
    if (known.substr(0, kNameLength) == name) return kWebKitScore;
  return std::nullopt;
}

bool leads_to_webkit(std::string_view name) {
  return name == "bwrap";
}

std::vector<int> parse_pids(std::string_view text) {
  std::vector<int> pids;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) {
      auto pid = whole_number(text.substr(at, end - at));
      if (!pid || *pid <= 0) return {};
      pids.push_back(*pid);
    }
    at = end + 1;
  }
  return pids;
}

std::optional<Stat> parse_stat(std::string_view line) {
  // "pid (name) state ppid ...": the name may hold anything, brackets too, so it ends at the
  // line's last closing bracket.
  std::size_t open = line.find(" (");
  std::size_t close = line.rfind(") ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 1)
    return std::nullopt;
  auto pid = whole_number(line.substr(0, open));
  if (!pid) return std::nullopt;
  std::string_view rest = line.substr(close + 2);  // "state ppid ..."
  std::size_t state_end = rest.find(' ');
  if (state_end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(state_end + 1);
  auto ppid = whole_number(rest.substr(0, rest.find_first_of(" \n")));
  if (!ppid) return std::nullopt;
  return Stat{*pid, std::string(line.substr(open + 2, close - open - 2)), *ppid};
}

std::optional<int> parse_score(std::string_view text) {
  auto score = whole_number(trim_newline(text));
  if (!score || *score < -1000 || *score > 1000) return std::nullopt;
  return score;
}

std::vector<Raised> raise_webkit_processes(const fs::path& proc, int self) {
  Family family(proc, self);
  std::vector<Raised> raised;
  std::set<int> seen{self};
  std::vector<int> below = family.children(self);
  // Depth first, in the order the kernel lists them.
  std::reverse(below.begin(), below.end());
  while (!below.empty()) {
    int pid = below.back();
    below.pop_back();
    if (!seen.insert(pid).second) continue;
    auto name = family.name(pid);
    if (!name) continue;  // ended meanwhile
    if (leads_to_webkit(*name)) {
      auto children = family.children(pid);
      below.insert(below.end(), children.rbegin(), children.rend());
      continue;
    }
    auto due = score_for(*name);
    if (!due) continue;
    fs::path file = proc / std::to_string(pid) / "oom_score_adj";
    auto current = read_text(file);
    if (!current && !fs::exists(proc / std::to_string(pid))) continue;  // ended meanwhile
    if (auto score = current ? parse_score(*current) : std::nullopt; score && *score >= *due)
      continue;
    raised.push_back({pid, *name, *due, write_score(file, *due)});
  }
  return raised;
}

}  // namespace platform::oom
