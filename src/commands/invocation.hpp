// A command's call and reply by the names the commands use. The runtime defines them, so that
// the shell below can hand calls over without knowing any command.
#pragma once

#include "rt/invocation.hpp"

namespace commands {

using rt::Bytes;
using rt::Invocation;
using rt::Json;
using rt::Responder;
using rt::Value;

}  // namespace commands
