// The upload queue as the commands fill it and the status and summary read it, on a real
// library.db for two accounts: what a selection queues and counts, and how the queue is shown.
#include <gtest/gtest.h>

#include "apps/desktop/library/online/online_status.h"
#include "apps/desktop/library/online/queue.h"
#include "apps/desktop/library/online/selection.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"
#include "tests/library/online/queue_people.h"

namespace sonvella::test {
namespace {

// Album A (folder /music/a): 1 plain, 2 linked, 3 missing, 4 placeholder, 5 queued 'failed',
// 6 linked and missing. Album B (folder /music/b): 7 plain, 8 linked and queued, 9 queued and a
// placeholder. Bob has a link for 1 and a row for 7, which Alice never sees.
class QueueStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Track { int n; const std::string& album; const char* folder; const char* missing; const char* placeholder; };
    const Track tracks[] = {{1, album_a, "/music/a", "0", "0"}, {2, album_a, "/music/a", "0", "0"},
                            {3, album_a, "/music/a", "1", "0"}, {4, album_a, "/music/a", "0", "1"},
                            {5, album_a, "/music/a", "0", "0"}, {6, album_a, "/music/a", "1", "0"},
                            {7, album_b, "/music/b", "0", "0"}, {8, album_b, "/music/b", "0", "0"},
                            {9, album_b, "/music/b", "0", "1"}};
    for (const auto& track : tracks) {
      RowSpec spec;
      spec.id = id(track.n);
      spec.path = std::string(track.folder) + "/" + std::to_string(track.n) + ".flac";
      spec.album_id = track.album;
      spec.album = track.album == album_a ? "Alpha" : "Beta";
      spec.track_no = std::to_string(track.n);
      spec.size = std::to_string(track.n * 100);
      spec.missing = track.missing;
      spec.placeholder = track.placeholder;
      db.insert(spec);
      db.exec("UPDATE tracks SET folder = " + sql_text(track.folder) + " WHERE id = " + sql_text(spec.id));
    }
    for (int n : {2, 6, 8}) link(alice, n);
    link(bob, 1);
    queue(alice, 5, "failed", "'Drive not connected'");
    queue(alice, 8, "waiting");
    queue(alice, 9, "waiting");
    queue(bob, 7, "waiting");
  }

  static std::string id(int n) { return local_id("loct", n); }
  void link(const Session& session, int n) {
    db.exec("INSERT INTO links VALUES (" + sql_text(account_key(session)) + ", " + sql_text(id(n)) +
            ", 'trk', 'alb', 'h', 'hash', 1)");
  }
  void queue(const Session& session, int n, const std::string& state, const std::string& error = "NULL") {
    db.exec("INSERT INTO outbox (account, track_id, state, convert, error, added_at) VALUES (" +
            sql_text(account_key(session)) + ", " + sql_text(id(n)) + ", " + sql_text(state) + ", 'keep', " + error +
            ", 1)");
  }
  // Alice's rows as "track number:state:convert", in track order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto hold = db.library->conn.lock();
    auto statement = hold->prepare(
        "SELECT t.track_no, o.state, o.convert FROM outbox o JOIN tracks t ON t.id = o.track_id WHERE o.account = ?1 "
        "ORDER BY t.track_no");
    statement->bind(1, account_key(alice));
    while (statement->step().value_or(false))
      out.push_back(std::to_string(statement->integer(0)) + ":" + statement->text(1) + ":" + statement->text(2));
    return out;
  }
  std::uint64_t queue_selection(const Selection& selection, std::string_view convert = "flac") {
    auto hold = db.library->conn.lock();
    return sonvella::queue_selection(hold.db(), alice, selection, convert);
  }

  LibraryFixture db;
};

TEST_F(QueueStatusTest, SummaryPutsEachTrackInOneCategoryAndCountsRepeatsAsGiven) {
  struct Case {
    const char* name;
    Selection selection;
    nlohmann::ordered_json summary;
  };
  const auto summary = [](int songs, int albums, int online, int queued, int unavailable, int to_send, int bytes) {
    return nlohmann::ordered_json{{"songs", songs},   {"albums", albums},           {"online", online},
                                  {"queued", queued}, {"unavailable", unavailable}, {"toSend", to_send},
                                  {"toSendBytes", bytes}};
  };
  const Case cases[] = {
      {"nothing", {}, summary(0, 0, 0, 0, 0, 0, 0)},
      // Linked wins over queued (8) and over missing (6); queued wins over placeholder (9).
      {"all", {{}, std::nullopt, true}, summary(9, 2, 3, 2, 2, 2, 800)},
      {"all wins over albums", {{album_a}, std::nullopt, true}, summary(9, 2, 3, 2, 2, 2, 800)},
      // Album A's tracks through its folder and by its id: each counted twice, the album once.
      {"folder and its album", {{album_a}, "/music/a", false}, summary(12, 1, 4, 2, 4, 2, 200)},
      {"an online album id", {{"alb"}, std::nullopt, false}, summary(0, 0, 0, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(online_summary_json(*db.library, alice, c.selection), c.summary);
  }
  // Bob's link and row are his: for him 1 is online and 7 queued.
  EXPECT_EQ(online_summary_json(*db.library, bob, {{}, std::nullopt, true}), summary(9, 2, 1, 1, 4, 3, 1500));
}

TEST_F(QueueStatusTest, QueueingAddsEachPlainTrackOnceAndLeavesRowsThatExist) {
  // Album A through its folder and its id: only 1 is new (2, 6 linked; 3 missing; 4 placeholder; 5 queued).
  EXPECT_EQ(queue_selection({{album_a, album_a}, "/music/a", false}), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1:waiting:flac", "5:failed:keep", "8:waiting:keep", "9:waiting:keep"}));
  EXPECT_EQ(queue_selection({{album_a}, std::nullopt, false}, "mp3"), 0u);
  EXPECT_EQ(queue_selection({}), 0u);
  // Bob's row for 7 doesn't keep Alice from queueing it; Bob's link for 1 never counted for her.
  EXPECT_EQ(queue_selection({{}, std::nullopt, true}, "aac"), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"1:waiting:flac", "5:failed:keep", "7:waiting:aac", "8:waiting:keep",
                                              "9:waiting:keep"}));
  const auto after = online_summary_json(*db.library, alice, {{}, std::nullopt, true});
  EXPECT_EQ(after["toSend"], 0);
  EXPECT_EQ(after["queued"], 4);
}

TEST_F(QueueStatusTest, StatusCountsShowsTheFullSentenceFirstAndListsAlbumsNeedingTheUser) {
  queue(alice, 1, "confirm");
  queue(alice, 7, "full", "'Your Kestle is full.'");
  queue(alice, 4, "failed");  // no sentence: never the error shown
  const auto status = online_status_json(*db.library, alice);
  EXPECT_EQ(status["waiting"], 2);
  EXPECT_EQ(status["confirm"], 1);
  EXPECT_EQ(status["full"], 1);
  EXPECT_EQ(status["failed"], 2);
  EXPECT_EQ(status["error"], "Your Kestle is full.");
  EXPECT_EQ(status["attention"], nlohmann::ordered_json::parse(R"([
    {"albumId": ")" + album_a + R"(", "album": "Alpha", "state": "confirm", "songs": 1},
    {"albumId": ")" + album_a + R"(", "album": "Alpha", "state": "failed", "songs": 2},
    {"albumId": ")" + album_b + R"(", "album": "Beta", "state": "full", "songs": 1}])"));
  EXPECT_TRUE(status["current"].is_null());

  const auto bobs = online_status_json(*db.library, bob);
  EXPECT_EQ(bobs["waiting"], 1);
  EXPECT_TRUE(bobs["error"].is_null());
  EXPECT_TRUE(bobs["attention"].empty());
  EXPECT_EQ(online_status_json(*db.library, std::nullopt).dump(),
            R"({"waiting":0,"confirm":0,"full":0,"failed":0,"current":null,"sent":0,"total":0,"error":null,"attention":[]})");
}

TEST_F(QueueStatusTest, AttentionListsAtMostTwentyGroupsConfirmFirst) {
  // 25 one-track albums in 'failed' named "F00".."F24", then one in 'confirm' named "Z".
  for (int n = 100; n < 126; ++n) {
    RowSpec spec;
    spec.id = id(n);
    spec.path = "/music/c/" + std::to_string(n) + ".flac";
    spec.album_id = local_id("loca", n);
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", n - 100);
    spec.album = n == 125 ? "Z" : name;
    db.insert(spec);
    queue(alice, n, n == 125 ? "confirm" : "failed");
  }
  const auto attention = online_status_json(*db.library, alice)["attention"];
  ASSERT_EQ(attention.size(), 20u);
  EXPECT_EQ(attention[0]["album"], "Z");
  EXPECT_EQ(attention[1]["album"], "Alpha");
  EXPECT_EQ(attention[2]["album"], "F00");
  EXPECT_EQ(attention[19]["album"], "F17");
}

}  // namespace
}  // namespace sonvella::test
