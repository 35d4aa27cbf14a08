/*
 * Exercises get_settings and save_settings on a fake application with a built tray, a "main"
 * window, a fake global-shortcut facility and a shortcut registry. A save is read strictly and
 * then stored. After that the UI language, tray menu, tooltip and window title follow it, old
 * takes are swept by the history retention, and the main shortcut is re-registered. The tests
 * check what reached each of these and which "data-changed" events were sent. A failed store stops
 * everything, a failed sweep is only logged, and a failed shortcut step becomes the reply after
 * the earlier steps took effect. The settings write lock is held through the sweep, so overlapping
 * saves run one after the other.
 */
#include "commands/settings.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "db/takes.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/db_fixture.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/test_app.hpp"
#include "lang/lang.hpp"
#include "lib/invoke.hpp"
#include "platform/accelerator.hpp"
#include "shortcuts/registry.hpp"
#include "tray/tray.hpp"

namespace {

using Json = nlohmann::ordered_json;
using Reply = fakes::RecordingResponder::Reply;
using Kind = Reply::Kind;
using Strings = std::vector<std::string>;
using testing::HasSubstr;
using testing::StartsWith;

// The defaults, written out by hand: key order and values are what the page relies on.
const std::string kDefaults =
    R"({"theme":"system","language":"system","inputDevice":null,"activation":"toggle",)"
    R"("mainShortcut":"Control+Alt+Space","cancelShortcut":"Escape","currentFolderId":null,)"
    R"("defaultTranscriptionProviderId":null,"showOverlay":true,"historyRetention":"forever",)"
    R"("recordingRetention":"month","autoUpdate":true,"polish":true,"layout":true,)"
    R"("tourDone":false,"showShortcutHelp":true})";

// The tray's item texts in order, as tray->texts() reports them, in each language.
const Strings kEnglishMenu = {"Open Quillowind", "Settings", "Start dictation", "---",
                              "Quit Quillowind"};
const Strings kChineseMenu = {"打开澜笺", "设置", "开始语音输入", "---", "退出澜笺"};

// value() aborts the test if the text does not parse, so only valid accelerators are used here.
platform::Accelerator acc(const std::string& text) {
  return platform::parse_accelerator(text).value();
}

// The application as setup leaves it, on fakes: a database, the "main" window, a built tray, the
// global-shortcut facility and the shortcut registry.
class SettingsTest : public ::testing::Test {
 protected:
  // The tray, its handles, the shortcut facility and the registry are installed on the app before
  // build_tray reads them. The "main" window is created on the main thread, where shell calls
  // belong. The built items go into the handles under their mutex, the same lock the commands use
  // to reach them.
  SettingsTest() : t(table()) {
    t.add_state();
    tray->require_main(t.main);
    t.app.desktop.tray = tray;
    t.app.tray = handles;
    t.app.desktop.shortcuts = facility;
    t.app.registry = std::make_shared<shortcuts::Registry>();
    // run_on_main gives no value if the work never ran. value_or(false) counts that as a failed
    // window creation.
    EXPECT_TRUE(rt::run_on_main(t.main, [&] {
                  return t.shell.create_window({.label = "main"}).has_value();
                }).value_or(false));
    auto items = tray::build_tray(t.app);
    EXPECT_TRUE(items);
    if (items) {
      std::lock_guard lock(handles->mutex);
      handles->items = std::move(*items);
    }
  }

  static lib::CommandTable table() {
    lib::CommandTable table;
    commands::register_settings(table);
    return table;
  }

  const db::DbPool& db() { return t.app.state->db; }

  // A command through the dispatcher, handed over on the main thread as the shell does.
  Reply invoke(std::string name, Json args = Json::object()) {
    return t.invoke(std::move(name), std::move(args));
  }
  Reply save(Json value) { return invoke("save_settings", {{"value", std::move(value)}}); }
  // Starts from the default AppSettings and applies one change, so each saved document carries
  // every key in the page's order.
  static Json document(const std::function<void(db::AppSettings&)>& change) {
    db::AppSettings settings;
    change(settings);
    return settings.to_value();
  }

  // The payloads of "quillowind://data-changed" so far, each sent to every window.
  Strings changes() {
    EXPECT_TRUE(t.main.drain());
    Strings out;
    for (const auto& e : t.shell.page_events) {
      if (e.name != "quillowind://data-changed") continue;
      EXPECT_FALSE(e.label) << "sent to one window only";
      out.push_back(e.json);
    }
    return out;
  }
  // The stored text itself, as the next start would read it.
  Strings stored() {
    // The cast lets a value that a trigger turned into a BLOB read back as text.
    return fakes::column(db(), "SELECT CAST(value AS TEXT) AS v FROM settings WHERE key = 'app'");
  }
  template <class F>
  auto on_main(F fn) {
    // Tray and window state are read only on the main thread, matching the off-main call counts
    // the tests check. value() aborts the test if the work did not run.
    return rt::run_on_main(t.main, std::move(fn)).value();
  }
  Strings menu() {
    return on_main([&] { return tray->texts(); });
  }
  std::string tooltip() {
    return on_main([&] { return tray->tooltip; });
  }
  std::string title() {
    return on_main([&] { return t.shell.window("main")->title; });
  }
  // Backdates the take far into the past, so any retention other than forever removes it on the
  // next sweep.
  void add_old_take(const std::string& text) {
    auto take = db::takes::insert(db(), t.app.state->recordings_dir,
                                  {.transcript = text, .output = text, .transcription_model = "m"});
    ASSERT_TRUE(take);
    fakes::exec(db(), "UPDATE takes SET created_at = '2020-01-01T00:00:00.000Z' WHERE id = '" +
                          take->id + "'");
  }
  Strings takes() { return fakes::column(db(), "SELECT output AS v FROM takes ORDER BY rowid"); }

  fakes::ScopedUiLanguage english{false};
  fakes::TestApp t;
  // The fixture and the app share these objects, so the test sees exactly what the commands did to
  // them.
  std::shared_ptr<fakes::FakeTray> tray = std::make_shared<fakes::FakeTray>();
  std::shared_ptr<tray::TrayHandles> handles = std::make_shared<tray::TrayHandles>();
  std::shared_ptr<fakes::FakeGlobalShortcuts> facility =
      std::make_shared<fakes::FakeGlobalShortcuts>();
};

TEST_F(SettingsTest, GetAnswersTheStoredDocument) {
  Reply reply = invoke("get_settings");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  EXPECT_EQ(reply.text, kDefaults);

  // A partial stored document: the missing keys read as their defaults, for example layout stays
  // true.
  fakes::exec(
      db(),
      R"(INSERT INTO settings (key, value) VALUES ('app', '{"theme":"dark","polish":false}'))");
  reply = invoke("get_settings");
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  const Json got = Json::parse(reply.text);
  EXPECT_EQ(got["theme"], "dark");
  EXPECT_EQ(got["polish"], false);
  EXPECT_EQ(got["layout"], true);
  EXPECT_TRUE(changes().empty());
}

TEST_F(SettingsTest, GetAnswersADatabaseFailureInTheUiLanguage) {
  // Without the table every load fails, and the failure text carries a prefix in the UI language.
  fakes::exec(db(), "DROP TABLE settings");
  for (bool chinese : {false, true}) {
    fakes::ScopedUiLanguage language(chinese);
    const Reply reply = invoke("get_settings");
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_THAT(reply.text, StartsWith(chinese ? "数据库出错：" : "database error: "));
  }
}

TEST_F(SettingsTest, SavingTheDefaultsAnswersAndStoresThemExactly) {
  const Reply reply = save(Json::parse(kDefaults));
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  // Reply and stored text match byte for byte, key order included.
  EXPECT_EQ(reply.text, kDefaults);
  EXPECT_EQ(stored(), Strings{kDefaults});
  EXPECT_EQ(changes(), Strings{"\"settings\""});
}

TEST_F(SettingsTest, MissingKeysDefaultAndUnknownOnesAreDropped) {
  struct Case {
    const char* what;
    Json value;
    std::function<void(db::AppSettings&)> expected;
  };
  // Missing keys take their defaults, unknown keys are dropped, a null cancel shortcut clears it,
  // and any language text is kept as given. An array is read by position in field order, so its
  // two values fill theme and then language.
  const Case cases[] = {
      {"no polish", {{"layout", false}}, [](db::AppSettings& s) { s.layout = false; }},
      {"an unknown key",
       {{"fancy", 1}, {"theme", "dark"}},
       [](db::AppSettings& s) { s.theme = "dark"; }},
      {"no cancel shortcut",
       {{"cancelShortcut", nullptr}, {"language", "fr"}},
       [](db::AppSettings& s) {
         s.cancel_shortcut.reset();
         s.language = "fr";
       }},
      {"values in key order", Json::array({"light", "en"}),
       [](db::AppSettings& s) {
         s.theme = "light";
         s.language = "en";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = util::json::to_text(document(c.expected));
    const Reply reply = save(c.value);
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    EXPECT_EQ(reply.text, expected);
    EXPECT_EQ(stored(), Strings{expected});
  }
}

TEST_F(SettingsTest, AMalformedDocumentChangesNothing) {
  const std::string before = util::json::to_text(document([](db::AppSettings& s) {
    s.language = "en";
    s.main_shortcut = "Alt+K";
  }));
  // The baseline: after this save the counters are read or cleared, so only the failing saves
  // below are measured.
  ASSERT_EQ(save(Json::parse(before)).kind, Kind::Json);
  const auto changes_before = changes().size();
  const auto shortcut_calls = facility->calls();
  tray->calls.clear();
  t.shell.calls.clear();

  struct Case {
    Json args;
    std::string text;
  };
  const std::string prefix = "invalid args `value` for command `save_settings`: ";
  // Each failing document that carries "zh" proves the language step never ran, since the UI must
  // still be English afterwards.
  const Case cases[] = {
      {Json::object(), prefix + "command save_settings missing required key value"},
      {{{"value", {{"language", "zh"}, {"showOverlay", "yes"}}}},
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {{{"value", {{"language", "zh"}, {"historyRetention", "year"}}}},
       prefix + "unknown variant `year`, expected one of `off`, `week`, `month`, `forever`"},
      {{{"value", 5}}, prefix + "invalid type: integer `5`, expected struct AppSettings"},
      {{{"value", nullptr}}, prefix + "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Reply reply = invoke("save_settings", c.args);
    EXPECT_EQ(reply.kind, Kind::Failure);
    EXPECT_EQ(reply.text, c.text);
  }
  EXPECT_EQ(stored(), Strings{before});
  EXPECT_FALSE(lang::ui_is_chinese());
  EXPECT_EQ(changes().size(), changes_before);
  EXPECT_EQ(facility->calls(), shortcut_calls);
  // Neither the tray nor the shell got a call from any refused save.
  EXPECT_TRUE(on_main([&] { return tray->calls.empty() && t.shell.calls.empty(); }));
}

// The language reaches the tray menu, the tooltip, the window title and later failure texts. None
// of these updates touches the shell or the tray off the main thread.
TEST_F(SettingsTest, ANewLanguageReachesTheTrayTheTitleAndLaterReplies) {
  ASSERT_EQ(save(document([](db::AppSettings& s) { s.language = "en"; })).kind, Kind::Json);
  EXPECT_EQ(menu(), kEnglishMenu);
  EXPECT_EQ(title(), "Quillowind");

  const Reply reply = save(document([](db::AppSettings& s) { s.language = "zh"; }));
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  EXPECT_TRUE(lang::ui_is_chinese());
  EXPECT_EQ(menu(), kChineseMenu);
  EXPECT_EQ(tooltip(), "澜笺 · 就绪");
  EXPECT_EQ(title(), "澜笺");

  // The next command that fails answers in Chinese.
  fakes::exec(db(), "DROP TABLE settings");
  // With the table gone, the next failure is worded in the new language.
  EXPECT_THAT(invoke("get_settings").text, StartsWith("数据库出错："));

  EXPECT_EQ(t.shell.off_main_calls(), 0);
  EXPECT_EQ(on_main([&] { return tray->off_main_calls(); }), 0);
}

// "system" takes the language from the environment. LANGUAGE is unset so that LC_ALL decides. The
// UI is forced to the opposite language first, so the save has to switch it.
TEST_F(SettingsTest, TheSystemLanguageDecidesWhenNoneIsChosen) {
  struct Case {
    const char* system;
    bool chinese;
  };
  for (const Case& c : {Case{"zh_CN.UTF-8", true}, Case{"en_GB.UTF-8", false}}) {
    fakes::ScopedEnv language("LANGUAGE", std::nullopt), all("LC_ALL", c.system);
    lang::set_ui_chinese(!c.chinese);
    ASSERT_EQ(save(document([](db::AppSettings& s) { s.language = "system"; })).kind, Kind::Json);
    EXPECT_EQ(lang::ui_is_chinese(), c.chinese) << c.system;
    EXPECT_EQ(menu(), c.chinese ? kChineseMenu : kEnglishMenu);
  }
}

TEST_F(SettingsTest, SavingDuringADictationShowsTheStopTexts) {
  // While capturing, the tray must keep the stop wording after relabelling in either language.
  t.app.state->meter->capturing = true;
  ASSERT_EQ(save(document([](db::AppSettings& s) { s.language = "en"; })).kind, Kind::Json);
  EXPECT_EQ(on_main([&] { return tray->item("dictate")->text; }), "Stop dictation");
  EXPECT_EQ(tooltip(), "Quillowind — listening");

  ASSERT_EQ(save(document([](db::AppSettings& s) { s.language = "zh"; })).kind, Kind::Json);
  EXPECT_EQ(on_main([&] { return tray->item("dictate")->text; }), "停止语音输入");
  EXPECT_EQ(tooltip(), "澜笺 · 录音中");
}

TEST_F(SettingsTest, TheNewMainShortcutIsRegisteredInPlaceOfTheOld) {
  // Each save registers the new main shortcut and releases the previous one, and the registry maps
  // the new accelerator to the main action.
  ASSERT_EQ(save(document([](db::AppSettings& s) { s.main_shortcut = "Alt+K"; })).kind, Kind::Json);
  EXPECT_TRUE(facility->holds(acc("Alt+K")));

  ASSERT_EQ(save(document([](db::AppSettings& s) { s.main_shortcut = "Control+Shift+J"; })).kind,
            Kind::Json);
  EXPECT_TRUE(facility->holds(acc("Control+Shift+J")));
  EXPECT_FALSE(facility->holds(acc("Alt+K")));
  EXPECT_EQ(t.app.registry->action_of(acc("Control+Shift+J").id()),
            shortcuts::ShortcutAction::Main);
}

// A shortcut already held by another program is not an error: the save answers the document and
// announces only "settings", but the shortcut is not held.
TEST_F(SettingsTest, AShortcutHeldElsewhereIsNoFailure) {
  facility->take_elsewhere(acc("Alt+K"));
  const Json value = document([](db::AppSettings& s) { s.main_shortcut = "Alt+K"; });
  const Reply reply = save(value);
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  EXPECT_EQ(reply.text, util::json::to_text(value));
  EXPECT_FALSE(facility->holds(acc("Alt+K")));
  EXPECT_EQ(changes(), Strings{"\"settings\""});
}

// Forever keeps the old take, while month and off remove it before the reply comes. A removal also
// announces "history" ahead of "settings". The takes are cleared after each case so the next one
// starts with a single old take.
TEST_F(SettingsTest, AShorterHistoryDeletesBeforeTheReply) {
  struct Case {
    db::Retention history;
    bool removed;
  };
  for (const Case& c : {Case{db::Retention::Forever, false}, Case{db::Retention::Month, true},
                        Case{db::Retention::Off, true}}) {
    const std::string name(db::retention_name(c.history));
    SCOPED_TRACE(name);
    add_old_take("old " + name);
    const auto changes_before = changes().size();
    const Reply reply =
        save(document([&](db::AppSettings& s) { s.history_retention = c.history; }));
    ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
    EXPECT_EQ(takes(), c.removed ? Strings() : Strings{"old " + name});
    Strings announced = changes();
    announced.erase(announced.begin(), announced.begin() + changes_before);
    const Strings expected =
        c.removed ? Strings{"\"history\"", "\"settings\""} : Strings{"\"settings\""};
    EXPECT_EQ(announced, expected);
    fakes::exec(db(), "DELETE FROM takes");
  }
}

TEST_F(SettingsTest, AnOverlappingSaveWaitsUntilTheSweepOfTheEarlierOneIsDone) {
  // A save that stored its document between another save's store and that save's sweep would
  // see takes deleted by the policy it had just replaced. The sweep's log line is the moment to
  // look: from inside it, try the settings as any other save would, then send a real one.
  add_old_take("old");
  const Json shorter =
      document([](db::AppSettings& s) { s.history_retention = db::Retention::Off; });
  const Json longer = document([](db::AppSettings& s) {
    s.history_retention = db::Retention::Forever;
    s.language = "zh";
  });
  std::optional<bool> free_during_sweep;
  std::shared_ptr<fakes::RecordingResponder> later;
  fakes::CapturedLog log("quillowind_lib::retention", [&](const fakes::CapturedLog::Record& r) {
    // Acts only once, on the sweep's removal line. later is set after the first time.
    if (later || !r.text.starts_with("retention: removed")) return;
    // try_to_lock never blocks, so probing the lock from inside the sweep cannot deadlock on the
    // lock the earlier save holds. The probe must find it held.
    free_during_sweep =
        std::unique_lock(commands::settings_write_lock(), std::try_to_lock).owns_lock();
    // Dispatched from inside the sweep, the later save has to wait for the earlier save to release
    // the lock.
    later = t.dispatch("save_settings", {{"value", longer}});
  });

  const Reply earlier = save(shorter);
  ASSERT_EQ(earlier.kind, Kind::Json) << earlier.text;
  EXPECT_EQ(earlier.text, util::json::to_text(shorter));
  ASSERT_TRUE(later);
  const auto second = later->wait();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->kind, Kind::Json) << second->text;
  EXPECT_EQ(second->text, util::json::to_text(longer));

  EXPECT_EQ(free_during_sweep, false) << "another save could store while the sweep deleted";
  EXPECT_TRUE(takes().empty());
  // Each stored its whole document; the later one stands, and both were announced.
  EXPECT_EQ(stored(), Strings{util::json::to_text(longer)});
  // The earlier save's sweep announces "history" and then its "settings", and the later save adds
  // its own "settings".
  EXPECT_EQ(changes(), (Strings{"\"history\"", "\"settings\"", "\"settings\""}));
}

TEST_F(SettingsTest, AFailedSweepIsLoggedAndTheSaveGoesOn) {
  add_old_take("kept");
  // The trigger makes every delete of a take fail, so the sweep fails.
  fakes::exec(db(),
              "CREATE TRIGGER keep_takes BEFORE DELETE ON takes "
              "BEGIN SELECT RAISE(ABORT, 'takes are kept'); END");
  // Captures the commands logger, where the failed sweep is reported.
  fakes::CapturedLog log("quillowind_lib::commands");
  const Json value = document([](db::AppSettings& s) {
    s.history_retention = db::Retention::Off;
    s.language = "zh";
  });
  const Reply reply = save(value);
  ASSERT_EQ(reply.kind, Kind::Json) << reply.text;
  EXPECT_EQ(reply.text, util::json::to_text(value));
  EXPECT_EQ(stored(), Strings{util::json::to_text(value)});
  EXPECT_EQ(takes(), Strings{"kept"});
  EXPECT_EQ(menu(), kChineseMenu);
  // The save still stores the document and applies the language. Only "settings" is announced,
  // because nothing was removed.
  EXPECT_EQ(changes(), Strings{"\"settings\""});

  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_THAT(records[0].text, StartsWith("retention: database error: "));
  EXPECT_THAT(records[0].text, HasSubstr("takes are kept"));
}

TEST_F(SettingsTest, AFailedStoreStopsEverything) {
  ASSERT_EQ(save(document([](db::AppSettings& s) { s.language = "en"; })).kind, Kind::Json);
  const Strings before = stored();
  // Added after the first save, so only the failing save could sweep it.
  add_old_take("kept");
  // The row already exists, so the next save is an UPDATE, and the trigger makes it fail.
  fakes::exec(db(),
              "CREATE TRIGGER frozen BEFORE UPDATE ON settings "
              "BEGIN SELECT RAISE(ABORT, 'settings are frozen'); END");
  const auto changes_before = changes().size();
  const Reply reply = save(document([](db::AppSettings& s) {
    s.language = "zh";
    s.history_retention = db::Retention::Off;
    s.main_shortcut = "Alt+K";
  }));
  // The failure is in English, because the language step comes after the store.
  EXPECT_EQ(reply.kind, Kind::Failure);
  EXPECT_THAT(reply.text, StartsWith("database error: "));
  EXPECT_THAT(reply.text, HasSubstr("settings are frozen"));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(takes(), Strings{"kept"});
  EXPECT_FALSE(lang::ui_is_chinese());
  EXPECT_EQ(menu(), kEnglishMenu);
  // No shortcut, language, tray change or announcement follows a failed store.
  EXPECT_FALSE(facility->holds(acc("Alt+K")));
  EXPECT_EQ(changes().size(), changes_before);
}

// The stored value turns unreadable as soon as it is written, so the shortcut step's reload of
// the settings fails while everything before it has already happened.
TEST_F(SettingsTest, AFailedShortcutStepIsTheReplyAfterTheRestWasApplied) {
  add_old_take("old");
  // Triggers for both the first write and later writes turn the stored value into a BLOB, so any
  // later strict read of the settings fails.
  for (const char* when : {"INSERT", "UPDATE"}) {
    fakes::exec(db(), std::string("CREATE TRIGGER spoil_") + when + " AFTER " + when +
                          " ON settings BEGIN UPDATE settings SET value = CAST(value AS BLOB) "
                          "WHERE key = NEW.key; END");
  }
  const Json value = document([](db::AppSettings& s) {
    s.language = "zh";
    s.history_retention = db::Retention::Off;
    s.main_shortcut = "Alt+K";
  });
  const Reply reply = save(value);
  EXPECT_EQ(reply.kind, Kind::Failure);
  // In the new language: the failure text is made after the language step.
  EXPECT_THAT(reply.text, StartsWith("数据库出错："));
  // The store, the sweep, the language, the menu and the title all took effect before the shortcut
  // step failed, and the shortcut was never registered.
  EXPECT_EQ(stored(), Strings{util::json::to_text(value)});
  EXPECT_TRUE(takes().empty());
  EXPECT_EQ(menu(), kChineseMenu);
  EXPECT_EQ(title(), "澜笺");
  EXPECT_FALSE(facility->holds(acc("Alt+K")));
  // The sweep's own announcement stands; the settings one never comes.
  EXPECT_EQ(changes(), Strings{"\"history\""});
}

}  // namespace
