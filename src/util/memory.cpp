#include "util/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ on the C library that has the call below

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util::memory {

void release_free() {
#if defined(__GLIBC__)
  // Every arena's free pages, wherever they lie, not only each heap's top.
  malloc_trim(0);
#endif
}

}  // namespace util::memory
