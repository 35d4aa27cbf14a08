// One copy per data folder, decided before anything else starts: no database opened, no key
// grabbed, no window or tray icon made. A later start on the same folder asks the running copy
// to show its main window and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>

#include "platform/instance.hpp"

namespace lib {

// How long a later start waits for the running copy's answer: enough for a copy that is itself
// still starting to get its window up.
inline constexpr std::chrono::seconds kAnswerLimit{5};

struct Claim {
  // Set: this process holds the folder and runs. Unset: it ends with `exit_code`, having said
  // why on `out` (a 0) or `err`.
  std::unique_ptr<platform::InstanceOwner> owner;
  int exit_code = 0;
};

// Claims `data_dir` for this process, or hands over to the copy that holds it. `dev_server`: the
// development mode, which does not hand over: it says the running copy must be closed first.
// The lines are in Chinese when `chinese`. A folder held is claimed again for up to `patience`
// before the start hands over: the hold of a copy that has just died goes in a moment.
Claim claim_data_folder(platform::Instances& instances, const std::filesystem::path& data_dir,
                        bool dev_server, bool chinese, std::ostream& out, std::ostream& err,
                        std::chrono::milliseconds patience = {});

}  // namespace lib
