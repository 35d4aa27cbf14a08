// Handing memory the process freed back to the system.
#pragma once

namespace util::memory {

// The allocator keeps what the process frees for its own reuse and gives back only what lies at
// the very end of a heap: buffers freed between live ones stay with the process for good. Call
// this once a burst of work is over, off any path a user waits on; it costs a walk over the
// allocator's free lists, about a millisecond.
void release_free();

}  // namespace util::memory
