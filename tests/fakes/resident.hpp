// What of a block of the heap the system still holds for the process: for tests of memory that
// is meant to go back once freed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fakes {

inline std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A block of `size` bytes, every page of it written.
inline char* written_block(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(size));
  std::memset(block, 1, size);
  // Written for real: a compiler may drop stores to memory that is freed right after.
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

// Of the pages wholly inside [block, block + size), leaving out the first (a freed block's first
// bytes hold the allocator's own links), how many are resident. The block may be freed: mincore
// only looks at the mapping, and a range the allocator unmapped counts as none.
inline std::size_t resident_pages(const char* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(page_size());
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + page) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + size - page) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (auto bit : in) count += bit & 1;
  return count;
}

// How many pages `resident_pages` can count for a block of `size` bytes: about.
inline std::size_t counted_pages(std::size_t size) {
  return size / page_size() - 2;
}

}  // namespace fakes
