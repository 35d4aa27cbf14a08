// The account: signing in to the built-in service with a one-time code, reading the account,
// linking and removing identities, signing out and deleting the account. The service keeps
// the account; the application keeps only the session token, in the built-in provider row.
//
// Every function blocks on the network: run it on an async worker. Those that change the
// account announce it (data-changed "account") only after they fully succeeded.
#pragma once

#include <string_view>

#include "account/session.hpp"
#include "error/error.hpp"

namespace lib {
struct App;
}

namespace account {

// The service connection of the running application: its shared client and the built-in
// service's base address.
Service service_of(lib::App& app);

// Announces that the account changed; the page reloads it.
void announce(lib::App& app);

// Asks the service to send a sign-in code; no session is needed or sent.
Result<void> send_code(lib::App& app, const Identity& identity);

// Signs in with the code (trimmed): stores the token of the answer. An answer without a usable
// token: "Quillowind's service did not return a session.", and nothing is stored.
Result<void> verify(lib::App& app, const Identity& identity, std::string_view code);

// The account record as the service sent it, or null when signed out. Sends nothing without a
// session; drops the session when the service answers "unauthorized".
Result<Json> status(lib::App& app);

// Tells the service (when there is a session) and forgets the session whatever it answered,
// reachable or not.
Result<void> sign_out(lib::App& app);

// Deletes the account at the service; the session is forgotten only when that succeeded.
Result<void> delete_account(lib::App& app);

// A code to add or change an identity of the signed-in account, and its confirmation.
Result<void> link_code(lib::App& app, const Identity& identity);
Result<void> link_verify(lib::App& app, const Identity& identity, std::string_view code);

// Removes the account's e-mail address (email) or phone number (!email).
Result<void> remove_identity(lib::App& app, bool email);

}  // namespace account
