// The end of a run: the commands still under way, and the database file made whole at a quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "app/app.hpp"

namespace lib {

// Counts the asynchronous commands that have been started and have not answered yet, so that a
// quit can let them end. Thread-safe.
class CommandsUnderWay {
 public:
  // Marks one command under way for as long as it lives.
  class Mark {
   public:
    explicit Mark(CommandsUnderWay& counter);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    CommandsUnderWay& counter_;
  };

  // Waits up to `limit` until no command is under way; true when none is.
  bool wait_until_none(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;                   // guards count_
  std::condition_variable none_left_;  // told when count_ drops to zero
  std::size_t count_ = 0;
};

// Ends the program the way the tray's Quit does: at once, unless a dictation holds the
// microphone. Its recording then stops as a stop would, and the program ends once the run is
// kept (its text delivered and stored, or its error take stored with the recording), within
// the bounds of the pipeline's timings; the tray and the windows say so meanwhile. A quit while
// another is under way only logs. Main thread.
void request_quit(App& app);

// When the program must have ended: the quit's limit (Timings::quit_limit) after the quit was
// asked, or after now for an end the shell came to by itself. Every step of the way out
// (keeping the dictation, the commands, the database file, the clipboard) fits before it.
std::chrono::steady_clock::time_point quit_deadline(const App& app);

// At a quit, after the event loop ended: once the commands under way have ended (waited for up
// to `limit`; a dictation that request_quit could not keep in time is not waited for, and its
// run ends with the process), everything the write-ahead log holds is copied into the database
// file, so that whoever copies that one file has the whole history. Nothing of it waits past
// `deadline`: with the time gone, what has been committed is copied without waiting for the
// locks of others, and what the log holds beyond that the next start finds there. A failure is
// only logged.
void settle_storage(App& app, std::chrono::milliseconds limit,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace lib
