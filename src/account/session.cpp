/*
 * Implements the session storage and the request path that the account commands share. The token
 * lives in the api_key of the built-in provider row: builtin_provider finds the row, session_token
 * reads the key, and store_session rewrites the row with only the key changed. request() chains
 * send, network_error and read_json. send builds the HTTP request, a transport failure becomes a
 * generic message after a masked warning, and read_json checks the body's size and depth before
 * parsing it. Transport and service error texts are handed the Call's private texts, which are its
 * masked list plus the token.
 */
#include "account/session.hpp"

#include <algorithm>
#include <utility>

#include "ai/presets.hpp"
#include "lang/lang.hpp"
#include "service/errors.hpp"
#include "util/logger.hpp"

namespace account {
namespace {

AppError message(std::string_view english, std::string_view chinese) {
  return AppError::message(std::string(lang::ui_is_chinese() ? chinese : english));
}

// Every private text of the call: what the log must never show.
std::vector<std::string> private_texts(const Call& call) {
  std::vector<std::string> texts = call.masked;
  // The token is added here rather than kept in masked, so any call that carries one has it masked
  // without the caller listing it.
  if (call.token) texts.push_back(*call.token);
  return texts;
}

// The deepest nesting of arrays and objects in a JSON text, counted outside strings; stops
// counting once past `limit`. Unbalanced or invalid text is the parser's to refuse.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // Example: for {"a":"[{","b":[1]} the brackets inside the string are skipped, and the result is
  // 2: the object, then the array inside it.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns as soon as the limit is passed, so a huge, deeply nested body is not scanned to
      // its end; the caller only needs a result above the limit.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::uint16_t status_code(long status) {
  // Clamped rather than cast, so a negative or oversized status becomes 0 or 65535 instead of
  // wrapping.
  return static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
}

}  // namespace

std::string_view Identity::member() const {
  return kind == Kind::Phone ? "phone" : "email";
}

Result<Identity> Identity::from_value(const Json& value) {
  constexpr std::string_view kShape = "expected a map with exactly one key, `phone` or `email`";
  if (!value.is_object() || value.size() != 1)
    return std::unexpected(AppError::json(std::string(kShape)));
  // size() has been checked to be 1, so begin() is the only member.
  const auto& [key, text] = *value.items().begin();
  Identity identity;
  if (key == "phone")
    identity.kind = Kind::Phone;
  else if (key == "email")
    identity.kind = Kind::Email;
  else
    return std::unexpected(AppError::json(std::string(kShape)));
  // The value is not quoted: it may be a phone number given as a number.
  if (!text.is_string())
    return std::unexpected(AppError::json("expected a string for `" + key + "`"));
  identity.value = text.get<std::string>();
  return identity;
}

Result<db::Provider> builtin_provider(const db::DbPool& db) {
  auto rows = db::providers::list(db);
  if (!rows) return std::unexpected(rows.error());
  // When several rows share the preset, the first one in list order is used.
  const auto found = std::ranges::find(*rows, ai::kBuiltInPresetId, &db::Provider::preset);
  if (found == rows->end())
    return std::unexpected(message("The built-in service is missing. Restart Quillowind.",
                                   "找不到内置服务，请重新启动澜笺"));
  return std::move(*found);
}

Result<std::string> session_token(const db::DbPool& db) {
  auto row = builtin_provider(db);
  if (!row) return std::unexpected(row.error());
  if (row->api_key.empty()) return std::unexpected(message("Sign in to buy words.", "请先登录"));
  return std::move(row->api_key);
}

Result<void> store_session(const db::DbPool& db, std::string_view token) {
  auto row = builtin_provider(db);
  if (!row) return std::unexpected(row.error());
  // Every field except api_key is copied from the current row, so the update changes nothing but
  // the token.
  const db::ProviderInput input{
      .preset = row->preset,
      .name = row->name,
      .base_url = row->base_url,
      .api_key = std::string(token),
      .model = row->model,
      .options = row->options,
  };
  auto updated = db::providers::update(db, row->id, input);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Json identity_body(const Identity& identity, std::optional<std::string_view> code) {
  Json body = Json::object();
  body[std::string(identity.member())] = identity.value;
  if (code) body["code"] = std::string(*code);
  // Read now, not when the command started: the service words its message in this language.
  body["lang"] = lang::ui_is_chinese() ? "zh" : "en";
  return body;
}

Result<http::Response> send(const Service& service, const Call& call) {
  http::Request request;
  request.method = call.method;
  // Plain concatenation: the path is not encoded here, which is why order ids go through
  // order_path first.
  request.url = service.base_url + call.path;
  if (call.token) request.headers.emplace_back("Authorization", "Bearer " + *call.token);
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = util::json::to_text(*call.body);
  }
  return service.client.send(request);
}

AppError network_error(const AppError& transport, const Call& call) {
  const std::string reason = service::mask(transport.text(), private_texts(call));
  logging::get(kLogTarget)->warn("quillowind service: {}", reason);
  return message("Could not reach Quillowind's service. Check your connection and try again.",
                 "无法连接澜笺服务，请检查网络后重试");
}

Result<Json> read_json(const http::Response& response, const Call& call) {
  const auto status = status_code(response.status);
  // The size check applies to every status, but the depth check only to 2xx bodies, which are the
  // only ones parsed here.
  const bool success = response.status >= 200 && response.status <= 299;
  if (response.body.size() > kMaxAnswerBytes ||
      (success && nesting_depth(response.body, kMaxAnswerDepth) > kMaxAnswerDepth)) {
    logging::get(kLogTarget)
        ->warn("{} {} answered {} with {} bytes, too large or too deeply nested to read",
               call.method, call.path, http::status_text(response.status), response.body.size());
    // The empty code keeps this case apart from the coded errors that callers such as status()
    // test for, like "unauthorized".
    return std::unexpected(AppError::service("", status));
  }
  if (!success)
    return std::unexpected(service::parse_error(status, response.body, private_texts(call)));
  // Parsing with exceptions off gives a discarded value for bad JSON instead of throwing.
  Json value = Json::parse(response.body, nullptr, false);
  // The reason names no byte of the answer: it may echo what the request carried.
  if (value.is_discarded())
    return std::unexpected(AppError::json("the service's answer is not JSON"));
  return value;
}

Result<Json> request(const Service& service, const Call& call) {
  auto response = send(service, call);
  if (!response) return std::unexpected(network_error(response.error(), call));
  logging::get(kLogTarget)
      ->debug("{} {} answered {}", call.method, call.path, http::status_text(response->status));
  return read_json(*response, call);
}

}  // namespace account
