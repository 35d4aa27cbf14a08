/*
 * Sends plan and order requests to the built-in service and hands the JSON answers back unchanged.
 * Every call except plans goes through with_session, which reads the stored token first and
 * returns its error before any request when signed out. order() builds its path with order_path,
 * which percent-encodes the id, and announces an account change when the answer shows the order
 * paid.
 */
#include "account/orders.hpp"

#include <fmt/format.h>

#include <utility>

#include "account/account.hpp"
#include "app/app.hpp"

namespace account {
namespace {

bool segment_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

Result<Json> with_session(lib::App& app, std::string method, std::string path,
                          std::optional<Json> body) {
  auto token = session_token(app.state->db);
  if (!token) return std::unexpected(token.error());
  return request(service_of(app), Call{.method = std::move(method),
                                       .path = std::move(path),
                                       .token = std::move(*token),
                                       .body = std::move(body)});
}

}  // namespace

std::string order_path(std::string_view id) {
  std::string path = "/orders/";
  for (const char c : id) {
    if (segment_safe(c))
      path += c;
    else
      path += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return path;
}

Result<Json> plans(lib::App& app) {
  return request(service_of(app), Call{.method = "GET", .path = "/plans"});
}

Result<Json> quote(lib::App& app, const Json& order) {
  return with_session(app, "POST", "/orders/quote", order);
}

Result<Json> create_order(lib::App& app, const Json& order) {
  return with_session(app, "POST", "/orders", order);
}

Result<Json> order(lib::App& app, std::string_view id) {
  auto answer = with_session(app, "GET", order_path(id), std::nullopt);
  if (!answer) return answer;
  if (answer->is_object()) {
    const auto status = answer->find("status");
    // Checked on every call, so polling an order that is already paid announces again each time.
    if (status != answer->end() && status->is_string() && *status == "paid") announce(app);
  }
  return answer;
}

}  // namespace account
