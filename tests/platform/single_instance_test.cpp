// The one-instance claim against processes of another user of the computer (the tests run as
// root; the other user is a child process under the uid of `nobody`): nothing they hold or answer
// is believed, and the claim is made all the same. Nor does anything planted at the claim's name,
// or a holder that never takes the connection, hold a start up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/single_instance.h"

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;  // nobody

// What another user's process answers whoever knocks: an address of its own, with terminal escapes.
constexpr std::string_view foreign_answer = "Shttp://sonvella.localhost:1/?token=0\x1b[2J\n";

// The abstract socket address of `name`, with its length in `length`.
sockaddr_un abstract_address(std::string_view name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Runs `serve` in a child process as the other user on `listener` (already bound), which it
// listens on first: the system then takes the listener to be that user's. Answers the child's id.
pid_t serve_as_other_user(int listener) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::setgid(other_user) != 0 || ::setuid(other_user) != 0 || ::listen(listener, 8) != 0) ::_exit(1);
  for (;;) {
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) ::_exit(1);
    (void)::send(peer, foreign_answer.data(), foreign_answer.size(), MSG_NOSIGNAL);
    ::close(peer);
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a process as another user";
    folder_ = fs::temp_directory_path() / ("sonvella-instance-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    data_ = folder_ / "data";
  }
  void TearDown() override {
    if (held_claim_ >= 0) ::close(held_claim_);
    if (other_ > 0) {
      ::kill(other_, SIGKILL);
      ::waitpid(other_, nullptr, 0);
    }
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Binds the abstract socket `name` here and has the other user listen and answer on it.
  void serve_as_other_user_at(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = abstract_address(name, length);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
    other_ = serve_as_other_user(listener);
    ::close(listener);
  }

  // Holds the claim as a running instance of this user would: the claim's file, locked, names the
  // socket `name`.
  void hold_claim_naming(const std::string& name) {
    fs::create_directories(data_);
    ::chmod(data_.c_str(), 0700);
    held_claim_ = ::open((data_ / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held_claim_, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(held_claim_, name.data(), name.size()), static_cast<ssize_t>(name.size()));
  }

  fs::path folder_, data_;
  pid_t other_ = -1;
  int held_claim_ = -1;
};

// The name the claim once had, outside any folder: an abstract socket name anyone can work out
// from the user's id and the data folder, and bind first.
TEST_F(SingleInstanceTest, AnotherUserHoldingTheOldNameChangesNothing) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : data_.string()) hash = (hash ^ c) * 1099511628211ULL;
  const std::string name = fmt::format("sonvella-{}-{:016x}", ::getuid(), hash);
  ASSERT_NO_FATAL_FAILURE(serve_as_other_user_at(name));

  const auto claim = claim_single_instance(data_, [] { return std::string("mine\n"); }, std::chrono::seconds(2));
  ASSERT_TRUE(claim.instance) << "handed over: " << claim.handed_over;
  // And a later start of the same user finds this instance, not the other user's.
  const auto later = claim_single_instance(data_, nullptr, std::chrono::seconds(2));
  EXPECT_FALSE(later.instance);
  EXPECT_EQ(later.handed_over, "mine\n");
}

// A listener of another user at the name the claim's file gives (one that learnt the name from
// the system's list of sockets, and bound it once its holder had gone) answers nothing a start
// believes: the start waits for the claim's holder as for one ending.
TEST_F(SingleInstanceTest, AnAnswerFromAnotherUsersListenerIsNotBelieved) {
  // The claim is held (as by an instance of this user), its file naming a socket ...
  const std::string name = "sonvella-instance-0123456789abcdef0123456789abcdef";
  ASSERT_NO_FATAL_FAILURE(hold_claim_naming(name));
  // ... that another user listens on.
  ASSERT_NO_FATAL_FAILURE(serve_as_other_user_at(name));

  const auto claim = claim_single_instance(data_, nullptr, std::chrono::milliseconds(1500));
  EXPECT_FALSE(claim.instance);
  EXPECT_TRUE(claim.still_ending);
  EXPECT_EQ(claim.handed_over, "");
}

// The claim's file is the user's alone, in a folder writable by no one else.
TEST_F(SingleInstanceTest, TheClaimIsTheUsersAlone) {
  fs::create_directories(data_);
  ::chmod(data_.c_str(), 0777);
  const auto claim = claim_single_instance(data_, nullptr, std::chrono::seconds(2));
  ASSERT_TRUE(claim.instance);
  for (const char* name : {"", ".instance.lock"}) {
    struct stat status{};
    ASSERT_EQ(::lstat((data_ / name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 077, 0u) << name << ": " << std::oct << status.st_mode;
  }
}

// Whatever is at the claim's name other than a regular file of the user's with one name is
// removed, never opened or written through, and the claim made in a file of its own.
TEST_F(SingleInstanceTest, WhatIsPlantedAtTheClaimsNameIsReplaced) {
  const fs::path elsewhere = folder_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a link to a file elsewhere", [&](const fs::path& lock) { fs::create_symlink(elsewhere, lock); }},
      {"a pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"another user's file",
       [](const fs::path& lock) {
         std::ofstream(lock) << "sonvella-instance-0123456789abcdef0123456789abcdef";
         ASSERT_EQ(::chown(lock.c_str(), other_user, other_user), 0);
       }},
      {"a second name of a file elsewhere", [&](const fs::path& lock) { fs::create_hard_link(elsewhere, lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(data_);
    ::chmod(data_.c_str(), 0700);
    std::ofstream(elsewhere) << "kept";
    const fs::path lock = data_ / ".instance.lock";
    ASSERT_NO_FATAL_FAILURE(c.plant(lock));

    const auto started = std::chrono::steady_clock::now();
    const auto claim = claim_single_instance(data_, [] { return std::string("mine\n"); }, std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "at once";
    ASSERT_TRUE(claim.instance);
    struct stat status{};
    ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_nlink, 1u);
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // And it is a claim: a later start is handed over to it.
    const auto later = claim_single_instance(data_, nullptr, std::chrono::seconds(2));
    EXPECT_FALSE(later.instance);
    EXPECT_EQ(later.handed_over, "mine\n");
  }
}

// A holder of the claim (of this user) that listens but never accepts, its queue full: a start
// gives up at its deadline, as for one that never answers, rather than waiting on its connect.
TEST_F(SingleInstanceTest, AListenerThatNeverAcceptsHoldsAStartOnlyUntilItsDeadline) {
  const std::string name = "sonvella-instance-fedcba9876543210fedcba9876543210";
  ASSERT_NO_FATAL_FAILURE(hold_claim_naming(name));
  socklen_t length = 0;
  const sockaddr_un address = abstract_address(name, length);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (;;) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(client);
      break;
    }
    queued.push_back(client);
  }
  ASSERT_EQ(errno, EAGAIN) << "the listener's queue is full";

  const auto started = std::chrono::steady_clock::now();
  auto claim = std::async(std::launch::async, [&] { return claim_single_instance(data_, nullptr, std::chrono::milliseconds(1500)); });
  if (claim.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the start waits on the listener";
    ::close(listener);  // refuses the start's connect, so that the test ends
    listener = -1;
  }
  const auto answer = claim.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(answer.instance);
  EXPECT_TRUE(answer.still_ending);
  for (const int client : queued) ::close(client);
  if (listener >= 0) ::close(listener);
}

}  // namespace
}  // namespace sonvella::platform
