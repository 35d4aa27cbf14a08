#include "platform/ipc.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "util/json.hpp"
#include "util/json_strict.hpp"

namespace platform::ipc {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An address's scheme and authority, lower-cased: "app://localhost/x" gives {"app", "localhost"}.
std::optional<std::pair<std::string, std::string>> origin_parts(std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  return std::pair{lower(address.substr(0, colon)),
                   lower(rest.substr(0, rest.find_first_of("/?#")))};
}

// Whether `url` has exactly the scheme, host and port of `origin`: no user, no longer name that
// merely begins with it.
bool same_origin(std::string_view url, std::string_view origin) {
  auto ours = origin_parts(origin);
  auto theirs = origin_parts(url);
  return ours && theirs && *ours == *theirs;
}

}  // namespace

int status_of(rt::Responder::Refusal kind) {
  using Kind = rt::Responder::Refusal;
  switch (kind) {
    case Kind::BadRequest:
      return 400;
    case Kind::Forbidden:
      return 403;
    case Kind::NotFound:
      return 404;
    case Kind::TooLarge:
      return 413;
    case Kind::Failed:
      return 500;
  }
  return 500;
}

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  // A query or fragment is not part of a command name.
  path = path.substr(0, path.find_first_of("?#"));
  auto name = percent_decode(path);
  if (!name) return std::nullopt;
  for (unsigned char c : *name)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return name;
}

std::optional<Refusal> check_caller(bool from_our_view, std::optional<std::string_view> origin,
                                    std::string_view page_origin) {
  if (!from_our_view || !origin || *origin != page_origin)
    return Refusal{rt::Responder::Refusal::Forbidden,
                   "this page is not allowed to call the application"};
  return std::nullopt;
}

std::optional<Refusal> check_call(bool from_our_view, std::optional<std::string_view> origin,
                                  std::string_view method, std::string_view page_origin) {
  if (auto refused = check_caller(from_our_view, origin, page_origin)) return refused;
  if (method != "POST")
    return Refusal{rt::Responder::Refusal::BadRequest, "commands are called with POST"};
  return std::nullopt;
}

std::string new_transport_mark() {
  [[maybe_unused]] static const bool ready = sodium_init() >= 0;
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  std::string mark;
  for (unsigned char b : raw) mark += fmt::format("{:02x}", b);
  return mark;
}

std::variant<std::size_t, Refusal> check_mark(const std::map<std::string, std::string>& headers,
                                              std::string_view mark) {
  const Refusal unmarked{rt::Responder::Refusal::BadRequest,
                         "malformed request body: only the page's own transport can send a body"};
  auto sent = headers.find(lower(kMarkHeader));
  if (mark.empty() || sent == headers.end()) return unmarked;
  // "<mark> <length>", the length in decimal digits and nothing else.
  std::string_view value = sent->second;
  if (value.size() < mark.size() + 2 || value[mark.size()] != ' ' ||
      sodium_memcmp(value.data(), mark.data(), mark.size()) != 0)
    return unmarked;
  std::string_view digits = value.substr(mark.size() + 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return unmarked;
  std::size_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc{} || end != digits.data() + digits.size()) return unmarked;
  return length;
}

std::optional<Refusal> check_address(std::string_view uri) {
  if (same_origin(uri, kIpcOrigin)) return std::nullopt;
  return Refusal{rt::Responder::Refusal::NotFound, "commands are answered at ipc://localhost only"};
}

Preflight preflight(bool refused, std::string_view page_origin) {
  if (refused) return {403, {}};
  return {204,
          {{"Access-Control-Allow-Origin", std::string(page_origin)},
           {"Access-Control-Allow-Methods", "POST"},
           {"Access-Control-Allow-Headers", fmt::format("Content-Type, month, {}", kMarkHeader)},
           {"Access-Control-Max-Age", "600"}}};
}

std::variant<rt::Invocation, Refusal> make_call(CallRequest request) {
  auto read = read_call(std::move(request));
  if (auto* refusal = std::get_if<Refusal>(&read)) return std::move(*refusal);
  return parse_call(std::get<rt::Invocation>(std::move(read)));
}

std::variant<rt::Invocation, Refusal> read_call(CallRequest request) {
  using Kind = rt::Responder::Refusal;
  auto name = command_from_path(request.path);
  if (!name) return Refusal{Kind::BadRequest, "malformed command name"};
  auto body = request.read_body ? request.read_body() : Result<std::vector<std::uint8_t>>{};
  if (!body) return Refusal{Kind::BadRequest, body.error().display()};
  if (body->size() > kBodyLimit) return Refusal{Kind::TooLarge, "request body too large"};
  if (body->size() != request.length)
    return Refusal{
        Kind::BadRequest,
        fmt::format("malformed request body: {} bytes arrived where the transport sent {}",
                    body->size(), request.length)};
  rt::Invocation call;
  call.name = std::move(*name);
  call.body = std::move(*body);
  if (is_raw_body(request.content_type)) {
    // The mark is the transport's, not a parameter of the command.
    request.headers.erase(lower(kMarkHeader));
    call.headers = std::move(request.headers);
    call.raw = true;
  }
  return call;
}

std::variant<rt::Invocation, Refusal> parse_call(rt::Invocation call) {
  if (call.raw) return call;
  auto args = parse_args(call.body);
  if (!args) return Refusal{rt::Responder::Refusal::BadRequest, args.error().display()};
  call.args = std::move(*args);
  call.body = {};
  return call;
}

bool parse_off_main(const rt::Invocation& call) {
  return !call.raw && call.body.size() > kInlineParseLimit;
}

Route route_of(std::string_view name) {
  if (name == kPageReady) return Route::PageReady;
  if (name == kOpenUrl) return Route::OpenUrl;
  return Route::Dispatcher;
}

std::variant<std::string, Refusal> link_to_open(const rt::Json& args) {
  using Kind = rt::Responder::Refusal;
  auto url = args.find("url");
  auto with = args.find("with");
  if (url == args.end() || !url->is_string() || (with != args.end() && !with->is_null()))
    return Refusal{Kind::BadRequest, "open_url takes a url and no program"};
  auto link = url->get<std::string>();
  if (!is_openable_link(link))
    return Refusal{Kind::Forbidden, "only web, mail and phone links can be opened"};
  return link;
}

Headers reply_headers(std::string_view content_type, std::string_view page_origin) {
  // fetch() only sees a Content-Type that is among the response's headers.
  return {{"Content-Type", std::string(content_type)},
          {"Access-Control-Allow-Origin", std::string(page_origin)},
          {"Cache-Control", "no-store"}};
}

std::string page_globals(std::string_view label, const std::vector<std::string>& payment_hosts) {
  // As JSON: JSON text is a JavaScript literal, with every character of the values escaped.
  return fmt::format("window.__QW_LABEL__ = {};\nwindow.__QW_PAYMENT_HOSTS__ = {};\n",
                     util::json::to_text(util::json::Json(std::string(label))),
                     util::json::to_text(util::json::Json(payment_hosts)));
}

Headers page_headers(std::string_view content_type, std::string_view csp) {
  return {{"Content-Type", std::string(content_type)},
          {"Content-Security-Policy", std::string(csp)},
          {"X-Content-Type-Options", "nosniff"}};
}

Result<rt::Json> parse_args(std::span<const std::uint8_t> body) {
  if (body.empty()) return rt::Json::object();
  // Strict: a key sent twice would otherwise be resolved silently to one of its values.
  auto parsed = util::json::parse_strict(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!parsed)
    return std::unexpected(
        AppError::runtime(fmt::format("malformed request body: {}", parsed.error().text())));
  if (!parsed->is_object())
    return std::unexpected(AppError::runtime("malformed request body: expected a JSON object"));
  return std::move(*parsed);
}

bool is_raw_body(std::optional<std::string_view> content_type) {
  return content_type && lower(*content_type).starts_with("application/octet-stream");
}

bool is_openable_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

bool is_page_url(std::string_view url, std::string_view page_origin) {
  return same_origin(url, page_origin);
}

namespace {

// Web addresses a frame may show: https, which the content security policy also asks for.
bool is_https(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != "https") return false;
  std::string_view rest = url.substr(colon + 1);
  return rest.starts_with("//") && rest.size() > 2;
}

// Whether `host` (lower-case, no port) is what a policy's host names: "*.name" any host under it.
bool host_matches(std::string_view host, std::string_view pattern) {
  if (pattern.starts_with("*.")) {
    std::string_view suffix = pattern.substr(1);  // ".name"
    return host.size() > suffix.size() && host.ends_with(suffix);
  }
  return host == pattern;
}

// Whether an address is one of the pages the frames may show: https on one of `hosts`, at the
// port the host names ("*" any) or else the default one. An address with a user name is none.
bool may_be_a_frame(std::string_view url, std::span<const std::string> hosts) {
  if (!is_https(url)) return false;
  auto parts = origin_parts(url);
  if (!parts || parts->second.find_first_of("@[]") != std::string::npos) return false;
  std::string_view authority = parts->second;
  auto colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  std::string_view port =
      colon == std::string_view::npos ? std::string_view("443") : authority.substr(colon + 1);
  if (host.empty()) return false;
  for (const auto& entry : hosts) {
    std::string allowed = lower(entry);
    auto allowed_colon = allowed.rfind(':');
    std::string_view allowed_host = std::string_view(allowed).substr(0, allowed_colon);
    std::string_view allowed_port = allowed_colon == std::string::npos
                                        ? std::string_view("443")
                                        : std::string_view(allowed).substr(allowed_colon + 1);
    if (host_matches(host, allowed_host) && (allowed_port == "*" || allowed_port == port))
      return true;
  }
  return false;
}

}  // namespace

Navigation navigation_for(std::string_view url, NavigationFrame frame, NavigationStarter starter,
                          std::string_view page_origin, std::span<const std::string> frame_hosts) {
  if (starter == NavigationStarter::Owner || is_page_url(url, page_origin))
    return Navigation::Follow;
  bool link = is_openable_link(url);
  // Only the user's own click sends a link to the browser.
  auto clicked =
      starter == NavigationStarter::User ? Navigation::OpenInBrowser : Navigation::Refuse;
  switch (frame) {
    case NavigationFrame::Main:
      // The window's own frame is our page's alone: its frames may not navigate the top.
      return link ? clicked : Navigation::Refuse;
    case NavigationFrame::Sub:
      // A framed page may show the web (the content security policy says which), but launches
      // no program of its own accord.
      return link && !is_https(url) ? Navigation::Refuse : Navigation::Follow;
    case NavigationFrame::Unknown:
      if (!link) return Navigation::Refuse;
      // A load of a page the frames may show goes on until WebKit says whose it is, by a
      // response or by the window's own load failing. Anything else is settled now, before its
      // request goes out: a script that sets the window's address to a web page must not get to
      // send what it put into it.
      return may_be_a_frame(url, frame_hosts) ? Navigation::Follow : clicked;
  }
  return Navigation::Refuse;
}

std::string loggable_url(std::string_view url) {
  static constexpr std::size_t kLimit = 120;
  url = url.substr(0, url.find_first_of("?#"));
  if (url.size() <= kLimit) return std::string(url);
  std::size_t cut = kLimit;
  // Never end inside a UTF-8 sequence: the log is UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;
  return std::string(url.substr(0, cut)) + "…";
}

std::string normalise_page_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decode(path).value_or(std::string());
  // Resolve "." and ".." so that no request names something outside the page's folder.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    auto end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string part = decoded.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : lower(path.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wav", "audio/wav"},
      {"txt", "text/plain; charset=utf-8"},
  };
  for (auto [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace platform::ipc
