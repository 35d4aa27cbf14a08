// The built-in service's session and requests, as every account, plan and order command uses
// them: where the session token lives, how a request is sent, and how an answer is read.
//
// Private texts (the session token, sign-in codes, phone numbers and e-mail addresses) never
// reach a log line or an error text: log lines name the endpoint and the status, and whatever
// the service or the transport says back is masked before it is logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/providers.hpp"
#include "error/error.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

namespace account {

using util::json::Json;

// The log target of this module.
inline constexpr char kLogTarget[] = "quillowind_lib::account";

// The largest answer the account requests read. Catalogues, orders and account records are a
// few kilobytes; anything far beyond that is not the service speaking.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// The deepest nesting of arrays and objects an answer may have. The page is handed the value
// as text, and writing a value nested deeper than this is not worth the stack it takes.
inline constexpr std::size_t kMaxAnswerDepth = 64;

// An account identity as the page passes it: exactly one of {"phone": text} or
// {"email": text}.
struct Identity {
  enum class Kind { Phone, Email };
  Kind kind = Kind::Phone;
  std::string value;  // as given: the page trims it

  bool operator==(const Identity&) const = default;

  // "phone" or "email".
  std::string_view member() const;

  // The failure is the bare reason for the argument error ("expected a map with exactly one
  // key, `phone` or `email`", ...); the value itself is never quoted in it.
  static Result<Identity> from_value(const Json& value);
};

// Where the requests go: the application's shared HTTP client and the service's base address
// (ending in "/v1"; never the built-in provider row's own base URL).
struct Service {
  const http::Client& client;
  std::string base_url;
};

// The first provider row, in the store's order, whose preset is the built-in service's. None:
// "The built-in service is missing. Restart Quillowind."
Result<db::Provider> builtin_provider(const db::DbPool& db);

// The stored session token; the empty token: "Sign in to buy words." Read afresh at each call.
Result<std::string> session_token(const db::DbPool& db);

// Stores `token` as the built-in row's key, the rest of the row as it is; the empty text ends
// the session.
Result<void> store_session(const db::DbPool& db, std::string_view token);

// The body of the code requests: the identity's member with its text, "code" when one is
// given, and "lang" from the UI language of this moment.
Json identity_body(const Identity& identity, std::optional<std::string_view> code);

// One request to the service.
struct Call {
  std::string method;  // GET, POST or DELETE
  std::string path;    // appended to the base address as it is: build it from safe pieces
  std::optional<std::string> token;
  std::optional<Json> body;  // sent as JSON
  // Private texts the request carries beyond the token (a code, an identity), masked in
  // whatever is logged about this request.
  std::vector<std::string> masked;
};

// Sends the call and waits for the whole answer. Logs nothing: a transport failure comes back
// as the client's own error, for request() to turn into network_error or for a caller that
// drops the outcome (a sign-out) to ignore.
Result<http::Response> send(const Service& service, const Call& call);

// Logs the transport failure (masked) and gives the text that asks the user to check the
// connection.
AppError network_error(const AppError& transport, const Call& call);

// The answer's JSON value for a 2xx status; a body that is not JSON is AppError::Json; an
// answer too large or too deeply nested to pass on is the service's error with no code; any
// other status is the service's error answer (logged, masked).
Result<Json> read_json(const http::Response& response, const Call& call);

// send, network_error for a transport failure, a debug line with the endpoint and the status,
// and read_json.
Result<Json> request(const Service& service, const Call& call);

}  // namespace account
