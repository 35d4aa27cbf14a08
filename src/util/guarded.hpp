// Where an exception has to stop: a callback from a C library (GTK, WebKit, PulseAudio, Xlib)
// or the top of a thread, a task or a queued closure. Unwinding through C frames is undefined
// and an exception that leaves a thread ends the process, so what was thrown is logged and
// dropped there, and only the work that threw is lost.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>

namespace util {

// Runs fn. An exception it throws is logged to `log` at error level as "<what>: <reason>" and
// goes no further. True when fn returned normally.
template <class F>
bool guarded(spdlog::logger& log, std::string_view what, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (const std::exception& e) {
    log.error("{}: {}", what, e.what());
  } catch (...) {
    log.error("{}: an unknown exception", what);
  }
  return false;
}

}  // namespace util
