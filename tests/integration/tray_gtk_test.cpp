// The two GTK trays on the test display, against a private session bus that this program
// starts for itself: the status icon (with trayer as its XEmbed host when it is installed) and
// the indicator, registered with the stand-in StatusNotifier watcher from tests/e2e/tools and
// read back over the bus the way a panel reads it. Skipped without a display.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/main_loop.hpp"
#include "platform/tray.hpp"

// X11's macros (None, Bool, Status ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::TrayIconEvent;
using platform::TrayMenuItem;
using platform::TraySeparator;
using Strings = std::vector<std::string>;

using integration::spin_until;

// Runs the main context for the whole of `d`: the condition never holds, so spin_until always
// waits out its limit, and the result is thrown away.
void spin_for(std::chrono::milliseconds d) {
  (void)spin_until([] { return false; }, d);
}

// A child process that dies with this one, with its standard output on a pipe.
class Child {
 public:
  // Forks and execs `args[0]` through PATH, with the child's `out_fd_in_child` writing into a pipe
  // whose read end the parent keeps. It returns null only if pipe or fork fails; an exec failure
  // still returns a Child, and the child then exits with 127 and prints nothing.
  static std::unique_ptr<Child> start(std::vector<std::string> args, int out_fd_in_child = 1,
                                      bool quiet = false) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      // The child is killed when the parent dies, so a bus daemon or watcher cannot outlive a
      // crashed or aborted test program.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Only standard error is silenced; the chosen output descriptor still goes to the pipe, even
      // when it is 1.
      if (quiet) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
      }
      // The pipe's write end must be duplicated onto the target descriptor before its original is
      // closed; when the two numbers are equal, closing it would close the only copy.
      dup2(fds[1], out_fd_in_child);
      close(fds[0]);
      if (fds[1] != out_fd_in_child) close(fds[1]);
      std::vector<char*> argv;
      // The pointers reach into the child's copy of `args`, which stays alive until exec replaces
      // the process.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // `_exit` skips atexit handlers and stream flushing that belong to the test program; 127 is
      // the shell's status for a command that could not be run.
      _exit(127);
    }
    close(fds[1]);
    // Non-blocking, so `lines()` reads what is there and returns at once instead of stalling the
    // main context.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<Child>(new Child(pid, fds[0]));
  }

  // Asks the child to stop, then reaps it so no zombie is left before the pipe is closed.
  ~Child() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }

  // Every complete line written so far.
  const Strings& lines() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) pending_.append(buf, static_cast<size_t>(n));
    // Only text up to a newline becomes a line: a partial line waits in `pending_` until the rest
    // arrives. `lines_` is never cleared, so each call returns every line since the child started.
    for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
      lines_.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    return lines_;
  }

  // The first line that starts with `prefix`, waiting for it while the main context runs.
  std::optional<std::string> wait_line(const std::string& prefix) {
    std::optional<std::string> found;
    // The timeout result is ignored: `found` alone tells whether a match came, and it stays empty
    // when spin_until gives up. Every collected line is checked again on each pass.
    spin_until([&] {
      for (const auto& l : lines())
        if (l.starts_with(prefix)) found = l;
      return found.has_value();
    });
    return found;
  }

 private:
  // Private, so a Child only ever comes from `start`, with a forked pid and an open pipe.
  Child(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_;
  int out_;
  std::string pending_;
  Strings lines_;
};

std::string tool(const char* name) {
  // A program built beside this test binary, found through the running executable's own path.
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

bool on_path(const char* program) {
  // The shell's `command -v` exits with 0 only when the program is found; its output is discarded.
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_file(const fs::path& path) {
  // The whole file as bytes; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A valid PNG that is not either of the application's images.
std::string other_png(int size) {
  // An 8-bit RGBA square filled with one colour and encoded as PNG. Two calls with the same size
  // give the same bytes, which the indicator test relies on when it compares the icon file with a
  // fresh call.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &length, "png", nullptr, nullptr);
  std::string out(data, length);
  g_free(data);
  g_object_unref(pixbuf);
  return out;
}

// The display and the private session bus, set up once for the whole program: GIO caches
// its session connection, so the address must be in place before the first use.
class TrayGtk : public ::testing::Test {
 protected:
  // The display comes first: without it `display_ok` stays false and every test skips. Without
  // dbus-daemon, or without an address from it, `bus_address` stays empty and every test fails in
  // SetUp instead.
  static void SetUpTestSuite() {
    if (!gtk_init_check(nullptr, nullptr)) return;
    display_ok = true;
    if (!on_path("dbus-daemon")) return;
    // The daemon prints its address on descriptor 3, which `start` routes into the pipe. `release`
    // keeps it running for the rest of the program; the parent-death signal ends it at exit.
    bus_daemon =
        Child::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                     3, true)
            .release();
    std::string address;
    // The daemon's first line is taken as the bus address.
    spin_until([&] {
      auto& lines = bus_daemon->lines();
      if (!lines.empty()) address = lines.front();
      return !address.empty();
    });
    if (address.empty()) return;
    // Overwrites any inherited session address, before any GIO session connection is made.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    bus_address = address;
  }

  void SetUp() override {
    // A missing display skips the test, while a missing private bus fails it.
    if (!display_ok) GTEST_SKIP() << "no display";
    ASSERT_FALSE(bus_address.empty()) << "could not start a private session bus";
  }

  // The five-entry menu every test starts from: Open, Settings with an accelerator, Start
  // dictation built disabled, a separator and Quit. The two callbacks append to this fixture's
  // vectors, so a tray built from the spec must not outlive the fixture.
  platform::TraySpec spec(std::string id) {
    return {
        .id = std::move(id),
        .png = other_png(64),
        .tooltip = "Quillowind — ready",
        .menu = {TrayMenuItem{"open", "Open Quillowind"},
                 TrayMenuItem{"settings", "Settings", true, "CmdOrCtrl+,"},
                 TrayMenuItem{"dictate", "Start dictation", false}, TraySeparator{},
                 TrayMenuItem{"quit", "Quit Quillowind"}},
        .middle_click_item = "open",
        .on_icon_event = [this](const TrayIconEvent& e) { icon_events.push_back(e); },
        .on_menu_event = [this](const std::string& id) { chosen.push_back(id); },
    };
  }

  // Static, so the display check and the bus are shared by every test in the suite and by the
  // indicator fixture derived from it.
  static inline bool display_ok = false;
  static inline Child* bus_daemon = nullptr;  // lives as long as the program
  static inline std::string bus_address;

  // Per test: a new fixture object starts both lists empty.
  std::vector<TrayIconEvent> icon_events;
  Strings chosen;
};

// ---- the status icon, read through GTK's own widgets ----

GtkPlug* tray_plug(const std::string& title) {
  // The status icon's window is a GtkPlug among the toplevels, and its title follows the tooltip.
  // Only realized plugs count; a null title compares as empty. The list is freed but the windows
  // it names are not.
  GList* all = gtk_window_list_toplevels();
  GtkPlug* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_PLUG(l->data) && gtk_widget_get_realized(GTK_WIDGET(l->data)) &&
        title == (gtk_window_get_title(GTK_WINDOW(l->data)) ?: ""))
      found = GTK_PLUG(l->data);
  g_list_free(all);
  return found;
}

// A GtkMenu sits inside its own popup toplevel, so each toplevel's child is checked. Only the
// first item's label is compared, and the search stops at the first match.
GtkMenu* menu_whose_first_item_is(const std::string& label) {
  GList* all = gtk_window_list_toplevels();
  GtkMenu* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    if (items && label == (gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)) ?: ""))
      found = GTK_MENU(child);
    g_list_free(items);
  }
  g_list_free(all);
  return found;
}

// Children in menu order, separators included.
std::vector<GtkWidget*> items_of(GtkMenu* menu) {
  std::vector<GtkWidget*> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(items);
  return out;
}

// Separators become "---", the same marker the indicator layout uses, so both backends can be
// checked against one list.
Strings labels_of(GtkMenu* menu) {
  Strings out;
  for (GtkWidget* w : items_of(menu))
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "---"
                                                : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  return out;
}

// The accelerator shown beside an item, as its accel label finds it.
std::optional<GtkAccelKey> accelerator_of(GtkWidget* item) {
  GList* closures = gtk_widget_list_accel_closures(item);
  std::optional<GtkAccelKey> found;
  if (closures) {
    auto* closure = static_cast<GClosure*>(closures->data);
    if (GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure)) {
      GtkAccelKey* key = gtk_accel_group_find(
          group, [](GtkAccelKey*, GClosure* c, gpointer want) -> gboolean { return c == want; },
          closure);
      if (key) found = *key;
    }
  }
  g_list_free(closures);
  return found;
}

// This fixture starts no StatusNotifier watcher, so nothing on the private bus can host an
// indicator.
TEST_F(TrayGtk, WithoutAWatcherTheSessionGetsAStatusIcon) {
  EXPECT_EQ(platform::session_tray_kind(), platform::TrayKind::StatusIcon);
}

TEST_F(TrayGtk, TheStatusIconCarriesItsTooltipAndMenu) {
  auto tray = platform::make_tray_backend(platform::TrayKind::StatusIcon);
  // Before `build` there is no icon id, and edits fail instead of taking effect.
  EXPECT_FALSE(tray->icon_id());
  EXPECT_FALSE(tray->set_tooltip("early"));
  ASSERT_TRUE(tray->build(spec("status-icon-one")));
  EXPECT_EQ(tray->icon_id(), "status-icon-one");
  // A backend builds once; a second build is refused and leaves the first icon in place.
  EXPECT_FALSE(tray->build(spec("status-icon-one")));

  GtkPlug* plug = nullptr;
  // The plug is looked up by its title, which is the tooltip text.
  ASSERT_TRUE(spin_until([&] { return (plug = tray_plug("Quillowind — ready")) != nullptr; }));
  gchar* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(plug));
  EXPECT_STREQ(tip, "Quillowind — ready");
  g_free(tip);
  ASSERT_TRUE(tray->set_tooltip("Quillowind — listening"));
  // No waiting here: `set_tooltip` has already retitled the plug by the time it returns.
  plug = tray_plug("Quillowind — listening");
  ASSERT_NE(plug, nullptr);
  tip = gtk_widget_get_tooltip_text(GTK_WIDGET(plug));
  EXPECT_STREQ(tip, "Quillowind — listening");
  g_free(tip);

  GtkMenu* menu = menu_whose_first_item_is("Open Quillowind");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(labels_of(menu),
            (Strings{"Open Quillowind", "Settings", "Start dictation", "---", "Quit Quillowind"}));
  auto items = items_of(menu);
  // Index 2 is the dictation item, built disabled.
  EXPECT_FALSE(gtk_widget_get_sensitive(items[2]));
  auto accelerator = accelerator_of(items[1]);
  ASSERT_TRUE(accelerator);
  // "CmdOrCtrl" becomes Control on this platform, and "," becomes the comma keysym.
  EXPECT_EQ(accelerator->accel_key, static_cast<guint>(GDK_KEY_comma));
  EXPECT_EQ(accelerator->accel_mods, GDK_CONTROL_MASK);
  EXPECT_TRUE(accelerator->accel_flags & GTK_ACCEL_VISIBLE);
  EXPECT_FALSE(accelerator_of(items[0]));

  ASSERT_TRUE(tray->set_item_text("dictate", "Stop dictation"));
  ASSERT_TRUE(tray->insert(0, TrayMenuItem{"update", "Restart to update to 0.3.0"}));
  ASSERT_TRUE(tray->insert(1, TraySeparator{}));
  // A duplicate id is refused, and so is an index past the end of the menu.
  EXPECT_FALSE(tray->insert(0, TrayMenuItem{"update", "again"}));
  EXPECT_FALSE(tray->insert(99, TraySeparator{}));
  EXPECT_FALSE(tray->set_item_text("nothing", "x"));
  // Bytes that are not a PNG are refused.
  EXPECT_FALSE(tray->set_icon("not a png"));
  EXPECT_TRUE(tray->set_icon(other_png(32)));
  // The `menu` pointer found before the edits still shows them, so the backend edits its menu in
  // place rather than building a new one.
  EXPECT_EQ(labels_of(menu), (Strings{"Restart to update to 0.3.0", "---", "Open Quillowind",
                                      "Settings", "Stop dictation", "---", "Quit Quillowind"}));

  // A close request that reaches the menu's own window (it has the program's default title,
  // as the main window has) leaves the menu in one piece.
  GtkWidget* popup = gtk_widget_get_toplevel(GTK_WIDGET(menu));
  ASSERT_TRUE(GTK_IS_WINDOW(popup));
  gtk_widget_realize(popup);
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  // The event holds its own reference to the window, which `gdk_event_free` drops.
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(popup)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  // The menu still sits in the same popup and can still be found by its new first item.
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(menu)), popup);
  EXPECT_EQ(menu_whose_first_item_is("Restart to update to 0.3.0"), menu);

  // After the two inserts, index 3 is Settings and index 0 is the update item, so the handler sees
  // them in that order.
  gtk_menu_item_activate(GTK_MENU_ITEM(items_of(menu)[3]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items_of(menu)[0]));
  EXPECT_EQ(chosen, (Strings{"settings", "update"}));
}

TEST_F(TrayGtk, AnAcceleratorThatCannotBeReadFailsTheBuild) {
  // Each of these texts must make the build fail; every attempt uses a fresh backend.
  for (const char* text : {"Hyper+,", "Control+", "Control+NoSuchKey"}) {
    auto s = spec("status-icon-bad");
    std::get<TrayMenuItem>(s.menu[1]).accelerator = text;
    EXPECT_FALSE(platform::make_tray_backend(platform::TrayKind::StatusIcon)->build(std::move(s)))
        << text;
  }
  auto s = spec("status-icon-bad");
  // Bytes that do not form a PNG also make the build fail.
  s.png = "GIF89a";
  EXPECT_FALSE(platform::make_tray_backend(platform::TrayKind::StatusIcon)->build(std::move(s)));
}

// Clicks on the icon inside an XEmbed tray: left activates, right opens the menu.
TEST_F(TrayGtk, TheStatusIconInTrayerAnswersBothButtons) {
  // trayer is an optional host; without it the test is skipped rather than failed.
  if (!on_path("trayer")) GTEST_SKIP() << "trayer is not installed";
  // A top-left panel sized to what it holds; its output is silenced.
  auto trayer = Child::start({"trayer", "--edge", "top", "--align", "left", "--widthtype",
                              "request", "--height", "32", "--SetDockType", "false"},
                             1, true);
  ASSERT_TRUE(trayer);
  auto tray = platform::make_tray_backend(platform::TrayKind::StatusIcon);
  ASSERT_TRUE(tray->build(spec("status-icon-embedded")));
  GtkPlug* plug = nullptr;
  // Embedded means the XEmbed host has taken the plug in.
  ASSERT_TRUE(spin_until([&] {
    plug = tray_plug("Quillowind — ready");
    return plug && gtk_plug_get_embedded(plug);
  })) << "the icon was not embedded";
  // Let the host lay the icon out before aiming at it.
  spin_for(300ms);

  Display* x = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(plug)));
  // Moves the real pointer to the plug's centre with XTest, then presses and releases `button`.
  // The origin is read again on each click in case the host moved the icon; XFlush sends the
  // events at once.
  auto click = [&](unsigned button) {
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(plug)), &ox, &oy);
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(plug));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(plug));
    XTestFakeMotionEvent(x, -1, ox + w / 2, oy + h / 2, CurrentTime);
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    XFlush(x);
  };

  // X button 1 must arrive as a left click.
  click(1);
  ASSERT_TRUE(spin_until([&] { return !icon_events.empty(); }));
  EXPECT_EQ(icon_events[0].button, platform::MouseButton::Left);
  EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::Click);

  // Button 3 must arrive as a right-button event and also pop up the menu.
  click(3);
  ASSERT_TRUE(spin_until([&] { return icon_events.size() >= 2; }));
  EXPECT_EQ(icon_events[1].button, platform::MouseButton::Right);
  GtkMenu* menu = menu_whose_first_item_is("Open Quillowind");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
  // The menu is closed without choosing anything, so no menu event may appear.
  gtk_menu_popdown(menu);
  EXPECT_TRUE(chosen.empty());
}

// ---- the indicator, read over the bus ----

class Bus {
 public:
  // A second connection of its own to the private bus, authenticating as a client and registering
  // as a bus peer. Any error is dropped; `ok()` reports whether the connection exists.
  explicit Bus(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
  }
  ~Bus() {
    if (connection_) g_object_unref(connection_);
  }
  bool ok() const { return connection_ != nullptr; }

  // Calls asynchronously while the main context runs: the indicator answers from this very
  // thread, so a blocking call would never be answered.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* args) {
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } reply;
    // The floating `args` are consumed by the call; the bus times out after 5000 ms. On any error
    // the reply stays null; otherwise the caller owns the returned value.
    g_dbus_connection_call(
        connection_, dest.c_str(), path.c_str(), iface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          GError* error = nullptr;
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) g_error_free(error);
          r->done = true;
        },
        &reply);
    // The result is whatever has arrived by the time spin_until returns.
    spin_until([&] { return reply.done; });
    return reply.value;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The bus name and object path of a registered item, as the watcher prints them.
struct Item {
  std::string name;
  std::string path;
};

class TrayIndicator : public TrayGtk {
 protected:
  void SetUp() override {
    TrayGtk::SetUp();
    // An ASSERT inside the base SetUp only returns from it, so a skip or fatal failure there must
    // be checked before starting the watcher.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string program = tool("qw-sni-watcher");
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";
    watcher = Child::start({program});
    // The watcher prints "ready" once it is on the bus, and only then may an indicator be built.
    ASSERT_TRUE(watcher && watcher->wait_line("ready")) << "the watcher did not start";
    bus = std::make_unique<Bus>(bus_address);
    ASSERT_TRUE(bus->ok());
  }

  // Builds an indicator and waits until it registered with the watcher.
  Item build(const std::string& id) {
    // Kept in the fixture, so the indicator lives until the test ends.
    tray = platform::make_tray_backend(platform::TrayKind::Indicator);
    EXPECT_TRUE(tray->build(spec(id)));
    // The watcher prints "item <name> <path>" for each registration; `substr(5)` drops the prefix.
    // Without such a line the Item is empty, which callers check.
    auto line = watcher->wait_line("item ");
    if (!line) return {};
    std::istringstream words(line->substr(5));
    Item item;
    words >> item.name >> item.path;
    return item;
  }

  GVariant* property(const Item& item, const char* name) {
    // Properties.Get answers `(v)`; the boxed value is taken out and returned, owned by the
    // caller, or null if the call failed.
    GVariant* reply = bus->call(item.name, item.path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }
  std::string text_property(const Item& item, const char* name) {
    GVariant* v = property(item, name);
    if (!v) return "<none>";
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
  }

  struct Entry {
    int id = 0;
    std::string text;  // "---" for a separator
    bool enabled = true;
    std::string shortcut;  // modifiers and key by their key names: "Control+comma"
  };
  // GetLayout from the root (id 0), at unlimited depth (-1), with every property. Only the root's
  // direct children are read. A separator is told by its type, and "enabled" counts as true when
  // absent. The shortcut is a list of key lists whose names are joined with "+", so
  // [["Control","comma"]] becomes "Control+comma".
  std::vector<Entry> layout(const Item& item) {
    std::vector<Entry> out;
    const std::string menu = text_property(item, "Menu");
    GVariant* reply = bus->call(item.name, menu, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    // Child 2 of `(ia{sv}av)` is the `av` of children, each boxed in a variant.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      Entry e;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &e.id);
      props = g_variant_get_child_value(child, 1);
      GVariantDict dict;
      g_variant_dict_init(&dict, props);
      const gchar* text = nullptr;
      const gchar* type = nullptr;
      gboolean enabled = TRUE;
      if (g_variant_dict_lookup(&dict, "type", "&s", &type) && g_strcmp0(type, "separator") == 0)
        e.text = "---";
      else if (g_variant_dict_lookup(&dict, "label", "&s", &text))
        e.text = text;
      // Absent keys keep the defaults: empty text, enabled.
      if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) e.enabled = enabled;
      if (GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", nullptr)) {
        for (gsize k = 0; k < g_variant_n_children(shortcut); ++k) {
          GVariant* keys = g_variant_get_child_value(shortcut, k);
          for (gsize j = 0; j < g_variant_n_children(keys); ++j) {
            GVariant* key = g_variant_get_child_value(keys, j);
            if (!e.shortcut.empty()) e.shortcut += "+";
            e.shortcut += g_variant_get_string(key, nullptr);
            g_variant_unref(key);
          }
          g_variant_unref(keys);
        }
        g_variant_unref(shortcut);
      }
      g_variant_dict_clear(&dict);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
      out.push_back(std::move(e));
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }
  Strings texts(const Item& item) {
    Strings out;
    for (const auto& e : layout(item)) out.push_back(e.text);
    return out;
  }
  int id_of(const Item& item, const std::string& text) {
    // Fetches the layout again and returns the first entry with that text, or -1 if none has it.
    for (const auto& e : layout(item))
      if (e.text == text) return e.id;
    return -1;
  }

  // Destroyed in reverse order: the tray first, then the connection, then the watcher.
  std::unique_ptr<Child> watcher;
  std::unique_ptr<Bus> bus;
  std::shared_ptr<platform::TrayBackend> tray;
};

TEST_F(TrayIndicator, AWatcherOnTheBusMakesTheTrayAnIndicator) {
  EXPECT_EQ(platform::session_tray_kind(), platform::TrayKind::Indicator);
  // Killing the watcher must turn the answer back, so the kind is looked up on the bus at each
  // call rather than once.
  watcher.reset();
  spin_for(100ms);
  EXPECT_EQ(platform::session_tray_kind(), platform::TrayKind::StatusIcon);
}

TEST_F(TrayIndicator, RegistersWithItsTitleIconAndMenu) {
  Item item = build("indicator-one");
  ASSERT_FALSE(item.name.empty()) << "the indicator did not register";
  EXPECT_EQ(tray->icon_id(), "indicator-one");
  EXPECT_EQ(text_property(item, "Id"), "indicator-one");
  EXPECT_EQ(text_property(item, "Status"), "Active");
  EXPECT_EQ(text_property(item, "Title"), "Quillowind — ready");

  // The image is a file the host can load by the icon's name.
  const fs::path folder = text_property(item, "IconThemePath");
  const std::string first_icon = text_property(item, "IconName");
  EXPECT_EQ(read_file(folder / (first_icon + ".png")), other_png(64));

  auto entries = layout(item);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(texts(item),
            (Strings{"Open Quillowind", "Settings", "Start dictation", "---", "Quit Quillowind"}));
  EXPECT_EQ(entries[1].shortcut, "Control+comma");
  EXPECT_EQ(entries[0].shortcut, "");
  EXPECT_FALSE(entries[2].enabled);
  EXPECT_TRUE(entries[4].enabled);

  ASSERT_TRUE(tray->set_tooltip("Quillowind — listening"));
  ASSERT_TRUE(tray->set_icon(other_png(48)));
  ASSERT_TRUE(tray->set_item_text("dictate", "Stop dictation"));
  ASSERT_TRUE(tray->insert(0, TrayMenuItem{"update", "Restart to update to 0.3.0"}));
  ASSERT_TRUE(tray->insert(1, TraySeparator{}));
  EXPECT_FALSE(tray->set_item_text("nothing", "x"));
  // Gives the indicator's updates time to reach the bus before they are read back.
  spin_for(100ms);
  EXPECT_EQ(text_property(item, "Title"), "Quillowind — listening");
  const std::string second_icon = text_property(item, "IconName");
  // A new image gets a new name, so a host loads the new file.
  EXPECT_NE(second_icon, first_icon);
  EXPECT_EQ(read_file(folder / (second_icon + ".png")), other_png(48));
  EXPECT_EQ(texts(item), (Strings{"Restart to update to 0.3.0", "---", "Open Quillowind",
                                  "Settings", "Stop dictation", "---", "Quit Quillowind"}));
}

TEST_F(TrayIndicator, ChoosingItemsAndTheMiddleClickReachTheHandler) {
  Item item = build("indicator-two");
  ASSERT_FALSE(item.name.empty()) << "the indicator did not register";
  const std::string menu = text_property(item, "Menu");
  for (const char* text : {"Settings", "Quit Quillowind"}) {
    int id = id_of(item, text);
    ASSERT_GE(id, 0) << text;
    // A dbusmenu "clicked" event with an int32 0 as data and a zero timestamp; only the menu
    // callback should see it.
    GVariant* reply = bus->call(item.name, menu, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }
  ASSERT_TRUE(spin_until([&] { return chosen.size() >= 2; }));
  EXPECT_EQ(chosen, (Strings{"settings", "quit"}));

  // A middle click from the host; the spec maps it to the "open" item, which reaches the menu
  // handler and no icon handler.
  GVariant* reply = bus->call(item.name, item.path, "org.kde.StatusNotifierItem",
                              "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  if (reply) g_variant_unref(reply);
  ASSERT_TRUE(spin_until([&] { return chosen.size() >= 3; }));
  EXPECT_EQ(chosen.back(), "open");
  EXPECT_TRUE(icon_events.empty());
}

}  // namespace
