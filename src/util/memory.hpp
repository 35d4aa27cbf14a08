// Handing memory the process freed back to the system.
#pragma once

namespace util::memory {

// Large blocks (a recording's samples, its WAV, a request, a page of history as JSON) get
// mappings of their own, returned to the system the moment they are freed. The allocator's
// default raises that limit to the largest block freed so far: after the first long recording,
// a worker thread's later buffers of up to that size stay in its heap, and freed there they stay
// resident, where even `release_free` does not always reach them. Call once at start-up, before
// the threads.
void give_back_large_blocks();

// The allocator keeps what the process frees for its own reuse and gives back only what lies at
// the very end of a heap: buffers freed between live ones stay with the process for good. Call
// this once a burst of work is over, off any path a user waits on: it walks the allocator's free
// lists and hands back their pages a call at a time, a few milliseconds for this program.
void release_free();

}  // namespace util::memory
