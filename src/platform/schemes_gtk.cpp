// The shell's two URI schemes on WebKitGTK: app: serves the page from the embedded resources,
// ipc: carries the page's command calls. What to serve, what to accept and how to answer are
// decided in ipc.cpp; this file reads WebKit's requests and writes its responses.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include <fmt/format.h>

#include "lang/lang.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/ipc.hpp"
#include "platform/opener.hpp"
#include "platform/shell_gtk.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {
namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

using Refusal = rt::Responder::Refusal;

// Hands the response to WebKit, which takes the headers.
void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
             GBytes* body, const ipc::Headers& headers) {
  // Only the size is read here, as the stream's length for WebKit; the stream takes its own
  // reference to body, so the caller still unrefs it.
  gsize size = 0;
  g_bytes_get_data(body, &size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // An empty type, which the preflight answer passes, leaves the response's content type unset.
  if (!content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Copies text into a new GBytes that the caller must unref; post's task does this after
// responding.
GBytes* bytes_of(std::string_view text) {
  return g_bytes_new(text.data(), text.size());
}

// The reply channel of one ipc: request. Answers from any thread are carried to the main
// thread, where WebKit wants the request finished.
class GtkResponder final : public rt::Responder {
 public:
  // Takes its own reference to the request, so the request stays alive while a command runs past
  // WebKit's callback.
  GtkResponder(WebKitURISchemeRequest* request, rt::MainThread& main, std::string page_origin)
      : request_(ref_object(request)), main_(main), page_origin_(std::move(page_origin)) {}

  // This runs when the last shared reference is dropped, on whichever thread that is; post still
  // carries the answer to the main thread.
  ~GtkResponder() override {
    // A call nobody answered would leave the page's promise pending for ever.
    if (!answered_.exchange(true)) {
      post(500, "text/plain; charset=utf-8", bytes_of("the command ended without an answer"));
    }
  }

  // answered_ lets exactly one of json, bytes, fail or the destructor answer. exchange returns
  // true for every later call, which then returns before building a body.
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
    post(static_cast<guint>(ipc::status_of(kind)), "text/plain; charset=utf-8", bytes_of(text));
  }

 private:
  // The task owns body and its own reference to the request, and reply_headers is computed now, so
  // the task touches nothing of the responder even if it is gone. type is captured as a pointer,
  // which holds because every caller passes a string literal.
  void post(guint status, const char* type, GBytes* body) {
    auto* request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request_.get()));
    main_.post([request, status, type, body, headers = ipc::reply_headers(type, page_origin_)] {
      respond(request, status, type, body, headers);
      g_bytes_unref(body);
      g_object_unref(request);
    });
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  rt::MainThread& main_;
  const std::string page_origin_;
  std::atomic<bool> answered_{false};
};

// Gives the header's single value from soup_message_headers_get_one, or nullopt when there are no
// headers or the name is absent.
std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* v = soup_message_headers_get_one(headers, name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Every header, by lower-case name.
std::map<std::string, std::string> all_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* n, const char* v, gpointer data) {
        // Names are lower-cased so that lookups ignore case; a name repeated in the request keeps
        // its last value.
        std::string key(n);
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = v;
      },
      &out);
  return out;
}

// Reads at most limit + 1 bytes, so that an oversized body is recognised without reading it.
Result<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  std::vector<std::uint8_t> body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  // A request without a body stream yields an empty body, not an error.
  if (!stream) return body;
  std::uint8_t chunk[64 * 1024];
  // Each read takes up to a whole chunk, so reading stops only once the size passes limit. With a
  // limit of 100000, a 200000-byte body stops after two reads, at 131072 bytes.
  while (body.size() <= limit) {
    GError* raw = nullptr;
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &raw);
    GErrorPtr error(raw);
    if (n < 0)
      return std::unexpected(AppError::runtime(
          fmt::format("malformed request body: {}", error ? error->message : "unreadable")));
    // A read of zero bytes is the end of the stream.
    if (n == 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

}  // namespace

// WebKit's callbacks for the schemes. None of them lets an exception escape.
struct SchemeCallbacks {
  static void page_request(WebKitURISchemeRequest* request, gpointer self) {
    util::guarded(*log(), "serving the page failed",
                  [&] { static_cast<GtkShell*>(self)->handle_page_request(request); });
  }

  static void ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    util::guarded(*log(), "a command call failed",
                  [&] { static_cast<GtkShell*>(self)->handle_ipc_request(request); });
  }
};

// Each scheme is made secure and CORS-enabled in the security manager. The handlers get this shell
// as their data with no destroy notify, so the shell must outlive the context.
void GtkShell::register_schemes(WebKitWebContext* context) {
  auto* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {ipc::kPageScheme, ipc::kIpcScheme}) {
    // The scheme constant is copied into a std::string to get null-terminated text.
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(ipc::kPageScheme).c_str(),
                                         SchemeCallbacks::page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(ipc::kIpcScheme).c_str(),
                                         SchemeCallbacks::ipc_request, this, nullptr);
}

void GtkShell::handle_page_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // resource_for receives a test for whether a path exists among the compiled-in GResources. The
  // name it returns may still be missing, and the lookup below then finishes the request with a
  // not-found error instead of a response.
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
  const auto type = ipc::mime_type(resource);
  // bytes keeps its own reference; respond's stream takes another for as long as WebKit reads it.
  respond(request, 200, type, bytes.get(), ipc::page_headers(type, options_.csp));
}

// The checks run in a fixed order, and each refusal answers at once: caller and origin, then
// method, then address, then the transport mark, then reading the call. An OPTIONS preflight is
// answered before any responder exists, even when the caller is refused.
void GtkShell::handle_ipc_request(WebKitURISchemeRequest* request) {
  // This is null when the request comes from no known window; the checks receive only that fact.
  Window* from = find(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto origin = header(headers, "Origin");
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  std::string method = raw_method ? raw_method : "GET";
  // A refused caller is only logged here; the checks below decide the answer.
  const bool refused = ipc::check_caller(from != nullptr, origin, options_.page_origin).has_value();
  if (refused)
    log()->warn("refused a command call from {}", origin.value_or("a page without an origin"));

  if (method == "OPTIONS") {
    auto answer = ipc::preflight(refused, options_.page_origin);
    GBytesPtr empty(g_bytes_new(nullptr, 0));
    // Status and headers come from the preflight, and the body is empty.
    respond(request, static_cast<guint>(answer.status), "", empty.get(), answer.headers);
    return;
  }

  // The responder is created before the remaining checks so that every refusal answers through it;
  // one dropped unanswered still sends a 500.
  auto reply = std::make_shared<GtkResponder>(request, main_, options_.page_origin);
  if (auto refusal = ipc::check_call(from != nullptr, origin, method, options_.page_origin)) {
    reply->fail(refusal->kind, refusal->text);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (auto refusal = ipc::check_address(uri ? uri : "")) {
    reply->fail(refusal->kind, refusal->text);
    return;
  }
  auto fields = all_headers(headers);
  // Whatever the page did, a body that did not come from the transport script is never asked
  // of WebKit: it may hold a Blob, and reading one takes the whole process down.
  auto checked = ipc::check_mark(fields, mark_);
  if (auto* refusal = std::get_if<ipc::Refusal>(&checked)) {
    log()->warn("refused a command call whose body the transport did not send");
    reply->fail(refusal->kind, refusal->text);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto content_type = header(headers, "Content-Type");
  // read_call receives the body as a function to call rather than as bytes, along with the size
  // that check_mark found.
  auto read = ipc::read_call({path ? path : "", content_type, std::move(fields),
                              [request] { return read_body(request, ipc::kBodyLimit); },
                              std::get<std::size_t>(checked)});
  if (auto* refusal = std::get_if<ipc::Refusal>(&read)) {
    reply->fail(refusal->kind, refusal->text);
    return;
  }
  auto call = std::get<rt::Invocation>(std::move(read));
  // From here on the invocation carries the responder, so whichever code ends up holding the call
  // can answer it.
  call.reply = reply;
  // When there is an offload function and parse_off_main picks the call, parsing moves off the
  // main thread; routing always comes back to it through main_.post.
  if (offload_ && ipc::parse_off_main(call)) {
    // The body waits in the call; the request itself needs nothing more from WebKit until it
    // is answered, which the responder brings back to the main thread.
    offload_([this, label = from->label, call = std::move(call)]() mutable {
      // The reply is copied before parse_call moves the call away, so it survives both for
      // refusals and for a parse that throws.
      auto reply = call.reply;
      const bool ran = util::guarded(*log(), "parsing a command call failed", [&] {
        auto parsed = ipc::parse_call(std::move(call));
        if (auto* refusal = std::get_if<ipc::Refusal>(&parsed)) {
          reply->fail(refusal->kind, refusal->text);
          return;
        }
        main_.post([this, label, parsed = std::get<rt::Invocation>(std::move(parsed))]() mutable {
          util::guarded(*log(), "a command call failed",
                        [&] { route_call(label, std::move(parsed)); });
        });
      });
      // ran is false when guarded caught a failure. If the reply had already answered, fail does
      // nothing.
      if (!ran) reply->fail(Refusal::Failed, "the command call could not be read");
    });
    return;
  }
  auto parsed = ipc::parse_call(std::move(call));
  if (auto* refusal = std::get_if<ipc::Refusal>(&parsed)) {
    reply->fail(refusal->kind, refusal->text);
    return;
  }
  route_call(from->label, std::get<rt::Invocation>(std::move(parsed)));
}

void GtkShell::route_call(const std::string& label, rt::Invocation call) {
  // The reply is kept apart from call because the Dispatcher branch moves call into invoke_.
  auto reply = call.reply;
  switch (ipc::route_of(call.name)) {
    case ipc::Route::PageReady:
      // The window may have closed since the call arrived; the page still gets its null answer.
      if (Window* from = find(label)) {
        // Events queued while the page loaded are sent before the ready handler runs.
        for (auto& event : page_queue_.ready(from->label))
          send_event(*from, event.name, event.json);
        if (window_event_) {
          util::guarded(*log(), "a page's ready handler failed",
                        [&] { (void)window_event_(from->label, WindowEvent::PageReady); });
        }
      }
      reply->json("null");
      return;
    case ipc::Route::OpenUrl: {
      auto link = ipc::link_to_open(call.args);
      if (auto* refusal = std::get_if<ipc::Refusal>(&link)) {
        reply->fail(refusal->kind, refusal->text);
        return;
      }
      const Window* from = find(label);
      // A missing window and an open that open_for_user declines both answer Forbidden with the
      // notice in the UI language.
      if (!from || !open_for_user(*from, std::get<std::string>(link))) {
        reply->fail(Refusal::Forbidden,
                    std::string(unprompted_open_refusal(lang::ui_is_chinese())));
        return;
      }
      reply->json("null");
      return;
    }
    case ipc::Route::Dispatcher: {
      const std::string name = call.name;
      // When there is no invoke_, or it returns false, the answer is NotFound. The name is copied
      // first because call, with its reply, is moved into invoke_.
      if (!invoke_ || !invoke_(std::move(call)))
        reply->fail(Refusal::NotFound, fmt::format("Command {} not found", name));
      return;
    }
  }
}

}  // namespace platform
