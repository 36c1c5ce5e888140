// The queue commands through the command table, signed in (a stored sign-in in an in-memory
// credential store) on a real library.db: which rows each command touches, the refusals, and the
// automatic folders. Another account's rows are never touched.
#include <mutex>

#include <gtest/gtest.h>

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/api/online_clock.h"
#include "apps/desktop/library/online/online_commands.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/online/queue_people.h"
#include "tests/service/fake_kestle.h"

namespace sonvella::test {
namespace {

// The same address that the alice and bob sessions carry in queue_people.h.
constexpr const char* server = "https://kestle.example";

// The table is built on the first call and then shared by the tests; the app is passed per call,
// so one table serves both the signed-in and the signed-out app. The result of find is
// dereferenced unchecked, so the name must be a registered command.
CommandResult invoke(App& app, const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
  static const CommandTable table = [] {
    CommandTable built;
    add_online_commands(built);
    return built;
  }();
  return table.find(name)->run(app, CommandCall{name, std::move(arguments), {}});
}

// Folds success and failure into one string, so a single comparison covers both. The JSON keeps
// its key order, which makes the dumped text exact; a command with nothing to return reads as
// "null".
std::string answer_text(const CommandResult& result) {
  if (!result) return "error: " + result.error();
  return std::get<nlohmann::ordered_json>(result->value).dump();
}

class QueueCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads the fixture's own field, so a test moves time by assigning to now. TearDown
    // has to remove it, because the lambda holds a pointer to a fixture that is about to be
    // destroyed.
    set_online_clock([this] { return now; });
    ASSERT_TRUE(store_sign_in(*signed_in.app, alice));
    // Both apps work on the same library, so they differ in the stored sign-in and not in the
    // data.
    signed_in.app->manage(db.library);
    signed_out.app->manage(db.library);
    signed_in.app->events().subscribe([this](const Event& event) {
      std::lock_guard lock(mutex);
      if (event.name == "online") ++online_events;
    });
    // Album A: 1 waiting, 2 confirm, 3 failed, 4 full; album B: 5 confirm. Bob has a row for 1.
    for (int n = 1; n <= 5; ++n) {
      RowSpec spec;
      spec.id = local_id("loct", n);
      spec.path = "/music/" + std::to_string(n) + ".flac";
      spec.album_id = n <= 4 ? album_a : album_b;
      spec.track_no = std::to_string(n);
      db.insert(spec);
    }
    queue(alice, 1, "waiting", "NULL");
    queue(alice, 2, "confirm", "NULL");
    queue(alice, 3, "failed", "'Drive not connected'");
    queue(alice, 4, "full", "'Your Kestle is full.'");
    queue(alice, 5, "confirm", "NULL");
    // The doubled quote is SQL escaping: the stored text is Bob's. This row is for the same track
    // as Alice's row 1, so a command that matched on the track alone would change it.
    queue(bob, 1, "failed", "'Bob''s'");
  }
  void TearDown() override { set_online_clock(nullptr); }

  // The error goes into the statement as raw SQL, unlike the other values: pass NULL bare, or a
  // text with its own single quotes.
  void queue(const Session& session, int n, const std::string& state, const std::string& error) {
    db.exec("INSERT INTO outbox (account, track_id, state, convert, error, added_at) VALUES (" +
            sql_text(account_key(session)) + ", " + sql_text(local_id("loct", n)) + ", " + sql_text(state) +
            ", 'keep', " + error + ", 1)");
  }
  // The account's rows as "n state decision error", in track order.
  std::vector<std::string> rows(const Session& session = alice) {
    std::vector<std::string> out;
    auto hold = db.library->conn.lock();
    // The last character of the id is enough to tell tracks 1 to 5 apart; a track 10 would read as
    // 0. A failed step ends the loop like the end of the rows, so it would show up as missing
    // rows.
    auto statement = hold->prepare(
        "SELECT substr(track_id, -1), state, coalesce(decision, '-'), coalesce(error, '-') FROM outbox "
        "WHERE account = ?1 ORDER BY track_id");
    statement->bind(1, account_key(session));
    while (statement->step().value_or(false))
      out.push_back(statement->text(0) + " " + statement->text(1) + " " + statement->text(2) + " " + statement->text(3));
    return out;
  }
  int events() {
    std::lock_guard lock(mutex);
    return online_events;
  }

  // Declared before the apps so that the variable is set when they are constructed and restored
  // after they are gone.
  ScopedEnv address{"SONVELLA_SERVER", server};
  std::int64_t now = 5000;
  LibraryFixture db;
  ServiceApp signed_in;
  ServiceApp signed_out;
  std::mutex mutex;
  int online_events = 0;
};

TEST_F(QueueCommandsTest, RetryDecideAndCancelTouchOnlyTheirRows) {
  // Failed and full rows go back to waiting and lose their error, while the two confirm rows stay,
  // since they need a decision and not a retry.
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_retry")), "null");
  EXPECT_EQ(rows(), (std::vector<std::string>{"1 waiting - -", "2 confirm - -", "3 waiting - -", "4 waiting - -",
                                              "5 confirm - -"}));

  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_decide", {{"albumId", album_a}, {"link", true}})), "null");
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_decide", {{"albumId", album_b}, {"link", false}})), "null");
  // An album without rows to decide: nothing changes, and the page is still told.
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_decide", {{"albumId", album_b}, {"link", true}})), "null");
  // Row 5 keeps upload from the first decision: it had already left confirm when the second call
  // asked for link. Rows 1, 3 and 4 have no decision because they were waiting, not in confirm.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1 waiting - -", "2 waiting link -", "3 waiting - -", "4 waiting - -",
                                              "5 waiting upload -"}));

  // This id matches neither local album, so all five rows remain.
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_cancel", {{"albumId", "alb-online"}})), "null");
  EXPECT_EQ(rows().size(), 5u);
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_cancel", {{"albumId", album_a}})), "null");
  EXPECT_EQ(rows(), std::vector<std::string>{"5 waiting upload -"});
  // A null album cancels what is left of the account's queue, here just row 5.
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_cancel", {{"albumId", nullptr}})), "null");
  EXPECT_TRUE(rows().empty());
  // One retry, three decisions and three cancels, including the two calls that matched no row.
  EXPECT_EQ(events(), 7);
  EXPECT_EQ(rows(bob), std::vector<std::string>{"1 failed - Bob's"});
}

TEST_F(QueueCommandsTest, RefusalsSignedOutAndForABadConvertValue) {
  // A bad convert still answers "Sign in first" when signed out, so the sign-in is checked before
  // the value. Upper-case FLAC and an empty string are refused, whereas a valid convert with an
  // empty selection queues 0. Listing the automatic folders is the exception: signed out, it gives
  // an empty list instead of an error.
  const struct {
    const char* command;
    nlohmann::json arguments;
    std::string signed_in_answer;
    std::string signed_out_answer;
  } cases[] = {
      {"online_start", {{"selection", {{"all", true}}}, {"convert", "FLAC"}}, "error: Pick what to store",
       "error: Sign in first"},
      {"online_start", {{"selection", {{"all", true}}}, {"convert", ""}}, "error: Pick what to store",
       "error: Sign in first"},
      {"online_start", {{"selection", nlohmann::json::object()}, {"convert", "aac"}}, "0", "error: Sign in first"},
      {"online_retry", nlohmann::json::object(), "null", "error: Sign in first"},
      {"online_decide", {{"albumId", album_a}, {"link", true}}, "null", "error: Sign in first"},
      {"online_cancel", {{"albumId", "alb-online"}}, "null", "error: Sign in first"},
      {"online_set_auto", {{"folder", "/music"}, {"on", false}}, "null", "error: Sign in first"},
      {"online_auto_folders", nlohmann::json::object(), "[]", "[]"},
  };
  // The cases share one fixture and run in order, so a case that changes rows affects those after
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.arguments.dump());
    EXPECT_EQ(answer_text(invoke(*signed_out.app, c.command, c.arguments)), c.signed_out_answer);
    EXPECT_EQ(answer_text(invoke(*signed_in.app, c.command, c.arguments)), c.signed_in_answer);
  }
}

TEST_F(QueueCommandsTest, AutomaticFoldersKeepTheirFirstTimeAndAValidConvert) {
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_set_auto", {{"folder", "/music"}, {"on", true}, {"convert", "wav"}})),
            "null");
  // Moves the clock between the two calls for /music, so that a rewritten start time would read
  // 6000.
  now = 6000;
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_set_auto", {{"folder", "/music"}, {"on", true}, {"convert", "mp3"}})),
            "null");
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_set_auto", {{"folder", "/other"}, {"on", true}})), "null");
  // The second call replaced wav with mp3, and /other, turned on without a convert, got keep.
  EXPECT_EQ(answer_text(invoke(*signed_in.app, "online_auto_folders")),
            R"([{"folder":"/music","convert":"mp3"},{"folder":"/other","convert":"keep"}])");
  auto hold = db.library->conn.lock();
  auto since = hold->prepare("SELECT since FROM auto_online WHERE folder = '/music'");
  // Stops here if the row is absent, as the next line reads a column of it.
  ASSERT_TRUE(since->step().value_or(false));
  EXPECT_EQ(since->integer(0), 5000);
}

}  // namespace
}  // namespace sonvella::test
