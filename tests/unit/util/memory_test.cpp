#include "util/memory.hpp"

#include <sys/wait.h>
#include <unistd.h>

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
  // In a process of its own: a thread left over from another test could map the freed range
  // afresh and write it before it is looked at, which would count as the buffer kept.
  struct Counts {
    std::size_t before = 0;
    std::size_t after = 0;
    std::size_t pages = 0;
  } counts;
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    util::memory::give_back_large_blocks();
    Counts seen;
    std::thread([&] {
      std::free(fakes::written_block(4 << 20));
      constexpr std::size_t kSize = 900 * 1024;
      char* buffer = fakes::written_block(kSize);
      void* lives_on = std::malloc(64);
      seen.pages = fakes::counted_pages(kSize);
      seen.before = fakes::resident_pages(buffer, kSize);
      std::free(buffer);
      seen.after = fakes::resident_pages(buffer, kSize);
      std::free(lives_on);
    }).join();
    const bool sent = write(channel[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  const bool read_all =
      read(channel[0], &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(counts.before, counts.pages / 2);
  EXPECT_LT(counts.after, counts.pages / 10) << "of " << counts.pages;
}

}  // namespace
