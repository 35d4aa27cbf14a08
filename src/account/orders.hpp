// Plans and orders: the catalogue, the price of a change of plan, a new order and its payment.
// The page's order and the service's answers pass through unread, but for one thing: an order
// seen paid announces the account as changed, so that the page reloads the balance.
//
// Every function blocks on the network: run it on an async worker.
#pragma once

#include <string>
#include <string_view>

#include "account/session.hpp"
#include "error/error.hpp"

namespace lib {
struct App;
}

namespace account {

// The catalogue. Needs no session and no provider row: it works signed out.
Result<Json> plans(lib::App& app);

// The price of `order` now, and the new order; `order` is sent as it came.
Result<Json> quote(lib::App& app, const Json& order);
Result<Json> create_order(lib::App& app, const Json& order);

// The order `id` (not empty) as the service has it now. Announces the account as changed each
// time the answer says "paid", before returning.
Result<Json> order(lib::App& app, std::string_view id);

// "/orders/" and the id as one path segment: every byte but ASCII letters, digits, "_" and "-"
// written as %XX, so that an id from outside ("../me", "x?y", "#", "..") can never reach
// another resource with the session token.
std::string order_path(std::string_view id);

}  // namespace account
