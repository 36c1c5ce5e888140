// The system opener against a desktop of our own: default handlers that are small scripts
// recording what they were given, a private session bus, and a file manager on it.
#include "platform/opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace sonvella::platform {
namespace {

namespace fs = std::filesystem;

// The argument types must stay in step with the "(as&s)" unpacked in record: GDBus checks an
// incoming call against this description before the handler sees it. No out argument is declared,
// so the reply is empty.
constexpr const char* kFileManagerInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)";

// A file manager answering ShowItems on the session bus, from a thread with its own loop.
class FakeFileManager {
 public:
  // Returns only after serve has asked for the bus name, so a test can call the opener straight
  // away. The predicate on ready_ also covers the thread signalling before this wait begins.
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    // The quit is posted to the loop's own context instead of being called from here. A direct
    // call landing between ready_ being set and g_main_loop_run starting would be lost, and the
    // join below would hang; a posted one waits until the loop runs it.
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }
  // Hands out a copy made under the lock, since record appends from the serving thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::string startup_id() {
    std::lock_guard lock(mutex_);
    return startup_id_;
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    // GDBus delivers calls on the context that is the thread default when the object is
    // registered, so this has to come before the registration below.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A connection of its own, not the process-wide shared one, so closing it at the end of serve
    // takes the bus name away without disturbing other users of the session bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerInterface, nullptr);
    static const GDBusInterfaceVTable table{+[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar*, GVariant* parameters,
                                                GDBusMethodInvocation* invocation, gpointer self) {
      static_cast<FakeFileManager*>(self)->record(parameters);
      // Replying after record means that a caller who waits for the reply finds the call already
      // stored.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }};
    // The object is registered before the name is requested, so whoever can see the name can also
    // reach the object.
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                           node->interfaces[0], &table, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      // Setting the flag under the mutex also publishes context_ and loop_, which the destructor
      // later reads without locking.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void record(GVariant* parameters) {
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    // The iterator is newly allocated and freed below, while the "&s" strings point into
    // parameters and are therefore copied into std::string before the call ends.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    std::lock_guard lock(mutex_);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) shown_.emplace_back(uri);
    startup_id_ = startup_id;
    g_variant_iter_free(uris);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<std::string> shown_;
  std::string startup_id_;
};

class OpenerTest : public ::testing::Test {
 protected:
  // GLib reads the XDG folders once per process, so the fake desktop is set up once, first.
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/opener-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    const fs::path handler = root_ / "handler.sh";
    // Appending lets two handlers add to the same log without wiping each other's line. The
    // address is passed as an argument to printf, not as its format, so a "%20" in it is written
    // unchanged.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root_ / "opened.log").string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    // Each entry claims all four types, which leaves the choice between them to the mimeapps.list
    // written next.
    for (const char* kind : {"browser", "mail", "files"})
      std::ofstream(root_ / "data" / "applications" / (std::string("fake-") + kind + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=Fake " << kind << "\nExec=" << handler.string() << " %u\n"
          << "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
        << "x-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/mailto=fake-mail.desktop\n"
        << "inode/directory=fake-files.desktop\n";
    g_setenv("XDG_DATA_HOME", (root_ / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), TRUE);
    // This folder is never created, which keeps applications installed on the machine out of the
    // lookup.
    g_setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), TRUE);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The handlers are scripts and never open a real display; the opener only needs one named.
    g_setenv("DISPLAY", ":99", TRUE);
    // With no Wayland display named, DISPLAY alone tells whether there is a screen, and
    // NothingOpensWithoutADisplay relies on that.
    g_unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    fs::remove_all(root_);
  }
  // The desktop is shared by the suite but the log is not. Removing a log that doesn't exist is no
  // error, so the first test passes here too.
  void SetUp() override { fs::remove(root_ / "opened.log"); }

  // Lines the handlers wrote, waiting until `count` have come (they run as separate processes).
  static std::vector<std::string> opened(size_t count) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The log is read afresh on each pass, and a missing file counts as no lines. With a count of
    // 0 the first pass already satisfies the test, so it returns at once with whatever is there.
    // After ten seconds the short list is returned and the caller's checks report it.
    do {
      lines.clear();
      std::ifstream log(root_ / "opened.log");
      for (std::string line; std::getline(log, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

  static inline fs::path root_;
  static inline GTestDBus* bus_ = nullptr;
};

TEST_F(OpenerTest, AddressesGoToTheirDefaultHandlers) {
  EXPECT_TRUE(system_opener().open_url("https://example.com/a?b=1&c=%20"));
  EXPECT_TRUE(system_opener().open_url("mailto:someone@example.com"));
  // Each handler is a process of its own, so the two may write their lines in either order.
  auto lines = opened(2);
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"https://example.com/a?b=1&c=%20", "mailto:someone@example.com"}));
}

TEST_F(OpenerTest, OtherSchemesAndNonAddressesAreRefused) {
  for (const char* url : {"javascript:alert(1)", "smb://host/share", "data:text/html,x", "not an address", ""})
    EXPECT_FALSE(system_opener().open_url(url)) << url;
}

TEST_F(OpenerTest, RevealAsksTheFileManagerToSelectTheItem) {
  // Holds the bus name for this test only; its destructor closes the connection, so the next test
  // finds no file manager.
  FakeFileManager file_manager;
  const fs::path item = root_ / "an album" / "01 a b.flac";
  EXPECT_TRUE(system_opener().reveal(item));
  ASSERT_EQ(file_manager.shown().size(), 1u);
  // Each space in the path is escaped as %20 while the slashes stay.
  EXPECT_EQ(file_manager.shown()[0], "file://" + (root_ / "an%20album" / "01%20a%20b.flac").string());
  EXPECT_EQ(file_manager.startup_id(), "");
  EXPECT_TRUE(opened(0).empty());  // the folder isn't opened as well
}

TEST_F(OpenerTest, RevealOpensTheFolderWithoutAFileManager) {
  fs::create_directories(root_ / "music");
  EXPECT_TRUE(system_opener().reveal(root_ / "music" / "track.flac"));
  const auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  // GIO may hand a local folder to the handler as a path rather than a file URI.
  const std::string folder = (root_ / "music").string();
  EXPECT_TRUE(lines[0] == folder || lines[0] == "file://" + folder) << lines[0];
}

TEST_F(OpenerTest, NothingOpensWithoutADisplay) {
  // The environment belongs to the whole process, so DISPLAY is put back below. The checks in
  // between are EXPECT, which carry on after a failure and so still reach that line.
  g_unsetenv("DISPLAY");
  EXPECT_FALSE(system_opener().open_url("https://example.com/"));
  EXPECT_FALSE(system_opener().reveal(root_ / "music" / "track.flac"));
  g_setenv("DISPLAY", ":99", TRUE);
  EXPECT_TRUE(opened(0).empty());
}

}  // namespace
}  // namespace sonvella::platform
