#include "util/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on the C library that has the calls below

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util::memory {
namespace {

// The allocator's own starting limit: small enough that the buffers a dictation makes and drops
// by the hundred kilobytes are mapped apart, large enough that ordinary objects never are.
constexpr int kLargeBlock = 128 * 1024;

}  // namespace

void give_back_large_blocks() {
#if defined(__GLIBC__)
  // Setting the limit at all is what keeps the allocator from raising it later.
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void release_free() {
#if defined(__GLIBC__)
  // Every arena's free pages, wherever they lie, not only each heap's top.
  malloc_trim(0);
#endif
}

}  // namespace util::memory
