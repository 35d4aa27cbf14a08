#include "platform/shell_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/context_menu_gtk.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/ipc.hpp"
#include "platform/opener.hpp"
#include "platform/pixbuf_gtk.hpp"
#include "platform/shape.hpp"
#include "platform/transport_script.hpp"
#include "platform/window_place.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {

namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

// How long a window's place must stay put before it counts as the user's: longer than the
// window manager takes to mark a window it just maximized.
constexpr guint kPlaceSettleMs = 300;

// Scripts every page gets before its own: the window's label and payment hosts, and the link
// opener that sends web links meant for a new tab (or clicked with Ctrl or Shift) to the user's
// browser. Only the user's own click does: one a script made (a link's click(), a made-up
// event) opens nothing, nor does WebKit then open a window for it. The shell refuses an open
// with no press of the user's just before it as well, for a page that calls the opener itself.
std::string page_scripts(const std::string& label, const std::vector<std::string>& payment_hosts) {
  return ipc::page_globals(label, payment_hosts) + R"JS(
(function () {
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var target = event.target;
    var link = target && target.closest ? target.closest("a[href]") : null;
    if (!link || typeof link.href !== "string") return;
    if (!/^(https?|mailto|tel):/i.test(link.href)) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    if (!event.isTrusted) return;
    var body = new TextEncoder().encode(JSON.stringify({ url: link.href, with: null }));
    fetch("ipc://localhost/" + encodeURIComponent("plugin:opener|open_url"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: body,
    }).catch(function () {});
  });
})();
)JS";
}

}  // namespace

// C callbacks of GTK and WebKit for the windows and their views. None of them lets an
// exception escape.
struct ShellCallbacks {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    auto& handler = w->shell->window_event_;
    bool handled = false;
    if (handler)
      util::guarded(*log(), "the window event handler failed",
                    [&] { handled = handler(w->label, WindowEvent::CloseRequested); });
    return handled ? TRUE : FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (w->note_place_source) g_source_remove(std::exchange(w->note_place_source, 0));
    w->window = nullptr;
    w->view = nullptr;
  }

  // The window moved or changed size. A maximize reaches us as a change of size before the
  // window manager marks the window maximized, so the place is noted only once that has had
  // time to arrive.
  static gboolean configured(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (w->note_place_source) g_source_remove(w->note_place_source);
    w->note_place_source = g_timeout_add(kPlaceSettleMs, note_normal_place, w);
    return FALSE;
  }

  static gboolean note_normal_place(gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->note_place_source = 0;
    GdkWindow* gdk = w->window ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdk || !gtk_widget_get_visible(w->window)) return G_SOURCE_REMOVE;
    constexpr auto kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;
    if (!(gdk_window_get_state(gdk) & kNotNormal)) w->normal_place = GtkShell::current_place(*w);
    return G_SOURCE_REMOVE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // A (re)loading page has no listeners yet: hold its events until it says it is ready.
    if (event != WEBKIT_LOAD_STARTED) return;
    w->shell->page_queue_.loading(w->label);
    // The page's process has said who it is by now: a new one (at start, or after a death)
    // gets its score before it grows, and the network process it asks for a moment later too.
    w->shell->oom_watch_.started();
  }

  // WebKit is about to start a web process.
  static void web_process_starting(WebKitWebContext*, gpointer self) {
    static_cast<GtkShell*>(self)->oom_watch_.started();
  }

  static gboolean web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->oom_watch_.started();
    util::guarded(*log(), "bringing a page back failed", [&] {
      w->shell->page_died(*w, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    });
    return TRUE;
  }

  // A window shows our page and nothing else. WebKit turns a file dropped on the view into a
  // navigation to its file: address, and a link without a new-tab target navigates the view.
  // A framed page must not reach another program through its frames' own loads.
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    const char* uri = nullptr;
    auto frame = ipc::NavigationFrame::Unknown;
    bool driver_load = false;
    bool user_started = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      frame = webkit_response_policy_decision_is_main_frame_main_resource(response)
                  ? ipc::NavigationFrame::Main
                  : ipc::NavigationFrame::Sub;
      driver_load = uri && frame == ipc::NavigationFrame::Main && w->owner_load == uri;
      // A response does not say who started its load: the navigation's own decision noted it.
      user_started = uri && w->user_load == uri;
      if (user_started) w->user_load.clear();
    } else {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Under automation WebDriver is in charge of the view and may load any address into it.
      // Its loads go through WebKit's API, which makes their address the view's at once; a
      // navigation the page starts does not until it is under way.
      const char* active = webkit_web_view_get_uri(view);
      driver_load = webkit_web_view_is_controlled_by_automation(view) && uri && active &&
                    !webkit_navigation_action_is_redirect(action) && std::strcmp(uri, active) == 0;
      user_started = webkit_navigation_action_is_user_gesture(action);
    }
    bool follow = false;
    util::guarded(*log(), "deciding a navigation failed", [&] {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Pages never open windows of their own; web links go to the browser through the opener,
        // on the user's own click only.
        if (uri && ipc::is_openable_link(uri)) w->shell->open_for_user(*w, uri);
      } else {
        if (driver_load) w->owner_load = uri;
        auto starter = driver_load    ? ipc::NavigationStarter::Owner
                       : user_started ? ipc::NavigationStarter::User
                                      : ipc::NavigationStarter::Content;
        follow = settle_navigation(*w, uri ? uri : "", frame, starter);
        // What the user started and went on may yet prove to be the window's own: its response
        // then sends it to the browser.
        if (follow && starter == ipc::NavigationStarter::User &&
            type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
          w->user_load = uri;
      }
    });
    if (follow) return FALSE;  // WebKit's own handling
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A link followed in case it was a frame's can fail before a response tells that it was the
  // window's own: the failure must not show in place of our page. Main frame only.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                              gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!uri || ipc::is_page_url(uri, w->shell->options_.page_origin) || w->owner_load == uri)
      return FALSE;
    const auto starter =
        w->user_load == uri ? ipc::NavigationStarter::User : ipc::NavigationStarter::Content;
    if (starter == ipc::NavigationStarter::User) w->user_load.clear();
    // Those were refused or stopped on purpose, and settled then.
    bool settled = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                   WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                   g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!settled)
      util::guarded(*log(), "settling a failed navigation failed",
                    [&] { settle_navigation(*w, uri, ipc::NavigationFrame::Main, starter); });
    return TRUE;
  }

  // Whether the navigation may go on; otherwise hands a link to the browser or logs the refusal.
  static bool settle_navigation(const GtkShell::Window& w, std::string_view uri,
                                ipc::NavigationFrame frame, ipc::NavigationStarter starter) {
    const auto& options = w.shell->options_;
    switch (ipc::navigation_for(uri, frame, starter, options.page_origin, options.payment_hosts)) {
      case ipc::Navigation::Follow:
        return true;
      case ipc::Navigation::OpenInBrowser:
        open_link(std::string(uri));
        return false;
      case ipc::Navigation::Refuse:
        if (frame == ipc::NavigationFrame::Sub)
          log()->warn("refused a frame of the {} window its load of {}, which nobody clicked",
                      w.label, ipc::loggable_url(uri));
        else
          log()->warn("refused to take the {} window away from its page, to {}", w.label,
                      ipc::loggable_url(uri));
        return false;
    }
    return false;
  }

  // Under automation, the driver closes a browsing context through the view.
  static void view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (w->window) gtk_widget_destroy(w->window);
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillowind");
    webkit_application_info_set_version(info, QW_VERSION_MAJOR, QW_VERSION_MINOR, QW_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_automation_view), self);
  }

  // The driver asks for a browsing context: it gets the main window, which exists already.
  static WebKitWebView* create_automation_view(WebKitAutomationSession*, gpointer self) {
    auto* w = static_cast<GtkShell*>(self)->find("main");
    return w ? w->view : nullptr;
  }

  // A compositing manager came or went: each shaped window follows.
  static void composited_changed(GdkScreen*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    util::guarded(*log(), "following the compositing manager failed", [&] {
      for (auto& [_, w] : shell->windows_) shell->fit_to_compositing(*w);
    });
  }

  template <int Signal>
  static gboolean quit_on_signal(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    log()->info("{} received; quitting", strsignal(Signal));
    if (shell->quit_request_)
      shell->quit_request_();
    else
      shell->quit(0);
    // The handler stays: while a quit keeps a dictation, another signal must not fall back to
    // the default action, which ends the process on the spot.
    return G_SOURCE_CONTINUE;
  }
};

void take_toolkit_options(int& argc, char**& argv) {
  gtk_parse_args(&argc, &argv);
  if (const gchar* display = gdk_get_display_arg_name()) g_setenv("DISPLAY", display, TRUE);
}

GtkShell::GtkShell(rt::MainThread& main, ShellOptions options)
    : main_(main), options_(std::move(options)) {
  gtk_init(nullptr, nullptr);
  g_set_application_name("Quillowind");
  g_unix_signal_add(SIGTERM, ShellCallbacks::quit_on_signal<SIGTERM>, this);
  g_unix_signal_add(SIGINT, ShellCallbacks::quit_on_signal<SIGINT>, this);
  g_unix_signal_add(SIGHUP, ShellCallbacks::quit_on_signal<SIGHUP>, this);
  if (GdkScreen* screen = gdk_screen_get_default())
    composited_handler_ = g_signal_connect(screen, "composited-changed",
                                           G_CALLBACK(ShellCallbacks::composited_changed), this);
}

GtkShell::~GtkShell() {
  if (revive_source_) g_source_remove(revive_source_);
  if (GdkScreen* screen = gdk_screen_get_default(); screen && composited_handler_)
    g_signal_handler_disconnect(screen, composited_handler_);
  for (auto& [_, w] : windows_)
    if (w->window) gtk_widget_destroy(w->window);
  if (context_) g_object_unref(context_);
}

int GtkShell::run(std::function<Result<void>()> setup) {
  main_.post([this, setup = std::move(setup)] {
    auto done = setup();
    if (!done) {
      std::string text = done.error().display();
      log()->error("Failed to setup app: {}", text);
      std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
      quit(1);
    }
  });
  gtk_main();
  return exit_code_;
}

void GtkShell::quit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

namespace {
// Memory limits for the processes WebKit starts, sized for our one local page: above them WebKit
// frees caches and collects garbage sooner.
constexpr guint kWebMemoryLimitMb = 200;
constexpr guint kNetworkMemoryLimitMb = 64;

// An opaque window whose page covers it all is painted straight onto the window. GTK would
// otherwise paint each frame into a window-sized pixmap first, and the X server's copy of it
// costs a round trip per frame that holds up this thread: while a level meter runs, a command
// from the page then waits up to a frame behind it. The window's own background is not
// painted either, so nothing shows between two frames of the page.
void paint_in_place(GtkWidget* window, GtkWidget* view) {
  gtk_widget_set_app_paintable(window, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(window, FALSE);
  gtk_widget_set_double_buffered(view, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}
}  // namespace

WebKitWebContext* GtkShell::context() {
  if (context_) return context_;
  WebKitWebsiteDataManager* data = nullptr;
  if (options_.website_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    auto base = options_.website_data_dir.string();
    auto cache = (options_.website_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  // With settings of our own, each web and network process watches its own memory every 30 s
  // against a limit sized for one small page, in place of the monitor that otherwise reads
  // the system's memory figures in this process many times a second, all day.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // WebKit paints layers on a pool of threads, each with a GL context and a cache of its own
  // that the web process keeps all day; our pages repaint a few small regions at a time, which
  // the web process's own thread does as fast. Without a GPU these contexts are plain memory,
  // about a quarter of the web process.
  g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kNetworkMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One local page that never navigates away: the caches a browser keeps for pages it might
  // show again are only memory held for nothing.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_schemes(context_);
  g_signal_connect(context_, "initialize-web-extensions",
                   G_CALLBACK(ShellCallbacks::web_process_starting), this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(ShellCallbacks::automation_started),
                     this);
  }
  return context_;
}

Result<void> GtkShell::create_window(const WindowSpec& spec) {
  if (find(spec.label))
    return std::unexpected(
        AppError::runtime(fmt::format("a window with label `{}` already exists", spec.label)));
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->shell = this;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  gtk_window_set_accept_focus(gw, spec.focusable);
  gtk_window_set_focus_on_map(gw, spec.focusable);
  if (auto icon = pixbuf_from_png(spec.icon_png)) gtk_window_set_icon(gw, icon.get());
  if (!spec.resizable) gtk_widget_set_size_request(win, spec.width, spec.height);
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->first;
    hints.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    w->min_width = hints.min_width;
    w->min_height = hints.min_height;
  }
  if (!spec.focusable && !spec.decorations) {
    // A pill that floats over other windows: window managers neither frame nor focus these.
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  }
  if (spec.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_scripts(spec.label, options_.payment_hosts).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The top frame only: a frame the page makes would run it after the page's code had had its
  // way with the frame's globals. A frame's calls go without the mark, and are refused.
  WebKitUserScript* guard =
      webkit_user_script_new(transport_script(mark_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, guard);
  webkit_user_script_unref(guard);

  // The views show only the application's own page, which plays sound that no click starts
  // (the microphone check plays its recording back when its timer ends it).
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  Window* main_window = find("main");
  GtkWidget* view_widget = nullptr;
  if (main_window && main_window->view) {
    // Related views share the main view's web process, and its automation setting too.
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_window->view,
                                          "user-content-manager", content, "website-policies",
                                          policies, nullptr));
  } else {
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                          "user-content-manager", content, "website-policies",
                                          policies, "is-controlled-by-automation",
                                          options_.automation ? TRUE : FALSE, nullptr));
  }
  g_object_unref(policies);
  g_object_unref(content);
  auto* view = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("QW_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // While a dictation runs, the level meters redraw a strip of each window at every frame. By
  // default WebKit then composites the whole window again; told to composite only what changed,
  // it does a tenth of the work, which without a GPU is most of the CPU a recording costs and
  // what delays the page's stop call the most.
  composite_damage_only(view, true);
  limit_context_menu(view);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(win), view_widget);
  if (!spec.transparent) paint_in_place(win, view_widget);
  gtk_widget_show(view_widget);

  w->window = win;
  w->view = view;
  if (spec.transparent) w->painted_shape = spec.painted_shape;
  fit_to_compositing(*w);
  Window* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(ShellCallbacks::destroyed), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(ShellCallbacks::configured), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::load_changed), raw);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(ShellCallbacks::web_process_terminated), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(ShellCallbacks::load_failed), raw);
  note_user_input(*raw);
  if (options_.automation)
    g_signal_connect(view, "close", G_CALLBACK(ShellCallbacks::view_close), raw);
  windows_.emplace(spec.label, std::move(w));
  // A view may bring a process of its own.
  oom_watch_.started();

  page_queue_.loading(spec.label);
  std::string uri = options_.page_origin + "/" + spec.url;
  webkit_web_view_load_uri(view, uri.c_str());
  if (spec.visible) gtk_widget_show(win);
  return {};
}

namespace {
struct CairoRegionDestroy {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDestroy>;
}  // namespace

// Without a compositing manager nothing blends a transparent window with what lies beneath:
// its clear pixels show as black, a dark box around what the page paints. The window is then
// cut to that part, for drawing and for the pointer, so a click beside it reaches the window
// below. A compositor blends the window as drawn, so the cut goes when one starts.
void GtkShell::fit_to_compositing(Window& w) {
  if (!w.window || !w.painted_shape) return;
  if (gdk_screen_is_composited(gtk_widget_get_screen(w.window))) {
    gtk_widget_shape_combine_region(w.window, nullptr);
    gtk_widget_input_shape_combine_region(w.window, nullptr);
    log()->info("the screen is composited: window {} is drawn whole", w.label);
    return;
  }
  CairoRegionPtr region(cairo_region_create());
  for (const PixelRect& row : shape_rows(*w.painted_shape)) {
    cairo_rectangle_int_t rect{row.x, row.y, row.width, row.height};
    cairo_region_union_rectangle(region.get(), &rect);
  }
  // GTK keeps copies, and sets them again whenever the window is realized.
  gtk_widget_shape_combine_region(w.window, region.get());
  gtk_widget_input_shape_combine_region(w.window, region.get());
  log()->info("the screen is not composited: window {} is cut to what its page paints", w.label);
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->window ? it->second.get() : nullptr;
}

GtkShell::Window* GtkShell::find(WebKitWebView* view) const {
  if (!view) return nullptr;
  for (const auto& [_, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

bool GtkShell::has_window(std::string_view label) const {
  return find(label) != nullptr;
}

namespace {
AppError no_window(std::string_view label) {
  return AppError::runtime(fmt::format("window not found: {}", label));
}
}  // namespace

void composite_damage_only(WebKitWebView* view, bool only) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature),
                    "UseDamagingInformationForCompositing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, only);
  }
  webkit_feature_list_unref(features);
}

Result<void> GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  if (w->kept_hidden) return {};
  bring_into_work_area(*w);
  const bool maximize = restore_place(*w);
  gtk_widget_show(w->window);
  if (maximize) gtk_window_maximize(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  remember_place(*w);
  gtk_widget_hide(w->window);
  return {};
}

// GTK forgets where the window manager had put a window once it is unmapped: mapped again, it is
// placed like a new window (at the screen's top-left corner by some window managers, centred by
// others), not where the user had moved it. A maximized window keeps the size it had before, for
// the user to go back to.
void GtkShell::remember_place(Window& w) {
  if (!gtk_widget_get_visible(w.window)) return;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const bool maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
  Window::Place place = maximized && w.normal_place ? *w.normal_place : current_place(w);
  place.maximized = maximized;
  w.hidden_place = place;
}

GtkShell::Window::Place GtkShell::current_place(const Window& w) {
  Window::Place place;
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_get_position(gw, &place.x, &place.y);
  gtk_window_get_size(gw, &place.width, &place.height);
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    place.frame_width = std::max(0, frame.width - place.width);
    place.frame_height = std::max(0, frame.height - place.height);
  }
  return place;
}

// The screen may have changed while the window was hidden (a smaller monitor, one unplugged): it
// comes back wholly on the monitor nearest to where it was, inside what the panels leave free.
bool GtkShell::restore_place(Window& w) {
  if (!w.hidden_place || gtk_widget_get_visible(w.window)) return false;
  Window::Place place = *std::exchange(w.hidden_place, std::nullopt);
  ScreenRect outer{place.x, place.y, place.width + place.frame_width,
                   place.height + place.frame_height};
  outer = fit_on_nearest_monitor(w, outer, place.frame_width, place.frame_height);
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_move(gw, outer.x, outer.y);
  gtk_window_resize(gw, std::max(1, outer.width - place.frame_width),
                    std::max(1, outer.height - place.frame_height));
  // Shown in its normal state, and maximized after: a window manager that maps a window already
  // maximized works out its normal place without the borders a maximized window lacks, and
  // un-maximizes it a border's width beyond the place given here.
  gtk_window_unmaximize(gw);
  return place.maximized;
}

Result<void> GtkShell::unminimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Result<void> GtkShell::set_title(std::string_view label, std::string_view title) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  std::string t(title);
  gtk_window_set_title(GTK_WINDOW(w->window), t.c_str());
  return {};
}

bool GtkShell::is_visible(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

std::optional<Monitor> GtkShell::monitor_of(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  gtk_widget_realize(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  int s = gdk_monitor_get_scale_factor(monitor);
  return Monitor{g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)};
}

std::optional<PhysicalSize> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  int s = gtk_widget_get_scale_factor(w->window);
  return PhysicalSize{width * s, height * s};
}

Result<void> GtkShell::move_to(std::string_view label, double x, double y) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  w->hidden_place.reset();  // the program's own place for it wins
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(x)),
                  static_cast<int>(std::lround(y)));
  return {};
}

void GtkShell::emit_to_page(const std::optional<std::string>& label, const std::string& name,
                            const std::string& json) {
  for (auto& [l, w] : windows_) {
    if (!w->view || (label && *label != l)) continue;
    if (page_queue_.offer(l, {name, json})) send_event(*w, name, json);
  }
}

void GtkShell::send_event(Window& w, const std::string& name, const std::string& json) {
  if (w.view) deliver_page_event(w.view, name, json);
}

void deliver_page_event(WebKitWebView* view, const std::string& name, const std::string& json) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "payload", "s", json.c_str());
  static constexpr char kBody[] =
      "if (typeof window.__qwEvent === 'function') window.__qwEvent(name, JSON.parse(payload));";
  // WebKit only reads the arguments and never takes the floating reference, so each event's
  // variant, its payload included, would stay behind for good.
  GVariantPtr arguments = sink_variant(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view, kBody, -1, arguments.get(), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace platform
