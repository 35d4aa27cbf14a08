// The numbers behind the usage calendar and the statistics: `usage_months`, `usage_since`,
// `take_stats` and `clear_usage`, which alone changes anything and announces "history".
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_usage(lib::CommandTable& table);

}  // namespace commands
