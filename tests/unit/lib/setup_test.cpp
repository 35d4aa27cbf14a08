/*
 * Tests the application's start-up and window handling against fakes. fakes::TestApp's shell
 * records window calls and page events, and each step runs through rt::run_on_main so it happens
 * on the main thread as in the real program. WindowEventsTest feeds window events to
 * lib::on_window_event and checks which ones hide a window or repeat a notice to the main page.
 * SetupTest points XDG_DATA_HOME at a temporary home, runs lib::setup through setup_here, then
 * inspects the windows, folder modes, log lines and notices it left. Page events are read only
 * after the main loop is drained. Several tests prepare links, empty databases or locked folders
 * first, to check that recordings are kept rather than swept.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/presets.hpp"
#include "db/db.hpp"
#include "db/takes.hpp"
#include "fakes/captured_log.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/scratch.hpp"
#include "fakes/test_app.hpp"
#include "lang/lang.hpp"
#include "lib/lib.hpp"
#include "platform/dirs.hpp"
#include "platform/page_revival.hpp"
#include "rt/main_thread.hpp"
#include "shortcuts/registry.hpp"
#include "tray/tray.hpp"
#include "util/fd.hpp"
#include "windows/windows.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Named like the recordings the application writes, so start-up treats the file as its own: it is
// swept when no take names it, and set aside when the database is new. Files such as
// "left-behind.wav" and "notes.txt" are not named that way, so they stay.
constexpr char kRecording[] = "3f2c1a9e-8d4b-4c6e-9f1a-2b3c4d5e6f70.wav";

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a folder compares directly with 0700. stat follows links, so a linked folder reports
// its target's mode. A path that cannot be stat-ed gives 0, which matches no expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Starts each test with both windows created and visible, so events can be checked against a known
// set of windows.
class WindowEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If any window fails, the lambda returns false at once. run_on_main's result is empty if the
    // call never ran. value_or(false) fails the assertion in both cases.
    auto made = rt::run_on_main(t.main, [&] {
      for (const char* label : {"main", "overlay"}) {
        if (!t.shell.create_window({.label = label, .visible = true})) return false;
      }
      return true;
    });
    ASSERT_TRUE(made.value_or(false));
    // Creation logged "create main" and "create overlay"; clearing the record keeps those out of
    // each test's expected call list.
    t.shell.calls.clear();
  }

  // Hands a window event to the handler on the main thread, as the shell does.
  bool deliver(const char* label, platform::WindowEvent event) {
    // True means the handler took the event over, and false leaves it to the shell. An empty
    // result, meaning the call never ran, also reads as false.
    return rt::run_on_main(t.main, [&] { return lib::on_window_event(t.app, label, event); })
        .value_or(false);
  }

  fakes::TestApp t;
};

// Closing the main window hides it instead of ending the process: exactly one "hide main" call is
// made, and no quit code is set.
TEST_F(WindowEventsTest, ClosingMainOnlyHidesIt) {
  EXPECT_TRUE(deliver("main", platform::WindowEvent::CloseRequested));
  EXPECT_EQ(t.shell.calls, (Calls{"hide main"}));
  EXPECT_FALSE(t.shell.window("main")->visible);
  EXPECT_FALSE(t.shell.quit_code.has_value());
}

// Only CloseRequested on "main" is handled. A close of the overlay, any other event, and an
// unknown label all return false and change no window.
TEST_F(WindowEventsTest, OtherEventsAreLeftToTheShell) {
  EXPECT_FALSE(deliver("overlay", platform::WindowEvent::CloseRequested));
  EXPECT_FALSE(deliver("main", platform::WindowEvent::Other));
  EXPECT_FALSE(deliver("elsewhere", platform::WindowEvent::CloseRequested));
  EXPECT_TRUE(t.shell.calls.empty());
  EXPECT_TRUE(t.shell.window("main")->visible);
  EXPECT_TRUE(t.shell.window("overlay")->visible);
}

// The title is read from the UI language flag at each call, not fixed when the window is made: the
// sequence true, false, true yields the two titles in turn. The overlay is never given a title.
TEST_F(WindowEventsTest, MainTitleFollowsTheLanguageFlag) {
  fakes::ScopedUiLanguage restore;
  for (auto [chinese, title] : {std::pair{true, "澜笺"}, {false, "Quillowind"}, {true, "澜笺"}}) {
    lang::set_ui_chinese(chinese);
    ASSERT_TRUE(rt::run_on_main(t.main, [&] { windows::set_main_title(t.app); }).has_value());
    EXPECT_EQ(t.shell.window("main")->title, title) << chinese;
  }
  EXPECT_EQ(t.shell.window("overlay")->title, "");
}

// Declared ahead of its definition because the overlay test below already uses it.
std::vector<std::string> notices_of(fakes::TestApp& t);

// Page events are emitted through the main loop, so the loop is drained first; the EXPECT fails
// the test if draining does not finish. Only events with the given name are kept, in the order
// they were emitted.
std::vector<fakes::PageEventRecord> events_named(fakes::TestApp& t, const std::string& name) {
  EXPECT_TRUE(t.main.drain());
  std::vector<fakes::PageEventRecord> out;
  for (const auto& e : t.shell.page_events)
    if (e.name == name) out.push_back(e);
  return out;
}

// A page that reloads (its process died, or it was reloaded) starts without the notice of a
// shortcut that did not take: the back end said it once, to the page before. Each page that
// says it is ready in the main window hears it again; the overlay shows no such notice.
TEST_F(WindowEventsTest, AReadyMainPageHearsAgainOfTheShortcutThatDidNotTake) {
  // A fresh registry has no refused shortcut, so the first ready page gets no repeat.
  t.app.registry = std::make_shared<shortcuts::Registry>();
  const auto refused = [&] { return events_named(t, "quillowind://shortcut-refused"); };
  EXPECT_FALSE(deliver("main", platform::WindowEvent::PageReady));
  EXPECT_TRUE(refused().empty()) << "nothing was refused";

  // Once a binding is marked refused, each PageReady in "main" emits it again, with the
  // accelerator as a JSON string. A ready overlay adds nothing, so after reload n there are
  // exactly n such events.
  t.app.registry->set_refused("Control+Alt+Space");
  for (int reload = 1; reload <= 2; ++reload) {
    EXPECT_FALSE(deliver("main", platform::WindowEvent::PageReady));
    EXPECT_FALSE(deliver("overlay", platform::WindowEvent::PageReady));
    EXPECT_EQ(refused().size(), static_cast<std::size_t>(reload));
    EXPECT_EQ(refused().back(), (fakes::PageEventRecord{"main", "quillowind://shortcut-refused",
                                                        R"("Control+Alt+Space")"}));
  }
  // A shortcut put in place since: nothing to repeat.
  t.app.registry->set_refused(std::nullopt);
  // With the refusal cleared, the count stays at the two events from the loop.
  EXPECT_FALSE(deliver("main", platform::WindowEvent::PageReady));
  EXPECT_EQ(refused().size(), 2u);
}

// The overlay has no room to say that its page stays down, and is no longer shown: the main
// window's page says it instead, in the UI language. The main window's own page that stays down
// is said in its window by the shell.
TEST_F(WindowEventsTest, AnOverlayPageThatStaysDownIsToldInTheMainWindow) {
  // Each language runs on a fresh event list. Both windows report that their page stays down, but
  // only the overlay's report leads to a notice. That notice goes to "main" with its text
  // JSON-encoded.
  fakes::ScopedUiLanguage restore;
  for (bool chinese : {false, true}) {
    lang::set_ui_chinese(chinese);
    t.shell.page_events.clear();
    EXPECT_FALSE(deliver("overlay", platform::WindowEvent::PageStaysDown));
    EXPECT_FALSE(deliver("main", platform::WindowEvent::PageStaysDown));
    const std::string text(platform::stopped_overlay_notice(chinese));
    EXPECT_EQ(notices_of(t), std::vector<std::string>{"main " + nlohmann::json(text).dump()});
    // The notice must name the overlay in the language that was asked for.
    EXPECT_NE(text.find(chinese ? "录音悬浮窗" : "recording overlay"), std::string::npos);
  }
  EXPECT_TRUE(t.shell.calls.empty()) << "no window was shown or hidden";
}

// With no windows created, setting the title makes no shell call at all.
TEST(MainTitle, WithoutTheWindowNothingHappens) {
  fakes::TestApp t;
  ASSERT_TRUE(rt::run_on_main(t.main, [&] { windows::set_main_title(t.app); }).has_value());
  EXPECT_TRUE(t.shell.calls.empty());
}

// Each notice becomes one line: its target label, or "*" when the event has no label, then its
// JSON payload. Tests can then compare whole lines.
std::vector<std::string> notices_of(fakes::TestApp& t) {
  EXPECT_TRUE(t.main.drain());
  std::vector<std::string> out;
  for (const auto& e : t.shell.page_events)
    if (e.name == "quillowind://notice") out.push_back(e.label.value_or("*") + " " + e.json);
  return out;
}

// Start-up from the data folder on: the folder the environment names, found and made as a start
// does before it builds the application, then the setup in it.
Result<void> setup_here(lib::App& app) {
  // The folder is found from the process environment, which the fixtures set through ScopedEnv. A
  // failure here returns before lib::setup, so no window is ever created.
  auto data_dir = lib::data_folder(platform::dirs::process_env());
  if (!data_dir) return std::unexpected(data_dir.error());
  return lib::setup(app, lib::config::build(), *data_dir);
}

// One start of the application on the data folder the environment names, as a new process.
struct Start {
  // Holds the setup result, or the main-thread error when the call never ran.
  Result<void> done;
  std::vector<std::string> notices;
  std::vector<std::string> log;
};
// Each call builds a new TestApp with its own tray and captured log, so only the files on disk
// carry over between starts. Notices are gathered after the main loop drains.
Start start_once() {
  fakes::TestApp t;
  t.app.tray = std::make_shared<tray::TrayHandles>();
  t.app.desktop.tray = std::make_shared<fakes::FakeTray>();
  fakes::CapturedLog log(logging::kAppTarget);
  auto done = rt::run_on_main(t.main, [&] { return setup_here(t.app); });
  // An empty run_on_main result becomes a failed start that carries its error, so callers check a
  // single Result.
  Start start{done ? *done : Result<void>(std::unexpected(done.error())), notices_of(t), {}};
  start.log = log.messages();
  return start;
}

class SetupTest : public ::testing::Test {
 protected:
  // Setup builds the tray, so these must be in place before it runs. Keeping tray_backend lets a
  // test make the tray fail or read its calls.
  SetupTest() {
    t.app.tray = std::make_shared<tray::TrayHandles>();
    t.app.desktop.tray = tray_backend;
  }

  // An empty run_on_main result, meaning the call never ran, is returned as that error; otherwise
  // setup's own result is returned.
  Result<void> run_setup() {
    auto done = rt::run_on_main(t.main, [&] { return setup_here(t.app); });
    if (!done) return std::unexpected(done.error());
    return *done;
  }

  // What start-up told the pages, once it has reached them.
  std::vector<std::string> notices() { return notices_of(t); }

  fakes::TempDir home;
  // Only the data home and the language matter; the rest of the environment must not leak in.
  fakes::ScopedEnv data{"XDG_DATA_HOME", home.path().string()};
  // zh_CN is why the default title expected below is "澜笺". Tests that want English override it
  // with a nested ScopedEnv.
  fakes::ScopedEnv language{"LANGUAGE", "zh_CN"};
  fakes::ScopedEnv all{"LC_ALL", std::nullopt};
  fakes::ScopedEnv messages{"LC_MESSAGES", std::nullopt};
  fakes::ScopedUiLanguage restore_flag;
  // The application's folder under XDG_DATA_HOME, where setup is expected to put its data.
  fs::path data_dir = home.path() / "app.quillowind.desktop";
  fakes::TestApp t;
  std::shared_ptr<fakes::FakeTray> tray_backend = std::make_shared<fakes::FakeTray>();
};

// A full start creates both windows in order and shows only main, without taking focus, with every
// shell call on the main thread. It makes the data and recordings folders with mode 0700. It
// builds the state with an empty status and fixed HTTP options.
TEST_F(SetupTest, CreatesBothWindowsShowsMainAndMakesPrivateFolders) {
  auto done = run_setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();

  ASSERT_EQ(t.shell.created.size(), 2u);
  EXPECT_EQ(t.shell.created[0].label, "main");
  EXPECT_EQ(t.shell.created[1].label, "overlay");
  EXPECT_TRUE(t.shell.window("main")->visible);
  EXPECT_FALSE(t.shell.window("overlay")->visible);
  // The show leaves the focus wherever it was.
  EXPECT_FALSE(t.shell.window("main")->focused);
  EXPECT_EQ(t.shell.window("main")->title, "澜笺");
  EXPECT_EQ(t.shell.calls,
            (Calls{"create main", "create overlay", "title main 澜笺", "show main"}));
  EXPECT_EQ(t.shell.off_main_calls(), 0);

  EXPECT_TRUE(fs::is_directory(data_dir));
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_TRUE(fs::is_directory(data_dir / "recordings"));
  EXPECT_EQ(mode_of(data_dir / "recordings"), 0700u);

  ASSERT_NE(t.app.state, nullptr);
  EXPECT_EQ(t.app.state->recordings_dir, data_dir / "recordings");
  EXPECT_EQ(t.app.state->current_status(), state::Status{});
  EXPECT_EQ(t.app.state->http.options().user_agent, "quillowind/0.2.3");
  EXPECT_EQ(t.app.state->http.options().connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(t.app.state->http.options().timeout, std::chrono::seconds(180));
  // 4u << 20 is 4 × 1,048,576 = 4,194,304 bytes.
  EXPECT_EQ(t.app.state->http.options().max_body_bytes, 4u << 20);
}

TEST_F(SetupTest, OrphanRecordingsAreSweptAndCountedInTheLog) {
  // A recording no take names (left by a crash) is removed at start-up, and the log says how
  // many; files the application does not name so are the user's and stay.
  ASSERT_TRUE(db::open(data_dir / "quillowind.sqlite3", ai::seed_presets()).has_value());
  fs::create_directories(data_dir / "recordings");
  // Only the file named like the application's own recordings counts as an orphan; left-behind.wav
  // is named otherwise and stays.
  std::ofstream(data_dir / "recordings" / kRecording) << "RIFF";
  std::ofstream(data_dir / "recordings" / "left-behind.wav") << "RIFF";
  fakes::CapturedLog log(logging::kAppTarget);

  ASSERT_TRUE(run_setup().has_value());
  EXPECT_FALSE(fs::exists(data_dir / "recordings" / kRecording));
  EXPECT_TRUE(fs::exists(data_dir / "recordings" / "left-behind.wav"));
  const auto lines = log.messages();
  // Log lines are compared whole: the line naming the database path, and the sweep count exactly
  // once.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "database: " + (data_dir / "quillowind.sqlite3").string()),
            lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "removed 1 recording(s) with no history entry"),
            1);
}

TEST_F(SetupTest, AnEmptyDatabaseFileKeepsTheRecordingsAlreadyThere) {
  // A disk that filled up left the database file empty: SQLite takes it for a new database,
  // and the recordings beside it are all that is left of the history.
  fs::create_directories(data_dir / "recordings");
  // Makes a zero-byte database file, the case where a new database meets recordings that are
  // already present.
  std::ofstream(data_dir / "quillowind.sqlite3").flush();
  std::ofstream(data_dir / "recordings" / kRecording) << "RIFF voice";
  std::ofstream(data_dir / "recordings" / "notes.txt") << "mine";
  fakes::CapturedLog log(logging::kAppTarget);

  ASSERT_TRUE(run_setup().has_value());
  std::vector<fs::path> kept;
  // The folder is searched recursively because the recording is moved into a subfolder rather than
  // left at the top level. Exactly one copy must exist, with its content unchanged.
  for (const auto& entry : fs::recursive_directory_iterator(data_dir / "recordings"))
    if (entry.path().filename() == kRecording) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fakes::read_file(kept[0]), "RIFF voice");
  EXPECT_EQ(fakes::read_file(data_dir / "recordings" / "notes.txt"), "mine");
  const auto lines = log.messages();
  // The kept folder in the expected log line is taken from where the file was found, so the test
  // does not fix that folder's name.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "the database is new, but " + (data_dir / "recordings").string() +
                           " already holds 1 recording(s) that no take names; they were kept in " +
                           kept[0].parent_path().string()),
            1);
  // Nothing is swept here, so no sweep count line may appear.
  for (const auto& line : lines)
    EXPECT_EQ(line.find("with no history entry"), std::string::npos) << line;
}

// The link target is mode 0755 and holds a file of the user's. Setup must log nothing about
// recordings and tell the page nothing. A take stored afterwards must land in the target with mode
// 0600, and the target's mode, its file and the link must stay as they were.
TEST_F(SetupTest, ARecordingsFolderLinkedToAFolderOfTheUsersOwnIsUsedThroughTheLink) {
  // The recordings moved to another disk, with a link left in their place.
  const fs::path disk = home.path() / "disk";
  fs::create_directories(disk);
  std::ofstream(disk / "thesis.odt") << "chapter one";
  fs::permissions(disk, fs::perms(0755), fs::perm_options::replace);
  fs::create_directories(data_dir);
  fs::create_directory_symlink(disk, data_dir / "recordings");
  fakes::CapturedLog log("quillowind_lib::recordings");

  auto done = run_setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(notices().empty());
  ASSERT_NE(t.app.state, nullptr);
  // The take is stored through recordings_dir, which still passes through the link, so its file
  // shows up under disk.
  auto stored = db::takes::insert(
      t.app.state->db, t.app.state->recordings_dir,
      {.transcript = "hi", .output = "hi", .audio = std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}});
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  ASSERT_TRUE(stored->audio_file.has_value());
  EXPECT_EQ(fakes::read_file(disk / *stored->audio_file), "RIFF");
  EXPECT_EQ(mode_of(disk / *stored->audio_file), 0600u);
  EXPECT_EQ(fakes::read_file(disk / "thesis.odt"), "chapter one");
  EXPECT_EQ(mode_of(disk), 0755u);
  EXPECT_TRUE(fs::is_symlink(data_dir / "recordings"));
}

// A link to a file cannot hold recordings. Setup still succeeds, but it logs the reason once and
// sends one notice, here in English, to the main page. The link and the file are left unchanged.
TEST_F(SetupTest, ARecordingsFolderLinkedToAnythingElseIsRefusedAndThePageIsToldOnce) {
  const fs::path notes = home.path() / "notes.txt";
  std::ofstream(notes) << "mine";
  fs::create_directories(data_dir);
  const fs::path recordings = data_dir / "recordings";
  fs::create_directory_symlink(notes, recordings);
  fakes::ScopedEnv english("LANGUAGE", "en_GB");
  fakes::CapturedLog log("quillowind_lib::recordings");

  auto done = run_setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  // The same reason text appears both in the log line and in the notice.
  const std::string reason =
      "it is a symbolic link to " + notes.string() + ", which is not a folder";
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"could not create " + recordings.string() + ": " + reason});
  EXPECT_EQ(notices(),
            std::vector<std::string>{
                "main \"Recordings are not being saved: " + recordings.string() + ": " + reason +
                ". Dictations are kept without them, and nothing in "
                "that folder is touched, until it is put right.\""});
  EXPECT_EQ(fakes::read_file(notes), "mine");
  EXPECT_TRUE(fs::is_symlink(recordings));
}

// The data folder may be a link to a folder. Files are made in the target and recordings get mode
// 0700, while the target keeps its 0755 and the link stays.
TEST_F(SetupTest, ADataFolderLinkedToAFolderOfTheUsersOwnIsUsedAndKeepsItsMode) {
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755), fs::perm_options::replace);
  fs::create_directory_symlink(elsewhere, data_dir);

  auto done = run_setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "quillowind.sqlite3"));
  EXPECT_TRUE(fs::is_directory(elsewhere / "recordings"));
  EXPECT_EQ(mode_of(elsewhere / "recordings"), 0700u);
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  EXPECT_TRUE(fs::is_symlink(data_dir));
  EXPECT_TRUE(t.shell.window("main")->visible);
}

// Unlike an unusable recordings folder, an unusable data folder stops setup with the reason,
// before any window is created.
TEST_F(SetupTest, ADataFolderLinkedToAnythingElseEndsStartUp) {
  const fs::path notes = home.path() / "notes.txt";
  std::ofstream(notes) << "mine";
  fs::create_directory_symlink(notes, data_dir);

  auto done = run_setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "could not create " + data_dir.string() +
                                        ": it is a symbolic link to " + notes.string() +
                                        ", which is not a folder");
  EXPECT_EQ(fakes::read_file(notes), "mine");
  EXPECT_TRUE(t.shell.created.empty());
}

// Sets or clears the flag that keeps everyone, root too, from changing anything in a folder.
bool set_immutable(const fs::path& dir, bool on) {
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// Recordings found beside a new database are the history it lost. A start that could not set
// them aside leaves the job to the next start, which must not sweep them away instead.
TEST(SetupSetAside, RecordingsThatCouldNotBeSetAsideWaitForTheNextStartInsteadOfBeingSwept) {
  using Step = std::function<void(const fs::path& recordings, const fs::path& home)>;
  // spoil breaks the recordings folder before the first start; mend undoes that damage before the
  // later starts.
  struct Case {
    const char* name;
    Step spoil;
    Step mend;
    std::string told;  // what the first start tells the page
  };
  // Makes dir if needed, then writes one recording named as the application's own and one file of
  // the user's.
  const auto voices = [](const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / kRecording) << "RIFF voice";
    std::ofstream(dir / "notes.txt") << "mine";
  };
  // The unmounted-disk case runs for any user: the link's target does not exist until mend writes
  // the recordings there.
  std::vector<Case> cases = {
      {"the recordings are on a disk that is not mounted",
       [](const fs::path& recordings, const fs::path& home) {
         fs::create_directory_symlink(home / "disk" / "recordings", recordings);
       },
       [&](const fs::path&, const fs::path& home) { voices(home / "disk" / "recordings"); },
       "Recordings are not being saved"},
  };
  // Root writes into any folder, but can give one away or make it unchangeable; anyone else can
  // take away the right to write into one.
  if (::geteuid() == 0) {
    // The chown hands the folder to a user other than root, and mend gives it back to 0:0.
    cases.push_back({"the recordings folder is a link to a folder of another user",
                     [&](const fs::path& recordings, const fs::path& home) {
                       voices(home / "theirs");
                       ASSERT_EQ(::chown((home / "theirs").c_str(), 65534, 65534), 0);
                       fs::create_directory_symlink(home / "theirs", recordings);
                     },
                     [](const fs::path&, const fs::path& home) {
                       ASSERT_EQ(::chown((home / "theirs").c_str(), 0, 0), 0);
                     },
                     "Recordings are not being saved"});
    // The immutable case is added only when a probe folder shows that the flag can be both set and
    // cleared here.
    fakes::TempDir probe;
    if (set_immutable(probe.path(), true) && set_immutable(probe.path(), false))
      cases.push_back({"nothing can be made in the recordings folder",
                       [&](const fs::path& recordings, const fs::path&) {
                         voices(recordings);
                         ASSERT_TRUE(set_immutable(recordings, true));
                       },
                       [](const fs::path& recordings, const fs::path&) {
                         ASSERT_TRUE(set_immutable(recordings, false));
                       },
                       "wait to be set aside"});
  } else {
    // Mode 0500 leaves the folder readable but not writable by its owner, who is not root here;
    // mend restores 0700.
    cases.push_back({"the recordings folder is a link to a folder that cannot be written",
                     [&](const fs::path& recordings, const fs::path& home) {
                       voices(home / "locked");
                       fs::permissions(home / "locked", fs::perms(0500), fs::perm_options::replace);
                       fs::create_directory_symlink(home / "locked", recordings);
                     },
                     [](const fs::path&, const fs::path& home) {
                       fs::permissions(home / "locked", fs::perms(0700), fs::perm_options::replace);
                     },
                     "wait to be set aside"});
  }

  // Each case gets its own home and environment, then three separate starts. The first, on the
  // spoiled folder, must succeed and send one notice naming the problem and the folder. After
  // mend, starts two and three must send no notice, log no sweep, and leave the recording in a
  // "kept-" subfolder with its content intact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir home;
    fakes::ScopedEnv data{"XDG_DATA_HOME", home.path().string()};
    fakes::ScopedEnv language{"LANGUAGE", "en_GB"};
    fakes::ScopedUiLanguage restore_flag;
    const fs::path data_dir = home.path() / "app.quillowind.desktop";
    const fs::path recordings = data_dir / "recordings";
    fs::create_directories(data_dir);
    c.spoil(recordings, home.path());

    auto first = start_once();
    ASSERT_TRUE(first.done.has_value()) << first.done.error().display();
    ASSERT_EQ(first.notices.size(), 1u);
    EXPECT_NE(first.notices[0].find(c.told), std::string::npos) << first.notices[0];
    EXPECT_NE(first.notices[0].find(recordings.string()), std::string::npos) << first.notices[0];

    c.mend(recordings, home.path());
    for (int start = 2; start <= 3; ++start) {
      auto next = start_once();
      ASSERT_TRUE(next.done.has_value()) << next.done.error().display();
      // front() is only streamed when the expectation fails, which is exactly when notices is not
      // empty.
      EXPECT_TRUE(next.notices.empty()) << start << ": " << next.notices.front();
      for (const auto& line : next.log)
        EXPECT_EQ(line.find("with no history entry"), std::string::npos) << start << ": " << line;
      std::vector<fs::path> kept;
      for (const auto& entry : fs::recursive_directory_iterator(recordings))
        if (entry.path().filename() == kRecording) kept.push_back(entry.path());
      ASSERT_EQ(kept.size(), 1u) << start;
      // A later start sets the recordings aside, and the next one must find them still there
      // rather than move or sweep them again.
      EXPECT_TRUE(kept[0].parent_path().filename().string().starts_with("kept-")) << kept[0];
      EXPECT_EQ(fakes::read_file(kept[0]), "RIFF voice");
      EXPECT_EQ(fakes::read_file(recordings / "notes.txt"), "mine");
    }
  }
}

// With no database and no recordings, the sweep has nothing to count, so no count line may be
// logged.
TEST_F(SetupTest, NothingToSweepLogsNothingAboutIt) {
  fakes::CapturedLog log(logging::kAppTarget);
  ASSERT_TRUE(run_setup().has_value());
  for (const auto& line : log.messages())
    EXPECT_EQ(line.find("with no history entry"), std::string::npos) << line;
}

// en_GB as LANGUAGE overrides the fixture's zh_CN, giving the English title.
TEST_F(SetupTest, EnglishSystemTitlesMainInEnglish) {
  fakes::ScopedEnv english("LANGUAGE", "en_GB");
  ASSERT_TRUE(run_setup().has_value());
  EXPECT_EQ(t.shell.window("main")->title, "Quillowind");
}

// A window whose creation fails ends setup with that error. Main was created but never shown.
TEST_F(SetupTest, AWindowThatCannotBeCreatedFailsSetup) {
  t.shell.fail_create("overlay");
  auto done = run_setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "the window could not be created");
  EXPECT_EQ(t.shell.calls, (Calls{"create main", "create overlay"}));
  EXPECT_FALSE(t.shell.window("main")->visible);
}

TEST_F(SetupTest, AnExceptionInAStepEndsStartUpAsAFailure) {
  // Thrown from the main loop's callback, it would only be logged there, and the process would
  // run on with no window and no tray; as an error it takes the shell's failure path.
  t.shell.throw_on_create("overlay");
  auto done = run_setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(),
            "an unexpected error stopped the setup: the toolkit gave up on overlay");
  EXPECT_EQ(t.shell.calls, (Calls{"create main", "create overlay"}));
  EXPECT_FALSE(t.shell.window("main")->visible);
  // A throw during window creation must leave the fake tray with no calls; those calls are read on
  // the main thread, where the tray is used.
  EXPECT_TRUE(rt::run_on_main(t.main, [&] { return tray_backend->calls.empty(); }).value_or(false));
}

// A regular file where the recordings folder should be does not stop setup: the file is left as it
// is, main is shown and the state is built.
TEST_F(SetupTest, AnUnusableRecordingsFolderDoesNotStopStartUp) {
  ASSERT_TRUE(fs::create_directories(data_dir));
  std::ofstream(data_dir / "recordings") << "not a folder";

  auto done = run_setup();
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_TRUE(fs::is_regular_file(data_dir / "recordings"));
  EXPECT_TRUE(t.shell.window("main")->visible);
  ASSERT_NE(t.app.state, nullptr);
}

// A failing tray build ends setup with an error.
TEST_F(SetupTest, ATrayThatCannotBeBuiltEndsStartUp) {
  tray_backend->fail("build");
  auto done = run_setup();
  ASSERT_FALSE(done.has_value());
  EXPECT_FALSE(t.shell.window("main")->visible);  // never shown: the process is about to end
}

// The data home is a file, so the data folder under it cannot be made. The error gives the path
// and the system message, and no window is created.
TEST_F(SetupTest, NoPlaceForDataFailsSetupBeforeAnyWindow) {
  const fs::path blocked = home.path() / "blocked";
  std::ofstream(blocked) << "a file where the data home should be";
  fakes::ScopedEnv data_home("XDG_DATA_HOME", blocked.string());

  auto done = run_setup();
  ASSERT_FALSE(done.has_value());
  // The path, and why it could not be made.
  EXPECT_EQ(
      done.error().display(),
      "could not create " + (blocked / "app.quillowind.desktop").string() + ": Not a directory");
  EXPECT_TRUE(t.shell.created.empty());
}

}  // namespace
