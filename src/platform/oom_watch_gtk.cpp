/*
 * Keeps the memory killer's score of WebKit's processes raised by running passes on GLib's main
 * loop. started() replaces any pending timeout with one for the follow-up's first pause, and each
 * pass schedules the next for as long as the follow-up gives another pause. Each process that a
 * pass raises without error gets a Watched entry, and the main loop waits on its fd. When that fd
 * becomes readable, the entry is erased and started() runs again, so the process that takes its
 * place is raised too.
 */
#include "platform/oom_watch_gtk.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <utility>

#include "platform/oom_score.hpp"
#include "util/guarded.hpp"
#include "util/logger.hpp"

namespace platform {

namespace {

auto log() {
  return logging::get(logging::kAppTarget);
}

}  // namespace

struct OomWatch::Watched {
  OomWatch* owner = nullptr;
  int pid = 0;
  int fd = -1;          // readable once the process has ended
  unsigned source = 0;  // the main loop's wait on fd; 0 once it has fired
  ~Watched() {
    if (source) g_source_remove(source);
    if (fd >= 0) g_close(fd, nullptr);
  }
};

struct OomWatchCallbacks {
  static gboolean pass(gpointer data) {
    auto* watch = static_cast<OomWatch*>(data);
    // This is cleared before the pass because the timeout ends by returning G_SOURCE_REMOVE, so
    // neither started() nor the destructor may remove its id later.
    watch->source_ = 0;
    util::guarded(*log(), "raising the memory killer's score of WebKit's processes failed",
                  [&] { watch->pass(); });
    if (auto pause = watch->follow_up_.passed())
      watch->source_ = g_timeout_add(static_cast<guint>(pause->count()), pass, watch);
    return G_SOURCE_REMOVE;
  }

  static gboolean ended(gint, GIOCondition, gpointer data) {
    auto* watched = static_cast<OomWatch::Watched*>(data);
    watched->source = 0;  // this wait ends with the G_SOURCE_REMOVE below
    OomWatch* watch = watched->owner;
    // The pid is copied here because the erase below frees watched.
    const int pid = watched->pid;
    // Destroying the entry closes fd; source was zeroed above, so the destructor leaves the
    // running wait to end on its own.
    watch->watched_.erase(pid);
    log()->info("WebKit's process {} ended: looking for the one that takes its place", pid);
    watch->started();
    return G_SOURCE_REMOVE;
  }
};

OomWatch::OomWatch() = default;

OomWatch::~OomWatch() {
  if (source_) g_source_remove(source_);
}

void OomWatch::started() {
  if (source_) g_source_remove(source_);
  source_ = g_timeout_add(static_cast<guint>(follow_up_.started().count()), OomWatchCallbacks::pass,
                          this);
}

void OomWatch::pass() {
  for (const oom::Raised& r : oom::raise_own_webkit_processes())
    if (!r.error) watch_end(r.pid);
}

void OomWatch::watch_end(int pid) {
  // Passes raise the same processes again and again; a pid that is already watched keeps its
  // single wait.
  if (watched_.contains(pid)) return;
  const int fd = oom::process_end_fd(pid);
  if (fd < 0) return;  // ended already, or a kernel without process descriptors
  auto watched = std::make_unique<Watched>();
  watched->owner = this;
  watched->pid = pid;
  watched->fd = fd;
  watched->source = g_unix_fd_add(fd, G_IO_IN, OomWatchCallbacks::ended, watched.get());
  watched_.emplace(pid, std::move(watched));
}

}  // namespace platform
