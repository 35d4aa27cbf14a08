/*
 * Carries out the account commands against the built-in service. Each command builds a Call, sends
 * it through request() with the Service from service_of(), and turns the answer into a Result.
 * Commands that act for a signed-in account first read the token with session_token(), so a
 * signed-out user gets that function's error before anything is sent. The session token is the
 * only state kept locally: verify stores it, while status, sign_out and delete_account clear it by
 * storing the empty text. verify, sign_out, delete_account, link_verify and remove_identity call
 * announce() only after every earlier step succeeded.
 */
#include "account/account.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "ai/presets.hpp"
#include "app/app.hpp"
#include "lang/lang.hpp"
#include "util/logger.hpp"
#include "util/text.hpp"

namespace account {
namespace {

// The identity's text and the code, when there is one: what the log must never show.
std::vector<std::string> private_texts(const Identity& identity, std::string_view code = {}) {
  // The same helper serves both request kinds: code_request passes no code and verify_request
  // passes the trimmed code, and the list becomes the Call's masked texts.
  return {identity.value, std::string(code)};
}

// The body carries the identity and the language but no "code" member; the token is nullopt for
// sign-in and the session token for linking an identity.
Call code_request(std::string path, const Identity& identity, std::optional<std::string> token) {
  return Call{.method = "POST",
              .path = std::move(path),
              .token = std::move(token),
              .body = identity_body(identity, std::nullopt),
              .masked = private_texts(identity)};
}

// Same shape as code_request, with the code added both to the body and to the masked texts.
Call verify_request(std::string path, const Identity& identity, std::string_view code,
                    std::optional<std::string> token) {
  return Call{.method = "POST",
              .path = std::move(path),
              .token = std::move(token),
              .body = identity_body(identity, code),
              .masked = private_texts(identity, code)};
}

// A token that can travel in a header: not empty, no control characters.
bool usable_token(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto token = answer.find("token");
  if (token == answer.end() || !token->is_string()) return false;
  const auto& text = token->get_ref<const std::string&>();
  // Example: "abc\n" is refused for its newline byte, and so is the empty text; bytes at or above
  // 0x80 pass, so UTF-8 text is accepted as it is.
  return !text.empty() && std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Keeps only the success or failure of a request whose answer body the caller has no use for; the
// parsed JSON is discarded.
Result<void> dropped(Result<Json> answer) {
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

Service service_of(lib::App& app) {
  // Built afresh at each call, so the base address is whatever builtin_base_url() gives at that
  // moment; the client is held by reference into app.state.
  return Service{app.state->http, std::string(ai::builtin_base_url())};
}

void announce(lib::App& app) {
  app.events.emit("quillowind://data-changed", "account");
}

Result<void> send_code(lib::App& app, const Identity& identity) {
  return dropped(request(service_of(app), code_request("/auth/code", identity, std::nullopt)));
}

Result<void> verify(lib::App& app, const Identity& identity, std::string_view code) {
  // Trimmed before it goes into both the body and the masked list, so the masked text matches
  // exactly what is sent.
  const std::string_view trimmed = util::text::trim_unicode(code);
  auto answer =
      request(service_of(app), verify_request("/auth/verify", identity, trimmed, std::nullopt));
  if (!answer) return std::unexpected(answer.error());
  // A 2xx answer without a usable token counts as a failure, so a malformed answer never
  // overwrites the stored session.
  if (!usable_token(*answer))
    return std::unexpected(AppError::message(
        lang::ui_is_chinese() ? "登录失败：服务未返回登录信息"
                              : "Quillowind's service did not return a session."));
  // usable_token has already checked that "token" exists and is a string, so reading it here
  // cannot fail.
  if (auto stored = store_session(app.state->db, (*answer)["token"].get<std::string>()); !stored)
    return std::unexpected(stored.error());
  announce(app);
  return {};
}

Result<Json> status(lib::App& app) {
  auto row = builtin_provider(app.state->db);
  if (!row) return std::unexpected(row.error());
  // An empty key means signed out: null comes back without any network call.
  if (row->api_key.empty()) return Json(nullptr);
  auto answer =
      request(service_of(app), Call{.method = "GET", .path = "/me", .token = row->api_key});
  if (answer) return answer;
  const AppError& error = answer.error();
  // Only a service error with the code "unauthorized" ends the session; network failures and other
  // service errors leave the token in place and are returned.
  if (error.kind() != AppError::Kind::Service || error.code() != "unauthorized")
    return std::unexpected(error);
  logging::get(kLogTarget)->info("the service ended the session");
  // Clearing the token makes later calls see a signed-out state; no announce follows, and the
  // caller gets null just as for a signed-out user.
  if (auto cleared = store_session(app.state->db, ""); !cleared)
    return std::unexpected(cleared.error());
  return Json(nullptr);
}

Result<void> sign_out(lib::App& app) {
  auto row = builtin_provider(app.state->db);
  if (!row) return std::unexpected(row.error());
  if (!row->api_key.empty()) {
    // Whatever comes back is of no use: the session ends here either way, and a service that
    // cannot be reached must not keep the user signed in.
    (void)send(service_of(app),
               Call{.method = "POST", .path = "/auth/logout", .token = row->api_key});
  }
  // Runs whether the logout request failed, succeeded or was never sent.
  if (auto cleared = store_session(app.state->db, ""); !cleared)
    return std::unexpected(cleared.error());
  announce(app);
  return {};
}

Result<void> delete_account(lib::App& app) {
  // Unlike status and sign_out, a missing session is an error here, the one session_token gives.
  auto token = session_token(app.state->db);
  if (!token) return std::unexpected(token.error());
  auto answer =
      request(service_of(app), Call{.method = "DELETE", .path = "/me", .token = std::move(*token)});
  // On any failure the token stays stored, so the user stays signed in to an account that still
  // exists.
  if (!answer) return std::unexpected(answer.error());
  if (auto cleared = store_session(app.state->db, ""); !cleared)
    return std::unexpected(cleared.error());
  announce(app);
  return {};
}

Result<void> link_code(lib::App& app, const Identity& identity) {
  auto token = session_token(app.state->db);
  if (!token) return std::unexpected(token.error());
  return dropped(
      request(service_of(app), code_request("/me/identity/code", identity, std::move(*token))));
}

Result<void> link_verify(lib::App& app, const Identity& identity, std::string_view code) {
  auto token = session_token(app.state->db);
  if (!token) return std::unexpected(token.error());
  const std::string_view trimmed = util::text::trim_unicode(code);
  auto answer = request(
      service_of(app), verify_request("/me/identity/verify", identity, trimmed, std::move(*token)));
  // Unlike verify, the answer's body is not read and no token is stored: the existing session
  // stays as it is.
  if (!answer) return std::unexpected(answer.error());
  announce(app);
  return {};
}

Result<void> remove_identity(lib::App& app, bool email) {
  auto token = session_token(app.state->db);
  if (!token) return std::unexpected(token.error());
  auto answer = request(service_of(app), Call{.method = "DELETE",
                                              .path = email ? "/me/email" : "/me/phone",
                                              .token = std::move(*token)});
  if (!answer) return std::unexpected(answer.error());
  announce(app);
  return {};
}

}  // namespace account
