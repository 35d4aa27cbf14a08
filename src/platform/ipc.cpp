#include "platform/ipc.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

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

}  // namespace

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

std::optional<Refusal> check_caller(bool from_our_view, std::optional<std::string_view> origin) {
  if (!from_our_view || !origin || *origin != kPageOrigin)
    return Refusal{rt::Responder::Refusal::Forbidden,
                   "this page is not allowed to call the application"};
  return std::nullopt;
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
