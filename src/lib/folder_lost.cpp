/*
 * Tells the user that the data folder was moved or removed while the program runs, and carries a
 * moved folder's new place over to the next start. on_folder_lost gets its words from
 * folder_lost_text and writes them to standard error and the log. It then stops new work at the
 * gate, lets go of the shortcuts on a worker and, for a move, leaves a note. Last it shows an
 * alert that quits once answered, or quits at once when there is no alert. At a later start,
 * tell_where_the_folder_went reads that note, whose format leave_note and read_note share.
 */
#include "lib/folder_lost.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "app/gate.hpp"
#include "db/settings.hpp"
#include "lang/lang.hpp"
#include "shortcuts/shortcuts.hpp"
#include "util/logger.hpp"

namespace lib {
namespace {

namespace fs = std::filesystem;

// The note: the folder left, then where it went, each ended by a NUL (no path holds one).
void leave_note(const fs::path& note, const fs::path& left, const fs::path& went) {
  // Errors only land in ec: the note is best-effort, and without it the next start just says
  // nothing of the move.
  std::error_code ec;
  fs::create_directories(note.parent_path(), ec);
  // Written beside the note and renamed over it, so a reader finds either no note or a whole one,
  // never half of one.
  const fs::path written = note.string() + ".new";
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << left.string() << '\0' << went.string() << '\0';
    // A failed write stops here, so no partial note is ever renamed into place.
    if (!out.flush()) return;
  }
  fs::rename(written, note, ec);
}

std::optional<std::pair<fs::path, fs::path>> read_note(const fs::path& note) {
  std::ifstream in(note, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = text.find('\0');
  if (first == std::string::npos) return std::nullopt;
  const auto second = text.find('\0', first + 1);
  // Exactly two NULs, the second the last byte. For example "/a\0/b\0" gives first 2, second 5 and
  // size 6, so the result is ("/a", "/b"); a trailing byte or a missing NUL makes the note
  // unreadable.
  if (second == std::string::npos || second + 1 != text.size()) return std::nullopt;
  return std::pair{fs::path(text.substr(0, first)),
                   fs::path(text.substr(first + 1, second - first - 1))};
}

// The page's own choice of a dark or light look, for the message window to follow; none when
// the page follows the system, as GTK then does too, or when the settings cannot be read.
std::optional<bool> page_is_dark(App& app) {
  // No state means storage was never opened, so there are no settings to read.
  if (!app.state) return std::nullopt;
  auto settings = db::settings::load(app.state->db);
  // Any theme other than "system" and "dark" counts as light.
  if (!settings || settings->theme == "system") return std::nullopt;
  return settings->theme == "dark";
}

}  // namespace

FolderLostText folder_lost_text(const fs::path& claimed, const platform::InstanceOwner::Loss& loss,
                                bool chinese) {
  const std::string was = claimed.string();
  // A lost database file is checked first: its message names the file inside the claimed folder,
  // whatever became of the folder itself.
  if (loss.file) {
    const std::string file = (claimed / *loss.file).string();
    if (chinese)
      return {"澜笺的数据库被删除了",
              fmt::format("澜笺运行期间，数据库 {} 被删除了。澜笺现在退出，不再往数据文件夹 {} "
                          "写入任何内容。下次启动时，历史记录将从空白开始。",
                          file, was),
              "退出澜笺"};
    return {"Quillowind's database was removed",
            fmt::format("The database {} was removed while Quillowind was running. Quillowind "
                        "quits now, so that nothing more is written in the data folder {}. The "
                        "next start begins with an empty history.",
                        file, was),
            "Quit Quillowind"};
  }
  if (chinese) {
    // A new place in loss.now means the folder was moved; without one it was removed.
    if (loss.now)
      return {"澜笺的数据文件夹被移走了",
              fmt::format("澜笺运行期间，数据文件夹 {0} 被移到了 {1}。澜笺现在退出，不再往原来的"
                          "位置写入任何内容；到目前为止保存的一切都在 {1} 中。如要继续使用这些"
                          "记录，请把它移回 {0}，再启动澜笺。",
                          was, loss.now->string()),
              "退出澜笺"};
    return {"澜笺的数据文件夹被删除了",
            fmt::format("澜笺运行期间，数据文件夹 {} 被删除了。澜笺现在退出，不再往原来的位置写"
                        "入任何内容。下次启动时，历史记录将从空白开始。",
                        was),
            "退出澜笺"};
  }
  if (loss.now)
    return {"Quillowind's data folder was moved",
            fmt::format("The data folder {0} was moved to {1} while Quillowind was running. "
                        "Quillowind quits now, so that nothing is written where the folder used "
                        "to be; everything stored so far is in {1}. To keep using it, move it "
                        "back to {0} and start Quillowind again.",
                        was, loss.now->string()),
            "Quit Quillowind"};
  return {"Quillowind's data folder was removed",
          fmt::format("The data folder {} was removed while Quillowind was running. Quillowind "
                      "quits now, so that nothing is written where the folder used to be. The "
                      "next start begins with an empty history.",
                      was),
          "Quit Quillowind"};
}

void on_folder_lost(App& app, const fs::path& claimed, const platform::InstanceOwner::Loss& loss,
                    std::ostream& err, const std::optional<fs::path>& note) {
  const FolderLostText text = folder_lost_text(claimed, loss, lang::ui_is_chinese());
  logging::get(logging::kAppTarget)->error("{}", text.body);
  // Flushed at once, because the process may end through std::_Exit, which flushes no stream.
  err << text.body << '\n' << std::flush;
  // From the moment it says it quits, this copy starts nothing that would end up where nobody
  // looks, and leaves the keys to a copy started on the folder by that name meanwhile.
  if (app.gate) app.gate->refuse_new();
  // The worker's task holds app by reference, so app must outlive it.
  if (app.registry) app.rt.spawn([&app] { shortcuts::let_go(app); });
  // Only a move leaves a note, and only when a note path exists; a removal has nowhere to point
  // to.
  if (loss.now && note) leave_note(*note, claimed, *loss.now);
  // With no way to show an alert, nothing waits for an answer.
  if (!app.desktop.alert) {
    app.quit();
    return;
  }
  // Set before the alert, so that the message window takes on the page's dark or light look.
  if (app.desktop.follow_theme)
    if (const auto dark = page_is_dark(app)) app.desktop.follow_theme(*dark);
  app.desktop.alert(text.title, text.body, text.button, [&app] { app.quit(); });
}

std::string moved_notice(const fs::path& left, const fs::path& went, bool chinese) {
  if (chinese)
    return fmt::format(
        "之前的历史记录在 {1} 中：上次运行期间，数据文件夹从 {0} 被移到了那里。"
        "如要继续使用这些记录，请退出澜笺，把它移回 {0}，再启动澜笺。",
        left.string(), went.string());
  return fmt::format(
      "Your earlier history is in {1}: the data folder was moved there from {0} "
      "while Quillowind was running. To keep using it, quit Quillowind, move it "
      "back to {0} and start Quillowind again.",
      left.string(), went.string());
}

void tell_where_the_folder_went(App& app, const fs::path& note, const fs::path& data_dir) {
  const auto noted = read_note(note);
  std::error_code ec;
  // A malformed note is removed so it is not read again; removing a missing one only sets ec.
  if (!noted) {
    fs::remove(note, ec);
    return;
  }
  const auto& [left, went] = *noted;
  if (left != data_dir) return;  // a note for another data folder, for its own next start
  // Removed before the folder is checked, so the notice is given at most once.
  fs::remove(note, ec);
  // Moved back meanwhile: this start has it all again.
  if (!fs::is_directory(went, ec)) return;
  const std::string notice = moved_notice(left, went, lang::ui_is_chinese());
  logging::get(logging::kAppTarget)->info("{}", notice);
  app.events.emit_to("main", "quillowind://notice", notice);
}

}  // namespace lib
