#include "shortcuts/cancel.hpp"

namespace shortcuts {

// No global-shortcut facility yet: a run simply has no cancel shortcut.
void register_cancel(lib::App&, const std::string&) {}
void unregister_cancel(lib::App&) {}

}  // namespace shortcuts
