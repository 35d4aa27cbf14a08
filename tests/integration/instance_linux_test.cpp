// One copy per data folder with the real lock and socket, in scratch folders: the claim is
// exclusive and ends with its owner, however the owner ends; a later start is answered once the
// owner's window shows, and nothing a peer sends can make the owner show it otherwise.
#include "platform/instance_linux.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::ShowResult;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class InstanceLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path() / "data";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
  }

  std::unique_ptr<platform::InstanceOwner> claim_free() {
    auto owner = instances->claim(dir);
    if (!owner) {
      ADD_FAILURE() << owner.error().display();
      return nullptr;
    }
    EXPECT_NE(*owner, nullptr) << "the folder was held";
    return std::move(*owner);
  }

  bool held() {
    auto owner = instances->claim(dir);
    return owner && *owner == nullptr;
  }

  // Serves by answering every request at once, counting them.
  void serve_answering(platform::InstanceOwner& owner) {
    ASSERT_TRUE(owner.serve([this](platform::InstanceOwner::Answer answer) {
      ++shown;
      answer();
    }));
  }

  // A raw peer of the socket: sends `bytes`, then reads until the owner closes or answers.
  std::string raw_peer(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "(could not connect)";
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    ::close(fd);
    return got;
  }

  // A silent peer, connected without waiting: -1 while the owner's queue is full.
  int connect_silently() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fakes::TempDir scratch;
  fs::path dir;
  std::unique_ptr<platform::Instances> instances = platform::make_linux_instances();
  std::atomic<int> shown = 0;
};

TEST_F(InstanceLinux, TheClaimIsExclusiveUntilItsOwnerLetsGo) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(held());
  EXPECT_EQ(mode_of(dir / "instance.lock"), 0600u);
  EXPECT_EQ(mode_of(dir / "instance.sock") & 0777, 0600u);
  EXPECT_EQ(fs::status(dir / "instance.sock").type(), fs::file_type::socket);

  owner->release();
  EXPECT_FALSE(fs::exists(dir / "instance.sock")) << "the socket goes with the owner";
  owner->release();  // a second time does nothing
  auto again = claim_free();
  EXPECT_NE(again, nullptr);
  again.reset();  // the destructor lets go too
  EXPECT_NE(claim_free(), nullptr);
}

TEST_F(InstanceLinux, AKilledOwnerLeavesNoLockAndItsSocketIsReplaced) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto owner = instances->claim(dir);
    char ok = owner && *owner ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');
  EXPECT_TRUE(held());
  // Held but not served: the child never answers.
  EXPECT_EQ(instances->ask_to_show(dir, 200ms), ShowResult::NoAnswer);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir / "instance.sock")) << "a crash leaves its socket behind";
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
  EXPECT_EQ(shown, 1);
}

TEST_F(InstanceLinux, ALaterStartIsAnsweredOnceTheOwnerCarriedItOut) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  // Asked before the owner serves, as a start beside a copy that is itself starting would.
  auto asked = std::async(std::launch::async, [&] { return instances->ask_to_show(dir, 5s); });
  EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout) << "answered before serving";

  // The answer is given by whoever carries the request out, later, on another thread.
  std::promise<platform::InstanceOwner::Answer> handed;
  ASSERT_TRUE(owner->serve([&](platform::InstanceOwner::Answer answer) {
    ++shown;
    handed.set_value(std::move(answer));
  }));
  auto answer = handed.get_future().get();
  EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout) << "answered before showing";
  std::thread([answer] { answer(); }).join();
  EXPECT_EQ(asked.get(), ShowResult::Shown);
  EXPECT_EQ(shown, 1);
}

TEST_F(InstanceLinux, AnOwnerThatNeverAnswersAndNoOwnerAtAllAreNoAnswer) {
  EXPECT_EQ(instances->ask_to_show(dir, 200ms), ShowResult::NoAnswer) << "nobody holds it";
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(owner->serve([this](platform::InstanceOwner::Answer) { ++shown; }));
  EXPECT_EQ(instances->ask_to_show(dir, 300ms), ShowResult::NoAnswer);
  EXPECT_EQ(shown, 1);
  owner->release();
  EXPECT_EQ(instances->ask_to_show(dir, 200ms), ShowResult::NoAnswer) << "after it let go";
}

TEST_F(InstanceLinux, APeerThatSendsAnythingButTheRequestIsClosedUnanswered) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  for (const std::string& bytes :
       {std::string(), std::string("hello\n"), std::string("show"), std::string("show\r\n"),
        std::string("SHOW\n"), std::string(100000, 'x'), std::string("shown\n")})
    EXPECT_EQ(raw_peer(bytes), "") << '"' << bytes.substr(0, 10) << '"';
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(raw_peer("show\n"), "shown\n");
  EXPECT_EQ(shown, 1);
}

TEST_F(InstanceLinux, APeerThatSendsNothingHoldsUpNoOneForLong) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  // Connected and silent, for longer than the answer limit below.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
  ::close(silent);
}

TEST_F(InstanceLinux, IdlePeersByTheHundredDoNotKeepALaterStartWaiting) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  // Connected and silent, each as soon as the owner's queue has room, for a few seconds.
  std::vector<int> silent;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (silent.size() < 300 && std::chrono::steady_clock::now() < until) {
    if (int fd = connect_silently(); fd >= 0)
      silent.push_back(fd);
    else
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(silent.size(), 300u) << "the owner let them in one at a time";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(shown, 1);
  for (int fd : silent) ::close(fd);
}

TEST_F(InstanceLinux, AClaimBesideALiveCopyHandsOverInsteadOfTakingItsSocket) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  // A file system that grants every lock: the next start locks a lock file of its own.
  ASSERT_TRUE(fs::remove(dir / "instance.lock"));
  auto second = instances->claim(dir);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, nullptr) << "claimed beside the live copy";
  EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
  EXPECT_EQ(shown, 1) << "the live copy is still the one that answers";
}

TEST_F(InstanceLinux, AClaimThroughALinkKeepsToTheFolderTheLinkLedTo) {
  const fs::path first = scratch.path() / "first";
  const fs::path second = scratch.path() / "second";
  for (const auto& folder : {first, second}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
  }
  dir = scratch.path() / "link";
  fs::create_directory_symlink(first, dir);
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->folder(), fs::canonical(first));
  serve_answering(*owner);

  // The link is changed while the copy runs, in one step.
  fs::create_directory_symlink(second, scratch.path() / "link.new");
  fs::rename(scratch.path() / "link.new", dir);
  EXPECT_EQ(owner->folder(), fs::canonical(first));
  EXPECT_EQ(fs::status(first / "instance.sock").type(), fs::file_type::socket);
  owner->release();
  EXPECT_FALSE(fs::exists(first / "instance.sock"));
  EXPECT_TRUE(fs::is_empty(second));
}

TEST_F(InstanceLinux, AnotherUsersPeerIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  // Opened up by hand, so that another user can reach the socket at all.
  ::chmod(scratch.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir / "instance.sock").c_str(), 0666);
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    if (::setuid(65534) != 0) ::_exit(3);
    const std::string got = raw_peer("show\n");
    (void)!::write(answer[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "");
  EXPECT_EQ(shown, 0);
}

TEST_F(InstanceLinux, ADataFolderDeeperThanASocketAddressStillGetsItsSocket) {
  dir = scratch.path() / std::string(60, 'd') / std::string(60, 'e') / "app.quillowind.desktop";
  fs::create_directories(dir);
  ASSERT_GT((dir / "instance.sock").string().size(), 107u);
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  serve_answering(*owner);
  EXPECT_TRUE(fs::exists(dir / "instance.sock"));
  EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
  EXPECT_EQ(shown, 1);
  owner->release();
  EXPECT_FALSE(fs::exists(dir / "instance.sock"));
}

}  // namespace
