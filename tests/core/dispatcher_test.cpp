/*
 * Drives the dispatcher with a small table of its own and checks the replies: exact names, error
 * texts for bad arguments, the thread each form runs on, and one answer per call. The fixture
 * keeps a main loop running on another thread, and its call() turns the callback reply into a
 * value the test can wait for. The last test uses no fixture, because it needs a loop that has
 * already ended: it holds the GLib context itself, so that queued work stays queued while the
 * callers wait.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "apps/desktop/core/app.h"
#include "apps/desktop/core/commands/dispatcher.h"
#include "platform/main_loop.h"
#include "tests/core/main_loop_fixture.h"

namespace sonvella {
namespace {

// Refuses both requests, so no test can open anything on the machine it runs on.
struct NullOpener final : platform::Opener {
  bool open_url(const std::string&) override { return false; }
  bool reveal(const std::filesystem::path&) override { return false; }
};

// Member order matters: loop_ is built first and destroyed last, so the main loop runs for the
// whole life of app_, and opener_ exists before app_ is handed it.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_(AppFolders{}, platform::make_scripted_dialogs(""), opener_, 4) {
    table_.add({"stop", CommandForm::inline_body, [](App&, const CommandCall&) -> CommandResult { return {}; }});
    // Reads the number as 8 bits wide, so 255 is echoed and 256 comes back as the reader's error
    // text.
    table_.add({"skip_track", CommandForm::inline_body, [](App&, const CommandCall& call) -> CommandResult {
                  auto number = read_command_arg<Unsigned8>(call, "number");
                  if (!number) return std::unexpected(number.error());
                  return nlohmann::json(number->value);
                }});
    // Two layers: the outer one fails on a value of the wrong type, the inner one is empty when
    // the key is missing or null, which answers "none".
    table_.add({"set_server", CommandForm::sync, [](App&, const CommandCall& call) -> CommandResult {
                  auto server = read_optional_command_arg<std::string>(call, "server");
                  if (!server) return std::unexpected(server.error());
                  return *server ? nlohmann::json(**server) : nlohmann::json("none");
                }});
    table_.add({"library_reveal", CommandForm::sync, [](App&, const CommandCall& call) -> CommandResult {
                  auto id = read_command_arg<std::string>(call, "id");
                  if (!id) return std::unexpected(id.error());
                  return nlohmann::json(platform::MainLoop::on_loop_thread());
                }});
    table_.add({"own_find", CommandForm::task, [](App&, const CommandCall&) -> CommandResult {
                  return nlohmann::json(platform::MainLoop::on_loop_thread());
                }});
    table_.add({"offline_list", CommandForm::task, [](App&, const CommandCall&) -> CommandResult {
                  throw std::runtime_error("boom");
                }});
  }

  // Invokes and waits for the single reply; none when the name is unknown.
  std::optional<CommandResult> call(std::string name, std::variant<nlohmann::json, Bytes> payload) {
    // The count is shared with the callback so that a second reply arriving after this function
    // has returned still has somewhere to count. Only the first reply touches the promise, which
    // lives on this stack frame.
    auto replies = std::make_shared<std::atomic<int>>(0);
    std::promise<CommandResult> promise;
    auto future = promise.get_future();
    Dispatcher dispatcher(app_, table_);
    const bool known = dispatcher.invoke_handler(CommandCall{std::move(name), std::move(payload), {}},
                                                 [&promise, replies](CommandResult result) {
                                                   if (replies->fetch_add(1) == 0) promise.set_value(std::move(result));
                                                 });
    // Must come before future.get(), which would block forever if no reply is on its way.
    if (!known) return std::nullopt;
    auto result = future.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for a wrongful second reply
    EXPECT_EQ(replies->load(), 1);
    return result;
  }

  testing::MainLoopThread loop_;
  NullOpener opener_;
  App app_;
  CommandTable table_;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  // Each name is one small change away from "stop": case, a space at either end, a letter short or
  // over, or nothing at all. EXPECT_FALSE here tests the outer optional, meaning that the name is
  // unknown, not that a command failed.
  for (const char* name : {"Stop", "stop ", " stop", "STOP", "sto", "stopp", ""})
    EXPECT_FALSE(call(name, nlohmann::json::object())) << '"' << name << '"';
  EXPECT_TRUE(call("stop", nlohmann::json::object()));
  EXPECT_EQ(command_not_found_text("Stop"), "Command Stop not found");
}

TEST_F(DispatcherTest, ArgumentFailuresUseTheBridgeTexts) {
  struct Case {
    const char* command;
    std::variant<nlohmann::json, Bytes> payload;
    std::string expected_failure;  // empty: succeeds
  };
  // A null is refused for the required number but accepted for the optional server. An array
  // payload counts as a missing key, while bytes get a text of their own. Unknown extra keys are
  // ignored.
  const std::vector<Case> cases = {
      {"skip_track", nlohmann::json{{"number", 256}}, "invalid args `number` for command `skip_track`: "},
      {"skip_track", nlohmann::json{{"number", -1}}, "invalid args `number` for command `skip_track`: "},
      {"skip_track", nlohmann::json{{"number", 2.5}}, "invalid args `number` for command `skip_track`: "},
      {"skip_track", nlohmann::json{{"number", "3"}}, "invalid args `number` for command `skip_track`: "},
      {"skip_track", nlohmann::json{{"number", nullptr}}, "invalid args `number` for command `skip_track`: "},
      {"skip_track", nlohmann::json::array({3}), "command skip_track missing required key number"},
      {"skip_track", nlohmann::json::object(), "command skip_track missing required key number"},
      {"skip_track", Bytes{1, 2},
       "command skip_track expected a value for key number but the IPC call used a bytes payload"},
      {"skip_track", nlohmann::json{{"number", 255}, {"extra", true}}, ""},
      {"set_server", nlohmann::json{{"server", nullptr}}, ""},
      {"set_server", nlohmann::json::object(), ""},
      {"set_server", nlohmann::json{{"server", 5}}, "invalid args `server` for command `set_server`: "},
      {"stop", Bytes{1, 2, 3}, ""},  // reads no argument, so bytes don't matter
  };
  for (const auto& c : cases) {
    auto result = call(c.command, c.payload);
    ASSERT_TRUE(result);
    if (c.expected_failure.empty()) {
      EXPECT_TRUE(*result) << c.command << ": " << (*result ? "" : result->error());
    } else {
      ASSERT_FALSE(*result) << c.command;
      // Only the start is compared: the "invalid args" texts go on after the colon with detail
      // that this test doesn't pin down.
      EXPECT_TRUE(result->error().starts_with(c.expected_failure)) << result->error();
    }
  }
  EXPECT_EQ(std::get<nlohmann::ordered_json>((*call("set_server", nlohmann::json::object()))->value), "none");
}

TEST_F(DispatcherTest, FormsRunWhereTheyShould) {
  // Called from a test thread: sync commands still run on the main loop thread, tasks elsewhere.
  EXPECT_EQ(std::get<nlohmann::ordered_json>((*call("library_reveal", nlohmann::json{{"id", "x"}}))->value), true);
  // The handler itself samples on_loop_thread(), so the reply tells where it ran, not where the
  // reply was delivered.
  EXPECT_EQ(std::get<nlohmann::ordered_json>((*call("own_find", nlohmann::json::object()))->value), false);
}

TEST_F(DispatcherTest, AThrowingHandlerStillAnswersOnce) {
  // The exception has to become an error reply; without one, call() would wait on its future
  // forever. call() also checks that just one reply came.
  auto result = call("offline_list", nlohmann::json::object());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_FALSE(result->error().empty());
}

TEST_F(DispatcherTest, ATaskCommandCalledTwiceAtOnceAnswersEach) {
  // Eight calls overlap, each with its own promise and reply count. std::launch::async is needed:
  // deferred calls would run one after another inside get().
  std::vector<std::future<std::optional<CommandResult>>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [this] { return call("own_find", nlohmann::json::object()); }));
  for (auto& c : calls) EXPECT_TRUE(c.get().value().has_value());
}

// A page's command that reaches the loop as the program ends: queued while the loop still held the
// context, never dispatched once it ended. Its caller is let go with "Sonvella is closing." (the
// origin joins that caller's thread before the program can end), and the command never runs; a
// dialog waiting the same way is let go too.
TEST(DispatcherAtTheEnd, ACommandQueuedAsTheLoopEndsLetsItsCallerGo) {
  // Joined before run(), so the quit is already recorded and run() returns 0 at once, leaving the
  // loop in its ended state.
  std::thread other([] { platform::MainLoop::quit(0); });
  other.join();
  EXPECT_EQ(platform::MainLoop::run(), 0);
  // As just after the loop ended: the context is still held, so new work is queued, not run.
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));

  // Set by the command and by the dialog's work alike, so this one flag staying false shows that
  // neither ran.
  std::atomic<bool> ran{false};
  CommandTable table;
  table.add({"count", CommandForm::sync, [&ran](App&, const CommandCall&) -> CommandResult {
               ran = true;
               return nlohmann::json(1);
             }});
  NullOpener opener;
  App app(AppFolders{}, platform::make_scripted_dialogs(""), opener, 1);
  Dispatcher dispatcher(app, table);
  std::optional<CommandResult> answer;
  std::thread page([&] { answer = dispatcher.invoke_and_wait(CommandCall{"count", nlohmann::json::object(), {}}); });
  // Starts as true, so the false expected below can only come from run_and_wait().
  bool waited = true;
  std::thread dialog([&] { waited = platform::MainLoop::run_and_wait([&ran] { ran = true; }); });
  // Both joins finish only if the waiting callers are let go while this thread still holds the
  // context. They also make answer and waited readable here without a lock.
  page.join();
  dialog.join();
  ASSERT_TRUE(answer.has_value() && !answer->has_value());
  EXPECT_EQ(answer->error(), "Sonvella is closing.");
  EXPECT_FALSE(waited);

  // Dispatched later after all, the abandoned work touches nothing of its callers'.
  while (g_main_context_iteration(context, FALSE)) {
  }
  // Pairs with the acquire above. The flag is checked only after the queue has been drained, so
  // abandoned work that still ran would show.
  g_main_context_release(context);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sonvella
