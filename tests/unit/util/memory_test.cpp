#include "util/memory.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/resident.hpp"

namespace {

// What a worker does over a day of dictations: a long recording's buffer, later a shorter one,
// each freed when its run ends while small objects made meanwhile live on. The shorter buffer
// must go back to the system as it is freed: the longer one before it must not have taught the
// allocator to keep buffers of that size in the worker's heap.
struct Counts {
  std::size_t before = 0;
  std::size_t after = 0;
  std::size_t pages = 0;
};

// The worker's day, in this process: what stayed resident of the shorter buffer before and
// after it was freed.
Counts shorter_buffer_after_a_longer_one() {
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
  return seen;
}

constexpr const char* kProbeFd = "QW_MEMORY_PROBE_FD";

TEST(Memory, ALargeBufferIsGivenBackAsItIsFreedWhateverWasFreedBefore) {
  // Run again in a fresh process of this program, which writes its counts back here: a heap
  // that other tests have used holds free blocks the buffer is cut from before any new mapping,
  // and a forked copy inherits them.
  if (const char* fd = std::getenv(kProbeFd)) {
    const Counts seen = shorter_buffer_after_a_longer_one();
    ASSERT_EQ(write(std::atoi(fd), &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    return;
  }
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    const std::string fd = std::to_string(channel[1]);
    setenv(kProbeFd, fd.c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execl("/proc/self/exe", "unit_tests",
          "--gtest_filter=Memory.ALargeBufferIsGivenBackAsItIsFreedWhateverWasFreedBefore",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(channel[1]);
  Counts counts;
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
