/*
 * Drives the tray module against a FakeTray that records its calls, menu entries, icon and
 * tooltip. TrayTest gives a TestApp the fake and a shared TrayHandles and creates main and overlay
 * windows. build() then does what setup does: it builds the tray, stores its items under the
 * handles' mutex and routes status events to on_status. Tests emit a status and drain the main
 * thread before checking, so the tray update has landed. off_main_calls confirms the fake was only
 * touched on the main thread. TrayDictationTest runs a whole dictation from the menu, using a
 * scripted microphone and replaced transcribe and deliver functions.
 */
#include "tray/tray.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/gate.hpp"
#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_capture.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/test_app.hpp"
#include "lang/lang.hpp"
#include "rt/main_thread.hpp"
#include "state/state.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeTray;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using state::Stage;
using Strings = std::vector<std::string>;

using fakes::eventually;

// The UI-language flag is process-wide: each test sets it and puts the old value back.
class LanguageGuard {
 public:
  // The old value is read before the flag is changed, so the destructor can restore exactly what
  // the process had.
  explicit LanguageGuard(bool chinese) : saved_(lang::ui_is_chinese()) {
    lang::set_ui_chinese(chinese);
  }
  ~LanguageGuard() { lang::set_ui_chinese(saved_); }

 private:
  bool saved_;
};

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    // Ties the fake to this app's main thread; each test later expects off_main_calls to be zero.
    tray->require_main(t.main);
    // Both links are needed: the desktop holds the platform tray, and the app holds the handles
    // that build() fills.
    t.app.desktop.tray = tray;
    t.app.tray = handles;
    // Windows are created on the main thread, and both must succeed. The shell's calls are then
    // cleared, so tests see only their own show, focus and hide calls.
    auto windows = rt::run_on_main(t.main, [&] {
      return t.shell.create_window({.label = "main"}) &&
             t.shell.create_window({.label = "overlay"});
    });
    EXPECT_TRUE(windows.value_or(false));
    t.shell.calls.clear();
  }

  // What setup does: build the tray, keep its items, and follow the status.
  void build() {
    auto items = tray::build_tray(t.app);
    ASSERT_TRUE(items) << items.error().display();
    {
      // Items are written under the handles' mutex, the same lock tests take when they read items
      // or update.
      std::lock_guard lock(handles->mutex);
      handles->items = std::move(*items);
    }
    // Subscribed after the tray exists, so every later status event updates the built tray through
    // on_status.
    t.events.listen("quillowind://status",
                    [this](const nlohmann::ordered_json& s) { tray::on_status(t.app, s); });
    // Build calls are dropped so each test counts only the calls its own steps cause.
    tray->calls.clear();
  }

  // Reads the fake tray (or anything else the main thread writes) on the main thread.
  template <class F>
  auto on_main(F fn) {
    return rt::run_on_main(t.main, std::move(fn)).value();
  }
  void choose(const std::string& id) {
    EXPECT_TRUE(on_main([&] { return tray->choose(id); })) << id;
  }
  // Emits a status with only stage and message set, then drains the main thread, so the tray
  // listener has already run when this returns.
  void status(Stage stage, std::optional<std::string> message = std::nullopt) {
    t.events.emit("quillowind://status", state::to_json({stage, std::move(message)}));
    ASSERT_TRUE(t.main.drain());
  }
  bool main_visible() {
    return on_main([&] { return t.shell.is_visible("main"); });
  }

  // Declared first, so it is constructed before the app and destroyed after it; every test starts
  // in English.
  LanguageGuard english{false};
  fakes::TestApp t;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<tray::TrayHandles> handles = std::make_shared<tray::TrayHandles>();
};

// Width, height, bit depth and colour type from a PNG's header chunk.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
};
// A PNG begins with an 8-byte signature, then a 4-byte chunk length, then the type IHDR at offset
// 12, whose 13 data bytes start at 16. Width sits at 16, height at 20, bit depth at 24 and colour
// type at 25. The minimum of 33 bytes is 8+4+4+13+4, the last four being the chunk's CRC.
std::optional<PngHeader> png_header(std::string_view png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR")
    return std::nullopt;
  // Big-endian read of four bytes: for example 00 00 00 40 gives 64.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return PngHeader{u32(16), u32(20), static_cast<unsigned char>(png[24]),
                   static_cast<unsigned char>(png[25])};
}

TEST(TrayImages, AreTwoDifferent64PixelRgbaPngs) {
  for (auto image : {tray::idle_image(), tray::recording_image()}) {
    auto header = png_header(image);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 64u);
    EXPECT_EQ(header->height, 64u);
    EXPECT_EQ(header->depth, 8);
    EXPECT_EQ(header->colour, 6);  // RGBA
  }
  EXPECT_NE(tray::idle_image(), tray::recording_image());
}

// Each case builds its own TestApp after setting the language, so the menu and tooltip are made in
// that language from the start.
TEST(TrayBuild, PutsUpTheIconWithItsMenuInTheUiLanguage) {
  struct Case {
    bool chinese;
    const char* tooltip;
    Strings menu;
  };
  const Case cases[] = {
      {false,
       "Quillowind — ready",
       {"Open Quillowind", "Settings", "Start dictation", "---", "Quit Quillowind"}},
      {true, "澜笺 · 就绪", {"打开澜笺", "设置", "开始语音输入", "---", "退出澜笺"}},
  };
  for (const auto& c : cases) {
    LanguageGuard language(c.chinese);
    fakes::TestApp t;
    auto fake = std::make_shared<FakeTray>();
    fake->require_main(t.main);
    t.app.desktop.tray = fake;
    // No icon exists before building; after building, tray_icon returns the fake itself.
    EXPECT_EQ(rt::run_on_main(t.main, [&] { return tray::tray_icon(t.app); }).value(), nullptr);

    auto items = tray::build_tray(t.app);
    ASSERT_TRUE(items) << items.error().display();
    EXPECT_EQ(items->menu, fake);
    // A freshly built tray carries no update item.
    EXPECT_FALSE(items->update);

    EXPECT_EQ(fake->calls, Strings{"build quillowind-tray"});
    EXPECT_EQ(fake->icon, tray::idle_image());
    EXPECT_EQ(fake->tooltip, c.tooltip);
    EXPECT_EQ(fake->texts(), c.menu);
    // Fields in order: separator flag, id, text, enabled, accelerator. Only settings has a
    // shortcut.
    const std::vector<FakeTray::Entry> ids = {
        {false, "open", c.menu[0], true, std::nullopt},
        {false, "settings", c.menu[1], true, "CmdOrCtrl+,"},
        {false, "dictate", c.menu[2], true, std::nullopt},
        {.separator = true},
        {false, "quit", c.menu[4], true, std::nullopt},
    };
    EXPECT_EQ(fake->menu, ids);
    // Where the icon has no left click, a middle click opens the main window.
    EXPECT_EQ(fake->middle_click_item, "open");
    EXPECT_EQ(rt::run_on_main(t.main, [&] { return tray::tray_icon(t.app); }).value(), fake.get());
    EXPECT_EQ(fake->off_main_calls(), 0);
  }
}

// After a failed build, neither the icon setter nor on_status calls the tray again, so the only
// recorded call is the failed build.
TEST_F(TrayTest, AFailedBuildIsAnErrorAndLeavesNoIcon) {
  tray->fail("build");
  auto items = tray::build_tray(t.app);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().display(), "the tray refused build");

  tray::set_recording_icon(t.app, true);
  tray::on_status(t.app, state::to_json({Stage::Recording}));
  EXPECT_EQ(tray->calls, Strings{"build quillowind-tray"});

  // With no platform tray at all, building also fails.
  t.app.desktop.tray.reset();
  EXPECT_FALSE(tray::build_tray(t.app));
}

// Before build() stores items, every entry point here is a no-op: the tray gets no calls and the
// handles stay empty.
TEST_F(TrayTest, NothingHappensBeforeTheTrayIsBuilt) {
  t.add_state();
  tray::set_recording_icon(t.app, true);
  tray::retext(t.app);
  tray::add_update_item(t.app, "0.3.0");
  tray::on_status(t.app, state::to_json({Stage::Recording}));
  ASSERT_TRUE(t.main.drain());
  EXPECT_TRUE(tray->calls.empty());
  EXPECT_FALSE(handles->items);
}

// The recording image goes with Recording only; every other stage shows the idle image. The
// message given to each status never appears in the tooltip.
TEST_F(TrayTest, TheStatusSetsTheImageAndTheTooltipOfItsStage) {
  build();
  struct Case {
    Stage stage;
    bool chinese;
    const char* tooltip;
  };
  const Case cases[] = {
      {Stage::Recording, false, "Quillowind — listening"},
      {Stage::Transcribing, false, "Quillowind — transcribing"},
      {Stage::Done, false, "Quillowind — done"},
      {Stage::Error, false, "Quillowind — something went wrong"},
      {Stage::Idle, false, "Quillowind — ready"},
      {Stage::Recording, true, "澜笺 · 录音中"},
      {Stage::Transcribing, true, "澜笺 · 识别中"},
      {Stage::Done, true, "澜笺 · 完成"},
      {Stage::Error, true, "澜笺 · 出错了"},
      {Stage::Idle, true, "澜笺 · 就绪"},
  };
  for (const auto& c : cases) {
    LanguageGuard language(c.chinese);
    status(c.stage, "some text");
    const char* name = state::stage_name(c.stage).data();
    EXPECT_EQ(tray->tooltip, c.tooltip) << name;
    EXPECT_EQ(tray->icon,
              c.stage == Stage::Recording ? tray::recording_image() : tray::idle_image())
        << name;
  }
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// Recording is set first so that any reset caused by the bad payloads would show; none of the five
// payloads parse, and none cause a tray call.
TEST_F(TrayTest, AStatusThatDoesNotParseChangesNothing) {
  build();
  status(Stage::Recording);
  tray->calls.clear();
  for (const char* text : {R"("recording")", R"({"stage":"paused","message":null,"code":null})",
                           R"({"message":"hi"})", "null", "[]"}) {
    t.events.emit("quillowind://status", nlohmann::ordered_json::parse(text));
  }
  ASSERT_TRUE(t.main.drain());
  EXPECT_TRUE(tray->calls.empty());
  EXPECT_EQ(tray->tooltip, "Quillowind — listening");
  EXPECT_EQ(tray->icon, tray::recording_image());
}

// The item's text comes from the meter's capturing flag. So while Transcribing with capture
// stopped it offers Start, even though the tooltip still shows the run's stage.
TEST_F(TrayTest, TheDictateItemFollowsTheMicrophoneNotTheStage) {
  auto& st = t.add_state();
  build();
  st.meter->capturing = true;
  status(Stage::Recording);
  EXPECT_EQ(tray->item("dictate")->text, "Stop dictation");

  // Capture has stopped while the provider is still working.
  st.meter->capturing = false;
  status(Stage::Transcribing);
  EXPECT_EQ(tray->item("dictate")->text, "Start dictation");
  EXPECT_EQ(tray->tooltip, "Quillowind — transcribing");

  LanguageGuard chinese(true);
  st.meter->capturing = true;
  status(Stage::Recording);
  EXPECT_EQ(tray->item("dictate")->text, "停止语音输入");
}

// The icon can be switched directly, outside any status.
TEST_F(TrayTest, TheRecordingImageCanBeSetAheadOfTheStatus) {
  build();
  tray::set_recording_icon(t.app, true);
  EXPECT_EQ(tray->icon, tray::recording_image());
  tray::set_recording_icon(t.app, false);
  EXPECT_EQ(tray->icon, tray::idle_image());

  // A tray that refuses the image is left as it was, without an error for the caller.
  tray->fail("icon");
  tray::set_recording_icon(t.app, true);
  EXPECT_EQ(tray->icon, tray::idle_image());
  // All three attempts reached the tray, the failed one included; the failure just left the
  // earlier image in place.
  EXPECT_EQ(tray->calls, (Strings{"icon", "icon", "icon"}));
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// Each case hides main and clears the shell's calls first. Only a left-button release shows the
// window, using show, unminimize and focus in that order; every other event leaves the shell
// untouched.
TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheMainWindow) {
  build();
  using Kind = TrayIconEvent::Kind;
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left up", {Kind::Click, MouseButton::Left, ButtonState::Up}, true},
      {"left down", {Kind::Click, MouseButton::Left, ButtonState::Down}, false},
      {"right up", {Kind::Click, MouseButton::Right, ButtonState::Up}, false},
      {"right down", {Kind::Click, MouseButton::Right, ButtonState::Down}, false},
      {"middle up", {Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {"double click", {Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {"enter", {Kind::Enter}, false},
      {"move", {Kind::Move}, false},
      {"leave", {Kind::Leave}, false},
  };
  for (const auto& c : cases) {
    on_main([&] { (void)t.shell.hide("main"); });
    t.shell.calls.clear();
    EXPECT_TRUE(on_main([&] { return tray->click(c.event); }));
    EXPECT_EQ(main_visible(), c.shows) << c.name;
    if (c.shows)
      EXPECT_EQ(t.shell.calls, (Strings{"show main", "unminimize main", "focus main"})) << c.name;
    else
      EXPECT_TRUE(t.shell.calls.empty()) << c.name;
  }
  // Clicks send nothing to pages.
  ASSERT_TRUE(t.main.drain());
  EXPECT_TRUE(t.shell.page_events.empty());
}

TEST_F(TrayTest, OpenShowsTheHiddenMainWindow) {
  build();
  choose("open");
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(t.shell.calls, (Strings{"show main", "unminimize main", "focus main"}));
}

// Settings shows and focuses the main window, then sends a navigate event to it carrying the JSON
// string "settings". The drain lets that event reach the page before the check.
TEST_F(TrayTest, SettingsShowsTheHiddenMainWindowOnTheSettingsPage) {
  build();
  ASSERT_FALSE(main_visible());
  choose("settings");
  ASSERT_TRUE(t.main.drain());
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(on_main([&] { return t.shell.window("main")->focused; }));
  const std::vector<fakes::PageEventRecord> expected = {
      {"main", "quillowind://navigate", R"("settings")"}};
  EXPECT_EQ(t.shell.page_events, expected);
}

TEST_F(TrayTest, QuitEndsTheApplicationWithCodeZero) {
  build();
  choose("quit");
  EXPECT_EQ(t.shell.quit_code, 0);
}

// The update item calls restart_to_update only once it is set; before that, choosing it does
// nothing.
TEST_F(TrayTest, UpdateRunsTheRestartAndOtherIdsDoNothing) {
  build();
  // Before the update service has said how to restart, the item does nothing.
  on_main([&] { tray::on_menu_event(t.app, "update"); });
  int restarts = 0;
  {
    std::lock_guard lock(handles->mutex);
    handles->restart_to_update = [&restarts](lib::App&) { ++restarts; };
  }
  on_main([&] { tray::on_menu_event(t.app, "update"); });
  EXPECT_EQ(restarts, 1);

  // Ids that match no item, including a capitalised one, leave the restart count, the shell, pages
  // and the quit code alone.
  for (const char* id : {"", "Open", "restart", "separator"})
    on_main([&] { tray::on_menu_event(t.app, id); });
  ASSERT_TRUE(t.main.drain());
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(t.shell.calls.empty());
  EXPECT_TRUE(t.shell.page_events.empty());
  EXPECT_FALSE(t.shell.quit_code);
}

// The second offer, though its version differs, changes nothing: one item at index 0 with a
// separator at index 1, and the stored version stays 0.3.0.
TEST_F(TrayTest, TheUpdateItemGoesOnTopAboveASeparatorOnce) {
  build();
  tray::add_update_item(t.app, "0.3.0");
  tray::add_update_item(t.app, "0.3.1");
  EXPECT_EQ(tray->texts(), (Strings{"Restart to update to 0.3.0", "---", "Open Quillowind",
                                    "Settings", "Start dictation", "---", "Quit Quillowind"}));
  EXPECT_EQ(tray->menu.front().id, "update");
  EXPECT_TRUE(tray->menu.front().enabled);
  EXPECT_FALSE(tray->menu.front().accelerator);
  EXPECT_EQ(tray->calls, (Strings{"insert 0 update", "insert 1 separator"}));
  {
    std::lock_guard lock(handles->mutex);
    EXPECT_EQ(handles->items->update, "0.3.0");
  }
  EXPECT_EQ(tray->off_main_calls(), 0);
}

TEST_F(TrayTest, TheUpdateItemSpeaksTheUiLanguage) {
  LanguageGuard chinese(true);
  build();
  tray::add_update_item(t.app, "1.0.0");
  EXPECT_EQ(tray->texts().front(), "重启以更新到 1.0.0");
}

// A refused insert is logged once as a warning and leaves update empty. Because nothing was kept,
// the next offer inserts the item and logs nothing new.
TEST_F(TrayTest, AFailedUpdateItemIsLoggedNotKeptAndCanBeAddedLater) {
  build();
  fakes::CapturedLog log("quillowind_lib::tray");
  tray->fail("insert");
  tray::add_update_item(t.app, "0.3.0");
  tray->heal();
  {
    std::lock_guard lock(handles->mutex);
    EXPECT_FALSE(handles->items->update);
  }
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].text, "could not add the update item to the tray: " +
                                 AppError::runtime("the tray refused insert").display());

  // Not kept, so the update task's next pass adds it.
  tray::add_update_item(t.app, "0.3.0");
  EXPECT_EQ(tray->texts().at(0), "Restart to update to 0.3.0");
  EXPECT_EQ(tray->texts().at(1), "---");
  EXPECT_EQ(log.records().size(), 1u);
  std::lock_guard lock(handles->mutex);
  EXPECT_EQ(handles->items->update, "0.3.0");
}

// Here the item went in but its separator was refused, so the version is not stored, though the
// item stays in the menu.
TEST_F(TrayTest, AnUpdateItemWithoutItsSeparatorIsNotKept) {
  build();
  fakes::CapturedLog log("quillowind_lib::tray");
  tray->fail("insert separator");
  tray::add_update_item(t.app, "0.3.0");
  EXPECT_EQ(tray->calls, (Strings{"insert 0 update", "insert 1 separator"}));
  ASSERT_EQ(log.messages(), Strings{"could not add the update item to the tray: " +
                                    AppError::runtime("the tray refused a separator").display()});
  {
    std::lock_guard lock(handles->mutex);
    EXPECT_FALSE(handles->items->update);
  }
  // The item in the menu follows the language meanwhile.
  {
    LanguageGuard chinese(true);
    tray::retext(t.app);
    EXPECT_EQ(tray->texts().front(), "重启以更新到 0.3.0");
  }
  tray::retext(t.app);
  tray->calls.clear();

  // The next offer (every update pass makes one while a version is pending) adds what is
  // missing: the separator alone, under the one item already there.
  tray->heal();
  tray::add_update_item(t.app, "0.3.0");
  EXPECT_EQ(tray->texts(), (Strings{"Restart to update to 0.3.0", "---", "Open Quillowind",
                                    "Settings", "Start dictation", "---", "Quit Quillowind"}));
  EXPECT_EQ(tray->calls, Strings{"insert 1 separator"});
  std::lock_guard lock(handles->mutex);
  EXPECT_EQ(handles->items->update, "0.3.0");
}

// Retexting rebuilds every text, update item included. The tooltip it sets follows the meter's
// capturing flag, not the stored stage: Done becomes ready, and capturing becomes listening.
TEST_F(TrayTest, ALanguageChangeRetextsEverythingEvenWhenDone) {
  auto& st = t.add_state();
  build();
  tray::add_update_item(t.app, "0.3.0");
  status(Stage::Done, "hello");
  ASSERT_EQ(tray->tooltip, "Quillowind — done");

  {
    LanguageGuard chinese(true);
    tray::retext(t.app);
    EXPECT_EQ(tray->texts(), (Strings{"重启以更新到 0.3.0", "---", "打开澜笺", "设置",
                                      "开始语音输入", "---", "退出澜笺"}));
    // The "done" of a finished run is not carried into the new language.
    EXPECT_EQ(tray->tooltip, "澜笺 · 就绪");

    st.meter->capturing = true;
    tray::retext(t.app);
    EXPECT_EQ(tray->item("dictate")->text, "停止语音输入");
    EXPECT_EQ(tray->tooltip, "澜笺 · 录音中");
  }

  st.meter->capturing = false;
  tray::retext(t.app);
  EXPECT_EQ(tray->texts(), (Strings{"Restart to update to 0.3.0", "---", "Open Quillowind",
                                    "Settings", "Start dictation", "---", "Quit Quillowind"}));
  EXPECT_EQ(tray->tooltip, "Quillowind — ready");
  // The settings shortcut survives retexting.
  EXPECT_EQ(tray->item("settings")->accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// While a quit keeps the dictation under way, the tooltip says so whatever the run's stage, in
// the UI language, from the moment of the quit until the program ends.
TEST_F(TrayTest, WhileAQuitKeepsTheDictationTheTooltipSaysSo) {
  // Holding the dictation claim makes quit answer Keep. show_quitting then fixes the tooltip, and
  // no later status or retext replaces it.
  auto& st = t.add_state();
  build();
  auto run = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(run);
  ASSERT_EQ(t.app.gate->quit(std::chrono::steady_clock::now()), pipeline::Quit::Keep);
  struct Case {
    bool chinese;
    const char* text;
  };
  for (const auto& c : {Case{false, "Quillowind — saving your dictation before quitting"},
                        Case{true, "澜笺 · 正在保存语音输入，随后退出"}}) {
    SCOPED_TRACE(c.text);
    LanguageGuard language(c.chinese);
    tray->tooltip.clear();
    on_main([&] { tray::show_quitting(t.app); });
    EXPECT_EQ(tray->tooltip, c.text);
    st.meter->capturing = true;
    status(Stage::Recording);
    EXPECT_EQ(tray->tooltip, c.text);
    st.meter->capturing = false;
    for (Stage stage : {Stage::Transcribing, Stage::Done, Stage::Error, Stage::Idle}) {
      status(stage);
      EXPECT_EQ(tray->tooltip, c.text) << state::stage_name(stage);
    }
    tray::retext(t.app);
    EXPECT_EQ(tray->tooltip, c.text);
  }
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// Nor does the menu offer a new dictation meanwhile, which the quit would refuse: the item is
// greyed out from the moment of the quit, and neither a status nor a change of language brings
// it back.
TEST_F(TrayTest, WhileAQuitKeepsTheDictationTheDictateItemIsNotOffered) {
  // The item is disabled by show_quitting. Statuses and retext change its text with the language
  // but never enable it again.
  auto& st = t.add_state();
  build();
  ASSERT_TRUE(tray->item("dictate"));
  EXPECT_TRUE(tray->item("dictate")->enabled);
  auto run = t.app.gate->claim(pipeline::Owner::Dictation);
  ASSERT_TRUE(run);
  ASSERT_EQ(t.app.gate->quit(std::chrono::steady_clock::now()), pipeline::Quit::Keep);
  st.meter->capturing = true;
  on_main([&] { tray::show_quitting(t.app); });
  EXPECT_FALSE(tray->item("dictate")->enabled);
  st.meter->capturing = false;
  for (Stage stage : {Stage::Transcribing, Stage::Done, Stage::Idle}) {
    status(stage);
    EXPECT_FALSE(tray->item("dictate")->enabled) << state::stage_name(stage);
  }
  {
    LanguageGuard language(true);
    tray::retext(t.app);
  }
  EXPECT_FALSE(tray->item("dictate")->enabled);
  EXPECT_EQ(tray->item("dictate")->text, "开始语音输入");
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// With every text call refused, retext still tries open, settings, dictate and quit in order, then
// sets the tooltip. No update item exists here, so there are four items.
TEST_F(TrayTest, RetextingGoesOnPastAnItemThatFails) {
  t.add_state();
  build();
  tray->fail("text");
  LanguageGuard chinese(true);
  tray::retext(t.app);
  // Every item was tried, and the tooltip still followed.
  EXPECT_EQ(tray->calls,
            (Strings{"text open 打开澜笺", "text settings 设置", "text dictate 开始语音输入",
                     "text quit 退出澜笺", "tooltip 澜笺 · 就绪"}));
  EXPECT_EQ(tray->tooltip, "澜笺 · 就绪");
}

// A dictation from the tray's menu, on a fake microphone and a stand-in provider.
class TrayDictationTest : public TrayTest {
 protected:
  // The script feeds one chunk at 0ms: 19200 float samples of 0.25, with every seventh one (2743
  // in all) set to -0.5. The done stage is held for 24 hours, the transcriber returns a fixed
  // transcript, and delivered text is recorded. A provider is saved as the default with the
  // overlay and retention off. The tray is built last, once settings are in place.
  void SetUp() override {
    auto script = fakes::one_microphone();
    std::vector<float> samples(1200 * 16, 0.25f);
    for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = -0.5f;
    script.steps = {{0ms, fakes::bytes_of(samples)}};
    auto capture = std::make_unique<fakes::FakeCapture>(std::move(script));
    mic = capture->record();
    t.add_state(std::move(capture));
    t.app.pipeline.timings.done_reset = 24h;  // the "done" stage stays for the checks
    t.app.pipeline.transcribe = [](const http::Client&, const ai::TranscribeRequest&) {
      return Result<ai::Transcript>(ai::Transcript{"hello there", "Hello there."});
    };
    // Delivered text is guarded by the mutex because pasted() reads it from the test thread.
    t.app.pipeline.deliver = [this](lib::App&, const std::string& text) -> Result<void> {
      std::lock_guard lock(mutex);
      delivered.push_back(text);
      return {};
    };
    auto provider = db::providers::insert(
        t.app.state->db, {"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base", nullptr});
    ASSERT_TRUE(provider);
    auto settings = db::settings::load(t.app.state->db).value();
    settings.default_transcription_provider_id = provider->id;
    settings.show_overlay = false;
    settings.recording_retention = db::Retention::Off;
    ASSERT_TRUE(db::settings::save(t.app.state->db, settings));
    build();
  }

  std::string dictate_text() {
    return on_main([&] { return tray->item("dictate")->text; });
  }
  Strings pasted() {
    std::lock_guard lock(mutex);
    return delivered;
  }

  std::shared_ptr<fakes::FakeCapture::Record> mic;
  std::mutex mutex;  // guards delivered
  Strings delivered;
};

// The first choice starts capture. The wait on steps_done makes sure the audio was consumed before
// the second choice stops it. Then the run reaches Done and delivers the transcript's second
// field, the punctuated text.
TEST_F(TrayDictationTest, ChoosingDictateTwiceStartsThenStopsADictation) {
  choose("dictate");
  ASSERT_TRUE(eventually([&] { return dictate_text() == "Stop dictation"; }));
  EXPECT_EQ(on_main([&] { return tray->tooltip; }), "Quillowind — listening");
  EXPECT_EQ(on_main([&] { return tray->icon; }), tray::recording_image());
  ASSERT_TRUE(mic->wait([](const fakes::FakeCapture::Seen& s) { return s.steps_done > 0; }));

  choose("dictate");
  ASSERT_TRUE(eventually([&] { return t.app.state->current_status().stage == Stage::Done; }));
  ASSERT_TRUE(t.main.drain());
  EXPECT_EQ(pasted(), Strings{"Hello there."});
  EXPECT_EQ(tray->item("dictate")->text, "Start dictation");
  EXPECT_EQ(tray->tooltip, "Quillowind — done");
  EXPECT_EQ(tray->icon, tray::idle_image());
  EXPECT_EQ(tray->off_main_calls(), 0);
}

// An active Check claim holds the gate, so the toggle fails. It logs one error with that text, and
// the item keeps offering Start.
TEST_F(TrayDictationTest, AFailedToggleIsLogged) {
  fakes::CapturedLog log("quillowind_lib::tray");
  // Someone else holds the microphone (a microphone check, say).
  auto check = t.app.gate->claim(pipeline::Owner::Check);
  ASSERT_TRUE(check);
  choose("dictate");
  ASSERT_TRUE(eventually([&] { return !log.records().empty(); }));
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::err);
  EXPECT_EQ(records[0].text, "tray dictation: A dictation run is already in progress.");
  EXPECT_EQ(dictate_text(), "Start dictation");
}

}  // namespace
