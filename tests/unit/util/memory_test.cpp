#include "util/memory.hpp"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/resident.hpp"

namespace {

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
    std::free(fakes::written_block(4 << 20));
    constexpr std::size_t kSize = 900 * 1024;
    char* buffer = fakes::written_block(kSize);
    void* lives_on = std::malloc(64);
    pages = fakes::counted_pages(kSize);
    before = fakes::resident_pages(buffer, kSize);
    std::free(buffer);
    after = fakes::resident_pages(buffer, kSize);
    std::free(lives_on);
  }).join();
  EXPECT_GT(before, pages / 2);
  EXPECT_LT(after, pages / 10) << "of " << pages;
}

}  // namespace
