// The one-instance claim against processes of another user of the computer (the tests run as
// root; the other user is a child process under the uid of `nobody`): nothing they hold or answer
// is believed, and the claim is made all the same.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/single_instance.h"

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;  // nobody

// What another user's process answers whoever knocks: an address of its own, with terminal escapes.
constexpr std::string_view foreign_answer = "Shttp://sonvella.localhost:1/?token=0\x1b[2J\n";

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
    if (other_ > 0) {
      ::kill(other_, SIGKILL);
      ::waitpid(other_, nullptr, 0);
    }
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Binds the abstract socket `name` here and has the other user listen and answer on it.
  void serve_as_other_user_at(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    other_ = serve_as_other_user(listener);
    ::close(listener);
  }

  fs::path folder_, data_;
  pid_t other_ = -1;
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
  fs::create_directories(data_);
  ::chmod(data_.c_str(), 0700);
  // The claim is held (as by an instance of this user), its file naming a socket ...
  const std::string name = "sonvella-instance-0123456789abcdef0123456789abcdef";
  const int lock = ::open((data_ / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(lock, name.data(), name.size()), static_cast<ssize_t>(name.size()));
  // ... that another user listens on.
  ASSERT_NO_FATAL_FAILURE(serve_as_other_user_at(name));

  const auto claim = claim_single_instance(data_, nullptr, std::chrono::milliseconds(1500));
  EXPECT_FALSE(claim.instance);
  EXPECT_TRUE(claim.still_ending);
  EXPECT_EQ(claim.handed_over, "");
  ::close(lock);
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

}  // namespace
}  // namespace sonvella::platform
