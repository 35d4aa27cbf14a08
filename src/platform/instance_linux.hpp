// One copy per data folder on Linux: flock on "instance.lock" in the folder, which the kernel
// drops with the last descriptor of the process, and a Unix socket "instance.sock" beside it
// (0600, in the 0700 folder), whose peers must be the same user.
#pragma once

#include <memory>

#include "platform/instance.hpp"

namespace platform {

std::unique_ptr<Instances> make_linux_instances();

}  // namespace platform
