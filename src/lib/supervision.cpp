/*
 * Carries a supervisor's give-up from one process to the next. When the parent gives up, it writes
 * the message to standard error and the log file and leaves a "gave-up" note in the state folder.
 * The next start takes that note to learn the signal. The file also builds the notices the main
 * page gets after a restart or give-up, adding the count of unfinished dictations that the setup
 * step stored through note_kept_unfinished. That count must be set before tell_restarted or
 * tell_kept_unfinished reads it.
 */
#include "lib/supervision.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/dirs.hpp"
#include "platform/note.hpp"
#include "util/logger.hpp"
#include "util/product.hpp"

namespace lib {

namespace supervisor = platform::supervisor;

namespace {

// The note's name in the application's state folder, beside its log folder.
constexpr char kGaveUpNote[] = "gave-up";

Result<std::filesystem::path> state_folder() {
  auto state_home = platform::dirs::state_home(platform::dirs::process_env());
  if (!state_home) return std::unexpected(state_home.error());
  return *state_home / product::kIdentifier;
}

// Each step's failure is returned, not logged, so report_giving_up can say in both places that the
// next start cannot be told.
Result<void> leave_gave_up_note(int signal) {
  const auto dir = state_folder();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = platform::dirs::create_private(*dir); !made) return made;
  const auto folder = platform::dirs::open_folder(*dir);
  if (!folder) return std::unexpected(folder.error());
  return platform::note::leave(*folder, kGaveUpNote, supervisor::gave_up_note(signal));
}

}  // namespace

supervisor::Limits restart_limits() {
  // An unset variable and a value that does not parse both fall back to default Limits.
  const char* value = std::getenv(supervisor::kLimitsVariable);
  return supervisor::parse_limits(value ? std::optional<std::string_view>(value) : std::nullopt)
      .value_or(supervisor::Limits{});
}

std::optional<std::filesystem::path> log_folder(const lang::EnvReader& env) {
  // Gives nothing when no state home is found; the folder is not created here.
  auto state_home = platform::dirs::state_home(env);
  if (!state_home) return std::nullopt;
  return *state_home / product::kIdentifier / "logs";
}

void report_giving_up(int signal, const supervisor::Limits& limits) {
  // Standard error follows the system language, while the log line below is always written in
  // English.
  const bool chinese = lang::system_language() == "zh";
  std::fputs(supervisor::gave_up_message(signal, limits, chinese).c_str(), stderr);
  // The log the program wrote up to its last crash; standard error has it already.
  if (auto dir = log_folder(platform::dirs::process_env())) {
    // Logging goes to the file alone, with the console off, since the same message was just
    // written to standard error.
    if (logging::init({.dir = *dir, .console = false})) {
      std::string line = supervisor::gave_up_message(signal, limits, false);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      logging::get(logging::kAppTarget)->error("{}", line);
    }
  }
  // A note that cannot be left is reported on both outputs, because the user may only see one of
  // them.
  if (auto left = leave_gave_up_note(signal); !left) {
    std::fprintf(stderr, "the next start cannot be told: %s\n", left.error().display().c_str());
    logging::get(logging::kAppTarget)
        ->warn("the next start cannot be told: {}", left.error().display());
  }
  // Runs even when the logger could not start, after the last warning above.
  logging::shutdown();
}

void log_restart(int signal) {
  logging::get(logging::kAppTarget)
      ->warn("Quillowind stopped unexpectedly ({}) and was started again",
             supervisor::signal_name(signal));
}

namespace {

// Written by the setup step and read after it, both on the main thread.
std::size_t kept_unfinished = 0;

}  // namespace

void note_kept_unfinished(std::size_t kept) {
  kept_unfinished = kept;
}

void tell_kept_unfinished(App& app) {
  if (kept_unfinished == 0) return;
  app.events.emit_to("main", "quillowind://notice",
                     restart_notice(false, kept_unfinished, lang::ui_is_chinese()));
}

// For example, restarted with kept 2 gives the restart notice plus the singular "dictation under
// way" sentence. Not restarted, kept 0 gives an empty string, kept 1 the singular text, and kept 3
// "3 dictations…". The English text added after a restart starts with a space so it follows on
// from the restart notice.
std::string restart_notice(bool restarted, std::size_t kept, bool chinese) {
  std::string text = restarted ? std::string(supervisor::restarted_notice(chinese)) : "";
  if (kept == 0) return text;
  if (restarted)
    return text + (chinese ? "进行中的语音输入已保存到历史记录，可在那里重新识别以获取文字。"
                           : " The dictation under way was kept in the history: transcribe it "
                             "again there to get the text.");
  if (kept > 1)
    return chinese ? fmt::format(
                         "澜笺未能完成的 {} 次语音输入已保存到历史记录，可在那里重新识别"
                         "以获取文字。",
                         kept)
                   : fmt::format(
                         "{} dictations that Quillowind could not finish were kept in the "
                         "history: transcribe them again there to get the text.",
                         kept);
  return chinese ? "澜笺未能完成的一次语音输入已保存到历史记录，可在那里重新识别以获取文字。"
                 : "A dictation that Quillowind could not finish was kept in the history: "
                   "transcribe it again there to get the text.";
}

void tell_restarted(App& app) {
  app.events.emit_to("main", "quillowind://notice",
                     restart_notice(true, kept_unfinished, lang::ui_is_chinese()));
}

std::optional<int> take_gave_up_note() {
  // Any failure reads as no note: no state home, no folder, no note, or one that does not parse.
  const auto dir = state_folder();
  if (!dir) return std::nullopt;
  const auto folder = platform::dirs::open_folder(*dir);
  if (!folder) return std::nullopt;
  const auto note = platform::note::take(*folder, kGaveUpNote);
  return note ? supervisor::parse_gave_up_note(*note) : std::nullopt;
}

void log_gave_up(int signal) {
  logging::get(logging::kAppTarget)->warn("{}", supervisor::gave_up_log_line(signal));
}

void tell_gave_up(App& app) {
  app.events.emit_to("main", "quillowind://notice",
                     std::string(supervisor::gave_up_notice(lang::ui_is_chinese())));
}

}  // namespace lib
