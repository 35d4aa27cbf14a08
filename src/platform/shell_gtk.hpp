// The shell on GTK 3 and WebKitGTK: two windows whose pages share one web process, the page
// served from the embedded resources, the ipc: command transport and event delivery.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/ipc.hpp"
#include "platform/oom_watch_gtk.hpp"
#include "platform/page_revival.hpp"
#include "platform/shell.hpp"
#include "platform/user_input.hpp"
#include "platform/window_place.hpp"
#include "rt/main_thread.hpp"
#include "rt/page_queue.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform {

struct ShellOptions {
  // Let WebKitWebDriver drive the windows.
  bool automation = false;
  std::string csp;
  // The payment hosts the policy lets the page frame, handed to the page for its own check.
  std::vector<std::string> payment_hosts;
  // The page's own storage (local storage); empty keeps it in memory only.
  std::filesystem::path website_data_dir;
  // Where the page comes from: the embedded resources at app://localhost, or in development
  // Vite's server (ipc::kDevServerOrigin). Only this origin may call.
  std::string page_origin = std::string(ipc::kPageOrigin);
};

// Takes GTK's own options (--display and the like) out of the command line without opening the
// display, so that what is left is the program's own. A --display given there becomes DISPLAY:
// every X connection of this process, and the web processes it starts, then use that display.
// Before any thread starts.
void take_toolkit_options(int& argc, char**& argv);

// Whether WebKit composites only what changed in the view's page (`only`) or every frame whole.
// Main thread.
void composite_damage_only(WebKitWebView* view, bool only);

class GtkShell final : public Shell {
 public:
  // Handles one command call; false when no command has that name.
  using InvokeHandler = std::function<bool(rt::Invocation&&)>;
  // Returns true when the event was handled and the shell must not act on it.
  using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent)>;

  // Initialises GTK; constructed on the main thread.
  GtkShell(rt::MainThread& main, ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }
  // Runs work away from the main thread: the parsing of a large JSON body, which would stall
  // every other call. Without one, everything is parsed on the main thread.
  using Offload = std::function<void(std::function<void()>)>;
  void set_offload(Offload offload) { offload_ = std::move(offload); }
  void set_window_event_handler(WindowEventHandler handler) { window_event_ = std::move(handler); }
  // What SIGTERM, SIGINT and SIGHUP do (a session's end, Ctrl+C, a closed terminal or a
  // supervisor passing one on): the application's quit, which may first keep a dictation under
  // way. Without one they end the event loop with code 0.
  void set_quit_request(std::function<void()> request) { quit_request_ = std::move(request); }

  // Runs the event loop; `setup` runs once as soon as the loop is ready, and its failure ends
  // the process. Returns the exit code given to quit().
  int run(std::function<Result<void>()> setup);

  Result<void> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  bool is_visible(std::string_view label) const override;
  std::optional<Monitor> monitor_of(std::string_view label) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  Result<void> move_to(std::string_view label, double x, double y) override;
  void emit_to_page(const std::optional<std::string>& label, const std::string& name,
                    const std::string& json) override;
  void quit(int code) override;

  // One window and its view.
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr;
    GtkShell* shell = nullptr;
    std::string owner_load;  // the last address WebDriver loaded, under automation
    // The address of the user's click that went on to learn which frame it is for, until its
    // response or failure tells.
    std::string user_load;
    std::optional<RoundedRect> painted_shape;  // see WindowSpec
    // Where the window was, in the screen's logical pixels, when it was last hidden: a window
    // shown again comes back there rather than where the window manager puts a new one.
    struct Place {
      int x = 0;  // the top-left corner of the window manager's frame
      int y = 0;
      int width = 0;  // the content, without the frame
      int height = 0;
      int frame_width = 0;  // what the frame adds to the content's width and height
      int frame_height = 0;
      bool maximized = false;
    };
    std::optional<Place> hidden_place;
    // The window's place while it was last neither maximized nor minimized, noted once the window
    // manager has settled it: what a maximized window goes back to when the user un-maximizes it.
    std::optional<Place> normal_place;
    unsigned note_place_source = 0;  // the pending note's GLib timeout; 0 when none
    int min_width = 0;               // the content's smallest size, when it has one
    int min_height = 0;
    // The view of a page that stays down, taken out of the window for the notice that replaced
    // it and kept alive with the window, as the shell and WebDriver still name it.
    GObjectPtr<GtkWidget> parked_view;
    // The page stays down and the window has no room to say so: it is no longer shown.
    bool kept_hidden = false;
    // The user's latest button or key in the view: what lets a link open in the browser.
    UserInput input;
  };

 private:
  friend struct ShellCallbacks;
  friend struct SchemeCallbacks;

  Window* find(std::string_view label) const;
  Window* find(WebKitWebView* view) const;
  WebKitWebContext* context();
  void send_event(Window& window, const std::string& name, const std::string& json);
  // The app: and ipc: schemes (schemes_gtk.cpp).
  void register_schemes(WebKitWebContext* context);
  void handle_page_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  // Routes a parsed call from the window with this label. Main thread.
  void route_call(const std::string& label, rt::Invocation call);
  // Cuts a window with a painted shape to it while the screen is not composited, and lifts the
  // cut while it is. Main thread.
  void fit_to_compositing(Window& window);
  // Keeps a window's place as it is hidden, and gives it back as it is shown again; true when
  // the window is to be maximized once shown. Main thread.
  static void remember_place(Window& window);
  static bool restore_place(Window& window);
  // Where the window is now, as remember_place keeps it. Main thread.
  static Window::Place current_place(const Window& window);
  // The window's outer rectangle moved (and shrunk where it must) into the work area of the
  // monitor nearest to it (window_area_gtk.cpp). Main thread.
  static ScreenRect fit_on_nearest_monitor(const Window& window, const ScreenRect& outer,
                                           int frame_width, int frame_height);
  // A shown window that lies partly off its monitor's work area comes wholly into it. Main thread.
  static void bring_into_work_area(Window& window);
  // Notes the user's presses in the window's view; opens a link in the browser only when one
  // came just before, and logs the refusal otherwise (user_input_gtk.cpp). Main thread.
  static void note_user_input(Window& window);
  static bool open_for_user(const Window& window, const std::string& url);
  // The process behind the window's page died (revival_gtk.cpp): its page comes back after a
  // pause, or, after too many deaths, the window says so in its place. Main thread.
  void page_died(Window& window, bool out_of_memory);
  void revive_pages();
  void show_stopped_notice(Window& window);

  rt::MainThread& main_;
  ShellOptions options_;
  InvokeHandler invoke_;
  Offload offload_;
  WindowEventHandler window_event_;
  std::function<void()> quit_request_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  rt::PageQueue page_queue_;
  PageRevival revival_;
  // The windows whose pages the pending reload brings back: both pages share one process, and
  // its death reaches each of them.
  std::vector<std::string> dead_pages_;
  unsigned revive_source_ = 0;  // the pending reload's GLib timeout; 0 when none
  // Raises the memory killer's score of WebKit's processes as WebKit starts them.
  OomWatch oom_watch_;
  // The screen's "composited-changed" handler, disconnected when the shell goes.
  unsigned long composited_handler_ = 0;
  // What the transport script marks the calls it sends with; drawn once per process.
  const std::string mark_ = ipc::new_transport_mark();
  int exit_code_ = 0;
};

// Calls the page's event handler (window.__qwEvent) in `view` with the event's name and JSON
// payload, without waiting for it.
void deliver_page_event(WebKitWebView* view, const std::string& name, const std::string& json);

}  // namespace platform
