// One copy per data folder on Linux: flock on the folder itself, which the kernel drops with the
// last descriptor of the process (and on "instance.lock" in it, which earlier versions lock),
// and a Unix socket "instance.sock" in it (0600, in the 0700 folder), whose peers must be the
// same user.
#pragma once

#include <memory>

#include "platform/instance.hpp"

namespace platform {

std::unique_ptr<Instances> make_linux_instances();

}  // namespace platform
