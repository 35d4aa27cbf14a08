// One copy per data folder with the real lock and socket, in scratch folders: the claim is
// exclusive and ends with its owner, however the owner ends; a later start is answered once the
// owner's window shows, and nothing a peer sends can make the owner show it otherwise.
#include "platform/instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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

// What stands in the socket's place before the claim: never connected through, whatever it
// leads to; it goes, and the claim binds its own socket there.
TEST_F(InstanceLinux, WhatStandsInTheSocketsPlaceIsReplacedNeverConnectedThrough) {
  // Another data folder, held and answering.
  const fs::path other = scratch.path() / "other";
  fs::create_directory(other);
  auto other_owner = instances->claim(other);
  ASSERT_TRUE(other_owner && *other_owner);
  std::atomic<int> other_shown = 0;
  ASSERT_TRUE((*other_owner)->serve([&](platform::InstanceOwner::Answer answer) {
    ++other_shown;
    answer();
  }));
  const fs::path notes = scratch.path() / "notes.txt";
  std::ofstream(notes) << "mine";

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a link to another folder's live socket",
       [&](const fs::path& at) { fs::create_symlink(other / "instance.sock", at); }},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(notes, at); }},
      {"a link to nothing",
       [&](const fs::path& at) { fs::create_symlink(scratch.path() / "gone", at); }},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "left"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(dir / "instance.sock");
    shown = 0;
    auto owner = claim_free();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(fs::symlink_status(dir / "instance.sock").type(), fs::file_type::socket);
    serve_answering(*owner);
    EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
    EXPECT_EQ(shown, 1);
    owner->release();
  }
  EXPECT_EQ(other_shown, 0) << "the other folder's copy was asked";
  EXPECT_EQ(fs::symlink_status(other / "instance.sock").type(), fs::file_type::socket);
  EXPECT_EQ(fakes::read_file(notes), "mine");
}

// The claim holds the folder itself: what is done to the files in it while a copy runs, or
// was done to them before, starts no second copy, and a later start still reaches the one
// that runs.
TEST_F(InstanceLinux, TheClaimHoldsWhateverIsDoneToTheFilesInTheFolder) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"both files deleted",
       [&] {
         fs::remove(dir / "instance.lock");
         fs::remove(dir / "instance.sock");
       }},
      {"the socket moved away", [&] { fs::rename(dir / "instance.sock", dir / "moved.sock"); }},
      {"the lock file made read-only", [&] { ::chmod((dir / "instance.lock").c_str(), 0400); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown = 0;
    auto owner = claim_free();
    ASSERT_NE(owner, nullptr);
    serve_answering(*owner);
    c.change();
    auto second = instances->claim(dir);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, nullptr) << "a second copy claimed the folder";
    EXPECT_EQ(instances->ask_to_show(dir, 5s), ShowResult::Shown);
    EXPECT_EQ(shown, 1);
    owner->release();
    fs::remove(dir / "moved.sock");
  }
  // A read-only lock file left from before stops no start.
  EXPECT_EQ(mode_of(dir / "instance.lock"), 0400u);
  auto owner = claim_free();
  EXPECT_NE(owner, nullptr);
}

// The folder itself moved while its copy runs (renamed in a file manager, put in the trash):
// the copy is told once where it went, keeps reaching it by the descriptor it holds, and never
// binds its socket again by the old name, where a later start may have made a new folder.
TEST_F(InstanceLinux, AFolderMovedUnderItsOwnerIsSaidOnceAndNotBoundAgainByItsName) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  std::promise<std::optional<fs::path>> told;
  std::atomic<int> times = 0;
  owner->when_lost([&](platform::InstanceOwner::Loss loss) {
    if (times++ == 0) told.set_value(std::move(loss.now));
  });
  serve_answering(*owner);
  const fs::path moved = scratch.path() / "moved";
  fs::rename(dir, moved);
  fs::create_directory(dir);
  // A change inside the moved folder that would have the socket bound again.
  fs::remove(moved / "instance.sock");

  auto now = told.get_future();
  const bool noticed = now.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(noticed) << "the move went unnoticed";
  if (noticed) {
    EXPECT_EQ(now.get(), std::optional<fs::path>(fs::canonical(moved)));
  }
  EXPECT_TRUE(fs::equivalent(owner->held(), moved));
  std::ofstream(moved / "another") << "a change";
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir / "instance.sock")) << "bound by the old name";
  EXPECT_EQ(times, 1);
}

// The folder deleted under its owner (`rm -rf`, which removes the entries one by one and then
// the folder), or only its database: the owner makes nothing in it again, so the removal
// succeeds, and it is told once what went, once the folder has settled.
TEST_F(InstanceLinux, AFolderOrItsDatabaseRemovedUnderItsOwnerIsSaidOnceAndNothingIsMadeAgain) {
  struct Case {
    std::string what;
    std::function<int()> remove;  // the removal's exit status
    platform::InstanceOwner::Loss told;
  };
  const Case cases[] = {
      {"rm -rf of the folder",
       [&] { return std::system(("rm -rf '" + dir.string() + "'").c_str()); },
       {std::nullopt, std::nullopt}},
      {"the database alone",
       [&] {
         std::error_code ec;
         return fs::remove(dir / "quillowind.sqlite3", ec) ? 0 : 1;
       },
       {std::nullopt, "quillowind.sqlite3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir);
    auto owner = claim_free();
    ASSERT_NE(owner, nullptr);
    // Enough entries that the socket goes in the middle of the removal, whatever the order.
    std::ofstream(dir / "quillowind.sqlite3") << "history";
    fs::create_directory(dir / "recordings");
    for (int i = 0; i < 400; ++i) {
      std::ofstream(dir / ("note-" + std::to_string(i))) << i;
      std::ofstream(dir / "recordings" / (std::to_string(i) + ".wav")) << i;
    }
    owner->watch_file("quillowind.sqlite3");
    std::promise<platform::InstanceOwner::Loss> told;
    std::atomic<int> times = 0;
    owner->when_lost([&](platform::InstanceOwner::Loss loss) {
      if (times++ == 0) told.set_value(std::move(loss));
    });
    serve_answering(*owner);

    EXPECT_EQ(c.remove(), 0) << "the removal failed";
    auto loss = told.get_future();
    const bool noticed = loss.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(noticed) << "the removal went unnoticed";
    if (noticed) {
      const auto got = loss.get();
      EXPECT_EQ(got.now, c.told.now);
      EXPECT_EQ(got.file, c.told.file);
    }
    // Longer than the owner waits for the folder to settle.
    std::this_thread::sleep_for(2500ms);
    if (c.told.file) {
      EXPECT_FALSE(fs::exists(dir / "quillowind.sqlite3"));
    } else {
      EXPECT_FALSE(fs::exists(dir)) << "made again under its name";
    }
    EXPECT_EQ(times, 1);
    owner->release();
    fs::remove_all(dir);
  }
}

// An older program locks only the lock file: the claim holds that too, so neither copy starts
// beside the other, and once the old one has let go (an update's restart) the new one claims.
TEST_F(InstanceLinux, AnOlderCopyThatLocksOnlyTheLockFileIsRespected) {
  {
    int old_lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(old_lock, 0);
    ASSERT_EQ(::flock(old_lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(held()) << "claimed beside an older copy";
    ::close(old_lock);
    EXPECT_NE(claim_free(), nullptr) << "after the older copy let go";
  }
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  int old_lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(old_lock, 0);
  EXPECT_NE(::flock(old_lock, LOCK_EX | LOCK_NB), 0) << "an older copy could start beside it";
  owner->release();
  EXPECT_EQ(::flock(old_lock, LOCK_EX | LOCK_NB), 0) << "released, for the restart";
  ::close(old_lock);
}

// Starts whose request came in while the window is not up yet (a slow setup) each hold a
// descriptor of the owner's until it is: they are bounded as the silent ones are, and one show
// carries out all of those that came in meanwhile.
TEST_F(InstanceLinux, StartsWaitingForTheWindowHoldABoundedNumberOfDescriptors) {
  auto owner = claim_free();
  ASSERT_NE(owner, nullptr);
  std::mutex mutex;
  std::vector<platform::InstanceOwner::Answer> answers;
  ASSERT_TRUE(owner->serve([&](platform::InstanceOwner::Answer answer) {
    ++shown;
    std::lock_guard guard(mutex);
    answers.push_back(std::move(answer));
  }));
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = open_descriptors();
  constexpr int kStarts = 300;
  std::vector<int> peers;
  for (int i = 0; i < kStarts; ++i) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
      fd = connect_silently();
      if (fd < 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "show\n", 5, MSG_NOSIGNAL), 5);
    peers.push_back(fd);
  }
  // Each start the owner let go sees its connection closed.
  const auto closed = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  int let_go = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    let_go = static_cast<int>(std::count_if(peers.begin(), peers.end(), closed));
    if (let_go >= kStarts - 64) break;
  }
  EXPECT_GE(let_go, kStarts - 64);
  EXPECT_LE(open_descriptors() - before, kStarts + 64 + 4) << "the owner holds every start";

  std::vector<platform::InstanceOwner::Answer> given;
  {
    std::lock_guard guard(mutex);
    given = answers;
  }
  EXPECT_EQ(given.size(), 1u) << "a show for each start";
  for (auto& answer : given) answer();
  // The latest starts, which the owner kept, are answered.
  for (int i = kStarts - 10; i < kStarts; ++i) {
    pollfd p{peers[i], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char got[16] = {};
    EXPECT_EQ(::recv(peers[i], got, sizeof got, 0), 6);
    EXPECT_STREQ(got, "shown\n");
  }
  for (int fd : peers) ::close(fd);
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
