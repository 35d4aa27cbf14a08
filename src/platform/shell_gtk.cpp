#include "platform/shell_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "platform/gobject_ptr.hpp"
#include "platform/ipc.hpp"
#include "platform/opener.hpp"
#include "util/json.hpp"
#include "util/logger.hpp"

namespace platform {

struct GtkShell::Window {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;
  GtkShell* shell = nullptr;
};

namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

using Refusal = rt::Responder::Refusal;

guint status_of(Refusal kind) {
  switch (kind) {
    case Refusal::BadRequest:
      return 400;
    case Refusal::Forbidden:
      return 403;
    case Refusal::NotFound:
      return 404;
    case Refusal::TooLarge:
      return 413;
    case Refusal::Failed:
      return 500;
  }
  return 500;
}

// Finishes a request with a body, on the main thread. Every reply to the page carries the
// CORS header: the page (app://) and the transport (ipc://) are different origins.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            GBytes* body) {
  gsize size = 0;
  g_bytes_get_data(body, &size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // fetch() only sees a Content-Type that is among the response's headers.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(ipc::kPageOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GBytes* bytes_of(std::string_view text) {
  return g_bytes_new(text.data(), text.size());
}

// The reply channel of one ipc: request. Answers from any thread are carried to the main
// thread, where WebKit wants the request finished.
class GtkResponder final : public rt::Responder {
 public:
  GtkResponder(WebKitURISchemeRequest* request, rt::MainThread& main)
      : request_(ref_object(request)), main_(main) {}

  ~GtkResponder() override {
    // A call nobody answered would leave the page's promise pending for ever.
    if (!answered_.exchange(true)) {
      post(500, "text/plain; charset=utf-8", bytes_of("the command ended without an answer"));
    }
  }

  void json(std::string json_text) override {
    if (answered_.exchange(true)) return;
    post(200, "application/json", bytes_of(json_text));
  }
  void bytes(std::vector<std::uint8_t> data) override {
    if (answered_.exchange(true)) return;
    post(200, "application/octet-stream", g_bytes_new(data.data(), data.size()));
  }
  void fail(Refusal kind, std::string text) override {
    if (answered_.exchange(true)) return;
    post(status_of(kind), "text/plain; charset=utf-8", bytes_of(text));
  }

 private:
  void post(guint status, const char* type, GBytes* body) {
    auto* request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request_.get()));
    main_.post([request, status, type, body] {
      finish(request, status, type, body);
      g_bytes_unref(body);
      g_object_unref(request);
    });
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  rt::MainThread& main_;
  std::atomic<bool> answered_{false};
};

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* v = soup_message_headers_get_one(headers, name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Reads at most limit + 1 bytes, so that an oversized body is recognised without reading it.
Result<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::vector<std::uint8_t> body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  while (body.size() <= limit) {
    GError* raw = nullptr;
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &raw);
    GErrorPtr error(raw);
    if (n < 0)
      return std::unexpected(AppError::runtime(
          fmt::format("malformed request body: {}", error ? error->message : "unreadable")));
    if (n == 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

// Scripts every page gets before its own: the window's label, and the link opener that sends
// web links meant for a new tab (or clicked with Ctrl or Shift) to the user's browser.
std::string page_scripts(const std::string& label) {
  return "window.__QW_LABEL__ = " + util::json::to_text(label) + ";\n" + R"JS(
(function () {
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var target = event.target;
    var link = target && target.closest ? target.closest("a[href]") : null;
    if (!link || typeof link.href !== "string") return;
    if (!/^(https?|mailto|tel):/i.test(link.href)) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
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

// C callbacks of GTK and WebKit. None of them lets an exception escape.
struct ShellCallbacks {
  static void page_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
      static_cast<GtkShell*>(self)->handle_page_request(request);
    } catch (const std::exception& e) {
      log()->error("serving the page failed: {}", e.what());
    }
  }

  static void ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
      static_cast<GtkShell*>(self)->handle_ipc_request(request);
    } catch (const std::exception& e) {
      log()->error("a command call failed: {}", e.what());
    }
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    auto& handler = w->shell->window_event_;
    bool handled = false;
    try {
      handled = handler && handler(w->label, WindowEvent::CloseRequested);
    } catch (const std::exception& e) {
      log()->error("the window event handler failed: {}", e.what());
    }
    return handled ? TRUE : FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->window = nullptr;
    w->view = nullptr;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // A (re)loading page has no listeners yet: hold its events until it says it is ready.
    if (event == WEBKIT_LOAD_STARTED) w->shell->page_queue_.loading(w->label);
  }

  static gboolean web_process_terminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    log()->error("the page of window {} stopped ({}); reloading it", w->label,
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
    webkit_web_view_reload(view);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    // Pages never open windows of their own; web links go to the browser through the opener.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && ipc::is_openable_link(uri)) open_link(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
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

  static gboolean quit_on_signal(gpointer self) {
    static_cast<GtkShell*>(self)->quit(0);
    return G_SOURCE_REMOVE;
  }
};

GtkShell::GtkShell(rt::MainThread& main, ShellOptions options)
    : main_(main), options_(std::move(options)) {
  gtk_init(nullptr, nullptr);
  g_set_application_name("Quillowind");
  g_unix_signal_add(SIGTERM, ShellCallbacks::quit_on_signal, this);
  g_unix_signal_add(SIGINT, ShellCallbacks::quit_on_signal, this);
}

GtkShell::~GtkShell() {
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
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  auto* security = webkit_web_context_get_security_manager(context_);
  for (auto scheme : {ipc::kPageScheme, ipc::kIpcScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, "app", ShellCallbacks::page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, "ipc", ShellCallbacks::ipc_request, this,
                                         nullptr);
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
  if (!spec.resizable) gtk_widget_set_size_request(win, spec.width, spec.height);
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->first;
    hints.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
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
      webkit_user_script_new(page_scripts(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  Window* main_window = find("main");
  GtkWidget* view_widget = nullptr;
  if (main_window && main_window->view) {
    // Related views share the main view's web process, and its automation setting too.
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_window->view,
                                          "user-content-manager", content, nullptr));
  } else {
    view_widget = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "user-content-manager", content,
        "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  }
  g_object_unref(content);
  auto* view = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("QW_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(win), view_widget);
  gtk_widget_show(view_widget);

  w->window = win;
  w->view = view;
  Window* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(ShellCallbacks::delete_event), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(ShellCallbacks::destroyed), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::load_changed), raw);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(ShellCallbacks::web_process_terminated), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), raw);
  if (options_.automation)
    g_signal_connect(view, "close", G_CALLBACK(ShellCallbacks::view_close), raw);
  windows_.emplace(spec.label, std::move(w));

  page_queue_.loading(spec.label);
  std::string uri = std::string(ipc::kPageRoot) + spec.url;
  webkit_web_view_load_uri(view, uri.c_str());
  if (spec.visible) gtk_widget_show(win);
  return {};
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

Result<void> GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_widget_show(w->window);
  return {};
}

Result<void> GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(no_window(label));
  gtk_widget_hide(w->window);
  return {};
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
  if (!w.view) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "payload", "s", json.c_str());
  static constexpr char kBody[] =
      "if (typeof window.__qwEvent === 'function') window.__qwEvent(name, JSON.parse(payload));";
  webkit_web_view_call_async_javascript_function(w.view, kBody, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::handle_page_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string resource = ipc::resource_for(path ? path : "/", [](const std::string& p) {
    return g_resources_get_info(p.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                                nullptr) == TRUE;
  });
  GBytesPtr bytes(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) {
    GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page is missing: %s", resource.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  gsize size = 0;
  g_bytes_get_data(bytes.get(), &size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  std::string type(ipc::mime_type(resource));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", options_.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
  Window* from = find(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto origin = header(headers, "Origin");
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  std::string method = raw_method ? raw_method : "GET";
  auto refused = ipc::check_caller(from != nullptr, origin);
  if (refused)
    log()->warn("refused a command call from {}", origin.value_or("a page without an origin"));

  if (method == "OPTIONS") {
    // The preflight of a call with a JSON body or extra headers.
    GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), refused ? 403 : 204, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!refused) {
      soup_message_headers_append(h, "Access-Control-Allow-Origin",
                                  std::string(ipc::kPageOrigin).c_str());
      soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
      soup_message_headers_append(h, "Access-Control-Allow-Headers", "Content-Type, month");
      soup_message_headers_append(h, "Access-Control-Max-Age", "600");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), h);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }

  auto reply = std::make_shared<GtkResponder>(request, main_);
  if (refused) {
    reply->fail(refused->kind, refused->text);
    return;
  }
  if (method != "POST") {
    reply->fail(Refusal::BadRequest, "commands are called with POST");
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  auto name = ipc::command_from_path(path ? path : "");
  if (!name) {
    reply->fail(Refusal::BadRequest, "malformed command name");
    return;
  }
  auto body = read_body(request, ipc::kBodyLimit);
  if (!body) {
    reply->fail(Refusal::BadRequest, body.error().display());
    return;
  }
  if (body->size() > ipc::kBodyLimit) {
    reply->fail(Refusal::TooLarge, "request body too large");
    return;
  }

  rt::Invocation call;
  call.name = *name;
  call.reply = reply;
  if (ipc::is_raw_body(header(headers, "Content-Type"))) {
    call.body = std::move(*body);
    soup_message_headers_foreach(
        headers,
        [](const char* n, const char* v, gpointer data) {
          std::string key(n);
          for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
          (*static_cast<std::map<std::string, std::string>*>(data))[key] = v;
        },
        &call.headers);
  } else {
    auto args = ipc::parse_args(*body);
    if (!args) {
      reply->fail(Refusal::BadRequest, args.error().display());
      return;
    }
    call.args = std::move(*args);
  }

  if (call.name == ipc::kPageReady) {
    for (auto& event : page_queue_.ready(from->label)) send_event(*from, event.name, event.json);
    reply->json("null");
    return;
  }
  if (call.name == ipc::kOpenUrl) {
    auto url = call.args.find("url");
    auto with = call.args.find("with");
    if (url == call.args.end() || !url->is_string() ||
        (with != call.args.end() && !with->is_null())) {
      reply->fail(Refusal::BadRequest, "open_url takes a url and no program");
      return;
    }
    if (!ipc::is_openable_link(url->get<std::string>())) {
      reply->fail(Refusal::Forbidden, "only web, mail and phone links can be opened");
      return;
    }
    open_link(url->get<std::string>());
    reply->json("null");
    return;
  }
  if (!invoke_ || !invoke_(std::move(call)))
    reply->fail(Refusal::NotFound, fmt::format("Command {} not found", *name));
}

}  // namespace platform
