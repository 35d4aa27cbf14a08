// This process's own program and starting another one: what an update's restart needs. The
// Linux implementation is process_linux.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace platform::process {

// The program file this process runs, as it was when the process started (read it before an
// update renames a new file onto that path).
Result<std::filesystem::path> current_program();

// Starts `program` with `args` (without the program's name) as a new process that outlives
// this one. It inherits the environment and nothing open beyond the standard streams. Any
// thread.
Result<void> start_program(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

}  // namespace platform::process
