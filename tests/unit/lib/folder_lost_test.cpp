#include "lib/folder_lost.hpp"

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

    lib::on_folder_lost(t.app, claimed, c.now, err);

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
  lib::on_folder_lost(t.app, "/data/quillowind", std::nullopt, err);
  EXPECT_NE(err.str().find("The data folder /data/quillowind was removed"), std::string::npos);
  EXPECT_EQ(t.shell.quit_code, std::optional<int>(0));
}

}  // namespace
