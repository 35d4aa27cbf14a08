#include "util/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Pages wholly inside [block, block + size) that are resident; a range the allocator unmapped
// counts as none.
std::size_t resident(const char* block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + page) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + size - page) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (auto bit : in) count += bit & 1;
  return count;
}

char* written(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(size));
  std::memset(block, 1, size);
  // Written for real: a compiler may drop stores to memory that is freed right after.
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

// What a worker does over a day of dictations: a long recording's buffer, later a shorter one,
// each freed when its run ends while small objects made meanwhile live on. The shorter buffer
// must go back to the system as it is freed: the longer one before it must not have taught the
// allocator to keep buffers of that size in the worker's heap.
TEST(Memory, ALargeBufferIsGivenBackAsItIsFreedWhateverWasFreedBefore) {
  util::memory::give_back_large_blocks();
  std::size_t before = 0;
  std::size_t after = 0;
  std::size_t pages = 0;
  std::thread([&] {
    std::free(written(4 << 20));
    constexpr std::size_t kSize = 900 * 1024;
    char* buffer = written(kSize);
    void* lives_on = std::malloc(64);
    pages = kSize / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - 2;
    before = resident(buffer, kSize);
    std::free(buffer);
    after = resident(buffer, kSize);
    std::free(lives_on);
  }).join();
  EXPECT_GT(before, pages / 2);
  EXPECT_LT(after, pages / 10) << "of " << pages;
}

}  // namespace
