// The page's side of the shell, independent of the webview: which calls are accepted, how a
// request becomes a command call, and which files the page's scheme serves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rt/invocation.hpp"

namespace platform::ipc {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kPageRoot = "app://localhost/";
inline constexpr std::string_view kResourcePrefix = "/app/quillowind/ui";
// Raw bodies carry pictures of a month card; nothing the page sends comes near this.
inline constexpr std::size_t kBodyLimit = 32u << 20;

// Endpoints the shell answers itself, before the dispatcher sees a name.
inline constexpr std::string_view kPageReady = "plugin:shell|page_ready";
inline constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

struct Refusal {
  rt::Responder::Refusal kind;
  std::string text;
};

// The command named by a request path ("/app_version", "/plugin%3Aopener%7Copen_url").
// Malformed escapes and control characters give nullopt.
std::optional<std::string> command_from_path(std::string_view path);

// Only our own page may call: the request must come from one of our views and carry our
// page's origin. A framed payment page or any other origin is refused.
std::optional<Refusal> check_caller(bool from_our_view, std::optional<std::string_view> origin);

// A JSON body's arguments: an object, or {} for an empty body.
Result<rt::Json> parse_args(std::span<const std::uint8_t> body);

// Whether the body is raw bytes rather than JSON arguments.
bool is_raw_body(std::optional<std::string_view> content_type);

// Links the page may open in the user's browser: http, https, mailto and tel only.
bool is_openable_link(std::string_view url);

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
