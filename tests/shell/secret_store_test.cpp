// The credential store on a real keyring: this test runs under its own session bus with a
// gnome-keyring daemon that was unlocked for it (see run_with_keyring.sh), never the user's own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret_store.h"

namespace sonvella {
namespace {

class KeyringStore : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("SONVELLA_TEST_KEYRING")) GTEST_SKIP() << "runs only under run_with_keyring.sh";
  }
  platform::SecretStore& store_ = platform::system_secret_store();
};

TEST_F(KeyringStore, StoresReadsReplacesAndRemoves) {
  const std::string entry = "https://kestle.sonvella.com";
  auto missing = store_.read(entry);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store_.write(entry, "token-1"));
  ASSERT_TRUE(store_.write("own https://music.home ann", "password"));
  EXPECT_EQ(store_.read(entry).value_or(std::nullopt), "token-1");
  ASSERT_TRUE(store_.write(entry, std::string("token-2\0with a zero", 18)));
  EXPECT_EQ(store_.read(entry).value_or(std::nullopt), std::string("token-2\0with a zero", 18));
  EXPECT_EQ(store_.read("own https://music.home ann").value_or(std::nullopt), "password");

  ASSERT_TRUE(store_.remove(entry));
  EXPECT_EQ(store_.read(entry).value_or(std::string("still there")), std::nullopt);
  EXPECT_TRUE(store_.remove(entry));  // a missing entry counts as removed
  EXPECT_EQ(store_.read("own https://music.home ann").value_or(std::nullopt), "password");
}

TEST_F(KeyringStore, LockedKeyringFailsInsteadOfAskingForThePassword) {
  ASSERT_TRUE(store_.write("locked entry", "secret"));
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
                        "> /dev/null"),
            0);
  auto read = store_.read("locked entry");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The keyring is locked");
  auto written = store_.write("locked entry", "other");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "The keyring is locked");
}

// Without a session bus the system says "Cannot autolaunch D-Bus without X11 $DISPLAY"; the user
// is told what is missing and what to do.
TEST(SystemStore, WithoutAKeyringSaysWhatIsMissing) {
  if (std::getenv("SONVELLA_TEST_KEYRING")) GTEST_SKIP() << "a keyring runs here";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonvella-bus", 1);
  auto written = platform::system_secret_store().write("entry", "secret");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), platform::no_keyring_text);
  EXPECT_NE(written.error().find("GNOME Keyring or KWallet"), std::string::npos);
}

TEST(MemoryStore, BehavesLikeTheKeyring) {
  auto store = platform::make_memory_secret_store();
  EXPECT_EQ(store->read("a").value_or("x"), std::nullopt);
  ASSERT_TRUE(store->write("a", "1"));
  ASSERT_TRUE(store->write("a", "2"));
  EXPECT_EQ(store->read("a").value_or(std::nullopt), "2");
  ASSERT_TRUE(store->remove("a"));
  ASSERT_TRUE(store->remove("a"));
  auto unavailable = platform::make_memory_secret_store(false);
  EXPECT_FALSE(unavailable->read("a"));
  EXPECT_FALSE(unavailable->write("a", "1"));
}

}  // namespace
}  // namespace sonvella
