#include "lib/folder_lost.hpp"

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/gate.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"

namespace {

namespace fs = std::filesystem;

// The data folder gone from under the running copy: the user hears of it on standard error, in
// the log and on screen, in the UI language, and the copy quits only once the message on
// screen is answered, through the quit that keeps a dictation under way when start-up set one.
TEST(FolderLost, TheUserIsToldThenTheCopyQuitsOnceTheMessageIsAnswered) {
  const fs::path claimed = "/home/someone/.local/share/app.quillowind.desktop";
  const fs::path moved = "/home/someone/backup/quillowind";
  struct Case {
    const char* what;
    std::optional<fs::path> now;
    bool chinese;
    bool has_request_quit;
    std::vector<std::string> said;  // in the body, in this order
  };
  const Case cases[] = {
      {"moved",
       moved,
       false,
       true,
       {"The data folder " + claimed.string() + " was moved to " + moved.string(),
        "everything stored so far is in " + moved.string(), "move it back to " + claimed.string()}},
      {"removed",
       std::nullopt,
       false,
       true,
       {"The data folder " + claimed.string() + " was removed", "empty history"}},
      {"moved, in Chinese",
       moved,
       true,
       false,
       {"数据文件夹 " + claimed.string() + " 被移到了 " + moved.string(),
        "请把它移回 " + claimed.string()}},
      {"removed, in Chinese",
       std::nullopt,
       true,
       false,
       {"数据文件夹 " + claimed.string() + " 被删除了"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::ScopedUiLanguage language;
    lang::set_ui_chinese(c.chinese);
    fakes::TestApp t;
    int requested = 0;
    if (c.has_request_quit) t.app.request_quit = [&] { ++requested; };
    struct Alert {
      std::string title, text, button;
      std::function<void()> answered;
    };
    std::vector<Alert> alerts;
    t.app.desktop.alert = [&](const std::string& title, const std::string& text,
                              const std::string& button, std::function<void()> answered) {
      alerts.push_back({title, text, button, std::move(answered)});
    };
    fakes::CapturedLog log("quillowind_lib");
    std::ostringstream err;

    lib::on_folder_lost(t.app, claimed, {c.now, std::nullopt}, err);

    ASSERT_EQ(alerts.size(), 1u);
    std::size_t at = 0;
    for (const auto& part : c.said) {
      const std::size_t found = alerts[0].text.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin: " << alerts[0].text;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(alerts[0].title.find(c.chinese ? "澜笺" : "Quillowind"), 0u) << alerts[0].title;
    EXPECT_EQ(alerts[0].button, c.chinese ? "退出澜笺" : "Quit Quillowind");
    EXPECT_EQ(err.str(), alerts[0].text + "\n");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, spdlog::level::err);
    EXPECT_EQ(log.records()[0].text, alerts[0].text);
    EXPECT_EQ(requested, 0) << "quit before the message was answered";
    EXPECT_FALSE(t.shell.quit_code) << "quit before the message was answered";

    alerts[0].answered();
    EXPECT_EQ(requested, c.has_request_quit ? 1 : 0);
    EXPECT_EQ(t.shell.quit_code, c.has_request_quit ? std::nullopt : std::optional<int>(0));
  }
}

// Where nothing can be shown, the copy quits at once, having said it where it can.
TEST(FolderLost, WithoutAWayToShowAMessageTheCopyQuitsAtOnce) {
  fakes::ScopedUiLanguage language;
  lang::set_ui_chinese(false);
  fakes::TestApp t;
  std::ostringstream err;
  lib::on_folder_lost(t.app, "/data/quillowind", {}, err);
  EXPECT_NE(err.str().find("The data folder /data/quillowind was removed"), std::string::npos);
  EXPECT_EQ(t.shell.quit_code, std::optional<int>(0));
}

// The database alone removed from the folder: the message names the file and the folder, in
// either language.
TEST(FolderLost, ADatabaseRemovedFromTheFolderIsToldAsSuch) {
  const fs::path claimed = "/data/quillowind";
  const platform::InstanceOwner::Loss loss{std::nullopt, "quillowind.sqlite3"};
  const auto english = lib::folder_lost_text(claimed, loss, false);
  EXPECT_EQ(english.title, "Quillowind's database was removed");
  EXPECT_NE(english.body.find("The database /data/quillowind/quillowind.sqlite3 was removed"),
            std::string::npos)
      << english.body;
  const auto chinese = lib::folder_lost_text(claimed, loss, true);
  EXPECT_EQ(chinese.title, "澜笺的数据库被删除了");
  EXPECT_NE(chinese.body.find("数据库 /data/quillowind/quillowind.sqlite3 被删除了"),
            std::string::npos)
      << chinese.body;
  for (const auto& text : {english, chinese})
    EXPECT_EQ(text.body.find(text.title), std::string::npos) << "the title said again";
}

// From the moment the copy says it quits, it starts no dictation (nor a microphone check), even
// before the message is answered.
TEST(FolderLost, NoNewDictationIsLetInOnceItIsSaid) {
  fakes::ScopedUiLanguage language;
  lang::set_ui_chinese(false);
  fakes::TestApp t;
  t.app.gate = std::make_shared<pipeline::RunGate>();
  t.app.desktop.alert = [](const std::string&, const std::string&, const std::string&,
                           std::function<void()>) {};
  std::ostringstream err;
  lib::on_folder_lost(t.app, "/data/quillowind", {}, err);
  for (auto who : {pipeline::Owner::Dictation, pipeline::Owner::Check}) {
    auto claim = t.app.gate->claim(who);
    EXPECT_FALSE(claim) << "let in after the folder was lost";
  }
  t.app.gate->reopen();
  EXPECT_FALSE(t.app.gate->claim(pipeline::Owner::Dictation)) << "let in again by a reopen";
  EXPECT_FALSE(t.shell.quit_code) << "quit before the message was answered";
}

// The next start after a move says once, in the log and to the main window, where the earlier
// history went; never for another data folder, and not when the folder is back in its place.
TEST(FolderLost, TheNextStartSaysOnceWhereTheHistoryWent) {
  fakes::ScopedUiLanguage language;
  lang::set_ui_chinese(false);
  fakes::TempDir dir;
  const fs::path claimed = dir.path() / "data" / "app.quillowind.desktop";
  const fs::path moved = dir.path() / "backup";
  const fs::path note = dir.path() / "state" / "moved-data-folder";
  fs::create_directories(moved);
  {
    fakes::TestApp t;
    t.app.desktop.alert = [](const std::string&, const std::string&, const std::string&,
                             std::function<void()>) {};
    std::ostringstream err;
    lib::on_folder_lost(t.app, claimed, {moved, std::nullopt}, err, note);
  }
  ASSERT_TRUE(fs::exists(note)) << "no note left";
  {
    fakes::TestApp t;
    lib::tell_where_the_folder_went(t.app, note, dir.path() / "another");
    EXPECT_TRUE(fs::exists(note)) << "taken by a start on another data folder";
  }
  const std::string notice = lib::moved_notice(claimed, moved, false);
  EXPECT_NE(notice.find("Your earlier history is in " + moved.string()), std::string::npos)
      << notice;
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    fakes::TestApp t;
    fakes::CapturedLog log("quillowind_lib");
    lib::tell_where_the_folder_went(t.app, note, claimed);
    EXPECT_TRUE(t.main.drain());
    std::vector<std::string> told;
    for (const auto& e : t.shell.page_events)
      if (e.name == "quillowind://notice") told.push_back(e.json);
    EXPECT_EQ(told.size(), start == 1 ? 1u : 0u);
    if (!told.empty()) {
      EXPECT_EQ(told[0], nlohmann::json(notice).dump());
    }
    EXPECT_EQ(log.records().size(), start == 1 ? 1u : 0u);
    EXPECT_FALSE(fs::exists(note));
  }
}

}  // namespace
