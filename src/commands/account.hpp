// The account, plan and order commands of the built-in service: their arguments read and
// handed to the account feature.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_account(lib::CommandTable& table);

}  // namespace commands
