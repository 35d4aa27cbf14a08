// The page's side of the shell, independent of the webview: which calls are accepted, how a
// request becomes a command call, which calls the shell answers itself, which files the page's
// scheme serves, and the headers of every answer. The GTK shell only carries these decisions
// out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rt/invocation.hpp"

namespace platform::ipc {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
inline constexpr std::string_view kResourcePrefix = "/app/quillowind/ui";
// In development the page comes from Vite's server on this origin, and from nowhere else.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1450";
// Raw bodies carry pictures of a month card; nothing the page sends comes near this.
inline constexpr std::size_t kBodyLimit = 32u << 20;

// Endpoints the shell answers itself, before the dispatcher sees a name.
inline constexpr std::string_view kPageReady = "plugin:shell|page_ready";
inline constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

struct Refusal {
  rt::Responder::Refusal kind;
  std::string text;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The HTTP status of a refusal.
int status_of(rt::Responder::Refusal kind);

// The command named by a request path ("/app_version", "/plugin%3Aopener%7Copen_url").
// Malformed escapes and control characters give nullopt.
std::optional<std::string> command_from_path(std::string_view path);

// Only our own page may call: the request must come from one of our views and carry our
// page's origin (`page_origin`: kPageOrigin, or kDevServerOrigin in development). A framed
// payment page or any other origin is refused.
std::optional<Refusal> check_caller(bool from_our_view, std::optional<std::string_view> origin,
                                    std::string_view page_origin = kPageOrigin);

// The header that marks a call as sent by the shell's transport script. WebKit fails hard (the
// whole process with it) when asked for a request body that holds a Blob, and a request does not
// say what its body holds. The transport script, which runs before any of the page's own and
// keeps the mark where the page cannot reach it, sends only bodies of plain bytes, and marks
// them; a body without the mark is never read.
inline constexpr std::string_view kMarkHeader = "X-Quillowind-Transport";

// A fresh mark: 32 hex digits from the system's random source.
std::string new_transport_mark();

// Whether a call's body may be read: its headers (lower-case names) must carry `mark`, a space
// and the length in bytes of the body it goes with. Gives that length, which the body read back
// must have: the engine can hand over a body the transport did not send (a Blob, read as
// nothing), and it is then refused rather than run as an empty call.
std::variant<std::size_t, Refusal> check_mark(const std::map<std::string, std::string>& headers,
                                              std::string_view mark);

// Commands are answered at ipc://localhost only; another host is a mistake or a probe.
std::optional<Refusal> check_address(std::string_view uri);

// A call's method and caller, checked before anything else is read: our page, then POST.
std::optional<Refusal> check_call(bool from_our_view, std::optional<std::string_view> origin,
                                  std::string_view method,
                                  std::string_view page_origin = kPageOrigin);

// The answer to a CORS preflight (OPTIONS), which the page's calls with a JSON body or extra
// headers send first. Only our page is told what it may send.
struct Preflight {
  int status = 204;
  Headers headers;
};
Preflight preflight(bool refused, std::string_view page_origin = kPageOrigin);

// A checked call's request: its path, Content-Type, headers (lower-case names), the reading
// of its body (at most one byte past kBodyLimit), which waits until the name is known good, and
// the body's length as its mark declares it (check_mark).
struct CallRequest {
  std::string_view path;
  std::optional<std::string_view> content_type;
  std::map<std::string, std::string> headers;
  std::function<Result<std::vector<std::uint8_t>>()> read_body;
  std::size_t length = 0;
};

// The command call the request makes, without its reply channel: a raw body with its headers,
// or JSON arguments. A malformed name, an unreadable or malformed body, one over the limit or
// one of another length than declared is refused. It is read_call followed by parse_call.
std::variant<rt::Invocation, Refusal> make_call(CallRequest request);

// The first half of make_call: the name and the body, read but not yet parsed. A JSON call's
// body holds its text until parse_call.
std::variant<rt::Invocation, Refusal> read_call(CallRequest request);

// The second half: a JSON call's body becomes its arguments (a raw call passes unchanged).
std::variant<rt::Invocation, Refusal> parse_call(rt::Invocation call);

// JSON bodies up to this size are parsed where they arrive; a larger one takes long enough to
// stall every other call of the main thread, so it is parsed on a worker. The page's own calls
// stay far below it, and so keep their order.
inline constexpr std::size_t kInlineParseLimit = 64u << 10;
bool parse_off_main(const rt::Invocation& call);

// Who answers a call: the shell itself, for its internal endpoints, or the dispatcher.
enum class Route { PageReady, OpenUrl, Dispatcher };
Route route_of(std::string_view name);

// The link an open_url call asks for: a url and no program, and a link the page may open.
std::variant<std::string, Refusal> link_to_open(const rt::Json& args);

// The headers of a reply to a call. Every one carries the CORS header: the page (app://) and
// the transport (ipc://) are different origins.
Headers reply_headers(std::string_view content_type, std::string_view page_origin = kPageOrigin);
// The globals the shell gives every page before its own scripts run: the window's label, and the
// payment hosts the content security policy lets it frame (the page frames a payment address
// only when it is on one of these).
std::string page_globals(std::string_view label, const std::vector<std::string>& payment_hosts);

// The headers of a served page file: its type, and the content security policy.
Headers page_headers(std::string_view content_type, std::string_view csp);

// A JSON body's arguments: an object, or {} for an empty body.
Result<rt::Json> parse_args(std::span<const std::uint8_t> body);

// Whether the body is raw bytes rather than JSON arguments.
bool is_raw_body(std::optional<std::string_view> content_type);

// Links the page may open in the user's browser: http, https, mailto and tel only.
bool is_openable_link(std::string_view url);

// Whether an address is one of our own page's: the scheme, host and port of `page_origin`
// exactly (app://localhost, or the development server's), any path.
bool is_page_url(std::string_view url, std::string_view page_origin = kPageOrigin);

// Which frame a navigation is for. WebKit does not say when it first asks about a navigation;
// it says so once the response arrives, and some loads (about:, a failed lookup) never get one.
enum class NavigationFrame { Unknown, Main, Sub };

// Who started a navigation: the page's content on its own (its script, a frame's own loads), the
// user through the page (a click on a link, a key, a file dropped on it: WebKit says it came
// with a user gesture), or the view's owner through WebKit's API (the shell's own loads;
// WebDriver's under automation).
enum class NavigationStarter { Content, User, Owner };

enum class Navigation {
  Follow,         // our own page (a reload, one of its routes), a frame's load (the content
                  // security policy decides what a frame may show), or one that goes on until
                  // WebKit says which frame it is for
  OpenInBrowser,  // a web, mail or phone link: the user's browser opens it, the page stays
  Refuse,         // anything else: the page stays where it is
};

// What becomes of a navigation of a window's page. A window shows nothing but our page unless
// its owner loads something else into it. A link goes to the browser when the user starts it,
// never when a script or a frame loads it by itself: what nobody started is refused before its
// request goes out, unless it may be a frame's load of a page on `frame_hosts`, the https hosts
// the content security policy lets the page frame ("*.example.com" for any name under it,
// "host:*" for any port).
Navigation navigation_for(std::string_view url, NavigationFrame frame, NavigationStarter starter,
                          std::string_view page_origin = kPageOrigin,
                          std::span<const std::string> frame_hosts = {});

// An address as the log may show it: no query or fragment (they can carry tokens), and cut short
// (a data: address can be megabytes).
std::string loggable_url(std::string_view url);

// The resource that serves a page path; unknown paths fall back to the page itself.
// `exists` tells whether a resource path is present.
template <class Exists>
std::string resource_for(std::string_view path, Exists exists);
std::string normalise_page_path(std::string_view path);

// The Content-Type of a served file, from its extension.
std::string_view mime_type(std::string_view path);

template <class Exists>
std::string resource_for(std::string_view path, Exists exists) {
  std::string candidate = std::string(kResourcePrefix) + normalise_page_path(path);
  if (candidate.back() != '/' && exists(candidate)) return candidate;
  return std::string(kResourcePrefix) + "/index.html";
}

}  // namespace platform::ipc
