/*
 * Registers the account, sign-in, plan and order commands, each as an Async entry. Each handler
 * reads its arguments with Args and passes them to the account feature. read_identity turns the
 * "identity" argument into an account::Identity and reports a refused record as an argument error
 * on that key. done turns a successful void outcome into JSON null, and value passes a JSON result
 * through. Both forward errors unchanged. Commands that take no arguments are registered as
 * lambdas that ignore the invocation.
 */
#include "commands/account.hpp"

#include <string>

#include "account/account.hpp"
#include "account/orders.hpp"
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "commands/args.hpp"

namespace commands {
namespace {

using lib::App;
using lib::CommandKind;

// any accepts every present value, null included, and leaves the judgement to
// Identity::from_value. That reader's bare error text is wrapped by refused, so the reply names
// both the key and the command.
Result<account::Identity> read_identity(const Invocation& call) {
  auto value = Args(call).any("identity");
  if (!value) return std::unexpected(value.error());
  auto identity = account::Identity::from_value(*value);
  if (!identity) return std::unexpected(Args(call).refused("identity", identity.error().text()));
  return identity;
}

// Commands that only succeed or fail answer JSON null.
Result<Value> done(Result<void> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return Json(nullptr);
}

// Moves the JSON out of the result instead of copying it.
Result<Value> value(Result<Json> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(*outcome);
}

Result<Value> send_code(App& app, const Invocation& call) {
  auto identity = read_identity(call);
  if (!identity) return std::unexpected(identity.error());
  return done(account::send_code(app, *identity));
}

// Identity is read before code, so when both are wrong the reply reports the identity.
Result<Value> verify(App& app, const Invocation& call) {
  auto identity = read_identity(call);
  if (!identity) return std::unexpected(identity.error());
  auto code = Args(call).text("code");
  if (!code) return std::unexpected(code.error());
  return done(account::verify(app, *identity, *code));
}

Result<Value> link_code(App& app, const Invocation& call) {
  auto identity = read_identity(call);
  if (!identity) return std::unexpected(identity.error());
  return done(account::link_code(app, *identity));
}

Result<Value> link_verify(App& app, const Invocation& call) {
  auto identity = read_identity(call);
  if (!identity) return std::unexpected(identity.error());
  auto code = Args(call).text("code");
  if (!code) return std::unexpected(code.error());
  return done(account::link_verify(app, *identity, *code));
}

// "email" must be present and boolean; a missing key fails before the account feature runs.
Result<Value> remove_identity(App& app, const Invocation& call) {
  auto email = Args(call).boolean("email");
  if (!email) return std::unexpected(email.error());
  return done(account::remove_identity(app, *email));
}

// The order value is handed over as it stands, null included; checking it is left to
// account::quote.
Result<Value> quote(App& app, const Invocation& call) {
  auto order = Args(call).any("order");
  if (!order) return std::unexpected(order.error());
  return value(account::quote(app, *order));
}

Result<Value> create_order(App& app, const Invocation& call) {
  auto order = Args(call).any("order");
  if (!order) return std::unexpected(order.error());
  return value(account::create_order(app, *order));
}

Result<Value> order(App& app, const Invocation& call) {
  // A missing or non-string id fails here, before the emptiness check below.
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  // "/orders/" alone is another resource; no order has the empty id.
  if (id->empty()) return std::unexpected(Args(call).refused("id", "an order id cannot be empty"));
  return value(account::order(app, *id));
}

}  // namespace

// These names are the ones the page calls. Commands without arguments use inline lambdas because
// their handlers take the App alone.
void register_account(lib::CommandTable& t) {
  t.add("account_send_code", CommandKind::Async, send_code);
  t.add("account_verify", CommandKind::Async, verify);
  t.add("account_status", CommandKind::Async,
        [](App& app, const Invocation&) { return value(account::status(app)); });
  t.add("account_sign_out", CommandKind::Async,
        [](App& app, const Invocation&) { return done(account::sign_out(app)); });
  t.add("account_delete", CommandKind::Async,
        [](App& app, const Invocation&) { return done(account::delete_account(app)); });
  t.add("account_link_code", CommandKind::Async, link_code);
  t.add("account_link_verify", CommandKind::Async, link_verify);
  t.add("account_remove_identity", CommandKind::Async, remove_identity);
  t.add("account_plans", CommandKind::Async,
        [](App& app, const Invocation&) { return value(account::plans(app)); });
  t.add("account_quote", CommandKind::Async, quote);
  t.add("account_create_order", CommandKind::Async, create_order);
  t.add("account_order", CommandKind::Async, order);
}

}  // namespace commands
