// One album's upload against the fake Kestle over loopback, on a real library.db and real files:
// what each kind of file leaves in the queue and the links, the folder cover, the user's decision
// to send a near copy, the online album ids filled in afterwards, and the relative paths sent.
#include <gtest/gtest.h>

#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/album_upload.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/service/account.h"
#include "tests/library/online/online_kestle_fixture.h"

namespace sonvella::test {
namespace {

// Uploads one album's queued tracks to the fake Kestle and checks both sides: the rows left in
// outbox and links, and the requests the fake logged. A test adds tracks with real files, adjusts
// their rows by SQL, queues them for the session's account, runs upload_outbox and reads the
// results through outcomes. Two further tests cover links that lack their online album and the
// relative path made for a file.
const std::string album = local_id("loca", 1);

class AlbumUploadTest : public OnlineKestleTest {
 protected:
  void SetUp() override {
    OnlineKestleTest::SetUp();
    // The upload status is shared by the whole process, so what an earlier test left must go
    // before a test reads it.
    clear_upload_status();
  }
  // With no decision given the column is NULL, which means the user hasn't been asked or hasn't
  // chosen yet.
  void queue(int n, const char* decision = nullptr) {
    db.exec("INSERT INTO outbox (account, track_id, state, convert, decision, added_at) VALUES (" +
            sql_text(account_key(session)) + ", " + sql_text(local_id("loct", n)) + ", 'waiting', 'flac', " +
            (decision ? sql_text(decision) : "NULL") + ", 1)");
  }
  // The assignments go into the statement as they are, so callers quote their own text and double
  // any apostrophe in it, as in isn''t.
  void set(int n, const std::string& assignments) {
    db.exec("UPDATE tracks SET " + assignments + " WHERE id = " + sql_text(local_id("loct", n)));
  }
  // Each track's queue row as "state: error", or its link as "linked how".
  std::vector<std::string> outcomes(int count) {
    std::vector<std::string> out;
    auto hold = db.library->conn.lock();
    for (int n = 1; n <= count; ++n) {
      auto row = hold->prepare("SELECT state, coalesce(error, '') FROM outbox WHERE track_id = ?1");
      row->bind(1, local_id("loct", n));
      if (row->step().value_or(false)) {
        out.push_back(row->text(0) + ": " + row->text(1));
        continue;
      }
      // Reached only when the track has no queue row, so "linked" also says that the upload took
      // the track out of the queue.
      auto link = hold->prepare("SELECT how FROM links WHERE track_id = ?1");
      link->bind(1, local_id("loct", n));
      out.push_back(link->step().value_or(false) ? "linked " + link->text(0) : "nothing");
    }
    return out;
  }
  // The folder add_track writes to, where track 4 is 100004.flac.
  std::filesystem::path music() const { return db.folder.path() / "music"; }
};

TEST_F(AlbumUploadTest, EachFileEndsLinkedOrWithItsSentence) {
  add_track(1, album, "fLaC one");
  add_track(2, album, "fLaC two, its drive gone");
  add_track(3, album, "fLaC three, only in a cloud drive");
  add_track(4, album, "fLaC four, gone since the scan");
  add_track(5, album, "plain text, not music");
  const std::string held = "fLaC six, held online already";
  add_track(6, album, held);
  add_track(7, album, "fLaC seven, found damaged by the scan");
  set(2, "missing = 1");
  set(3, "placeholder = 1");
  // The row stays as the scan left it, so the loss shows only when the upload opens the file.
  std::filesystem::remove(music() / "100004.flac");
  set(7, "error = 'The file is damaged or isn''t audio'");
  // The numbers fix the order of sending, and the titles let the status below name the track it
  // stopped at.
  for (int n = 1; n <= 7; ++n) set(n, "track_no = " + std::to_string(n) + ", title = 'Song " + std::to_string(n) + "'");
  // The fake now holds track 6 under its real hash and size, so it can be linked without being
  // sent.
  hold(*file_sha256(*db.library, (music() / "100006.flac").string()), static_cast<std::int64_t>(held.size()), "held6",
       "heldalbum");
  std::ofstream(music() / "cover.jpg", std::ios::binary) << "\xff\xd8\xff\xe0 a cover";
  for (int n = 1; n <= 7; ++n) queue(n);
  db.exec("UPDATE tracks SET folder = " + sql_text(music().string()));

  // The call succeeds although five of the seven tracks fail: a failure stays in its own row, and
  // the tracks after it are still handled.
  ASSERT_TRUE(upload_outbox(*app.app, *db.library, session, kestle.base(), album));
  EXPECT_EQ(outcomes(7), (std::vector<std::string>{
                             "linked upload",
                             "failed: Drive not connected",
                             "failed: Not downloaded from the cloud",
                             "failed: Couldn't read the file: No such file or directory",
                             "failed: This file isn't music",
                             "linked hash",
                             "failed: The file is damaged or isn't audio",  // not read: it could be huge
                         }));
  // Two sent in album order, then the folder's cover (no convert: it isn't music).
  const auto created = requests("POST", "/api/uploads");
  // The three are track 1, track 5 and the cover. Track 5 is sent like any other and fails
  // afterwards; tracks 2, 3, 4 and 7 fail without an upload, and 6 is linked by its hash.
  ASSERT_EQ(created.size(), 3u);
  const auto relative = [](const nlohmann::json& entry) { return FakeKestle::header(entry, "upload-metadata").value_or(""); };
  EXPECT_NE(relative(created[0]).find("convert ZmxhYw=="), std::string::npos);
  EXPECT_EQ(relative(created[2]).find("convert"), std::string::npos);
  EXPECT_EQ(requests("PATCH", "/api/uploads/").size(), 3u);
  const auto status = upload_status_snapshot().current;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->album_id, album);
  // The last track sent, not the cover that followed it.
  EXPECT_EQ(status->title, "Song 5");
  EXPECT_EQ(status->step, "uploading");
}

TEST_F(AlbumUploadTest, ANearCopyWaitsForTheUserUnlessTheUserChoseToSendIt) {
  add_track(1, album, "fLaC near");
  set(1, "title = 'Song', album = 'Album', track_no = 1, duration = 100.0");
  httplib::Client client("127.0.0.1", port());
  // The hash and size differ from the file's, while album, title and track number agree and the
  // durations are 101 and 100. Only the tags can make this a near copy.
  client.Post("/__control/held",
              R"({"sha256":")" + std::string(64, 'e') +
                  R"(","size":1,"trackId":"near1","albumId":"nearalbum","album":"Album","title":"Song","trackNo":1,"duration":101})",
              "application/json");
  queue(1);
  ASSERT_TRUE(upload_outbox(*app.app, *db.library, session, kestle.base(), album));
  // The row waits in the state confirm with no error, hence nothing after the colon.
  EXPECT_EQ(outcomes(1), std::vector<std::string>{"confirm: "});
  EXPECT_TRUE(requests("POST", "/api/uploads").empty());

  // Told to upload, only the hash and size are asked, and the file is sent.
  db.exec("UPDATE outbox SET state = 'waiting', decision = 'upload'");
  // Empties the log, so the first link request found below belongs to the second run.
  kestle.reset();
  ASSERT_TRUE(upload_outbox(*app.app, *db.library, session, kestle.base(), album));
  EXPECT_EQ(outcomes(1), std::vector<std::string>{"linked upload"});
  const auto asked = requests("POST", "/api/library/link");
  ASSERT_FALSE(asked.empty());
  // Counts the fields sent for the file: the tags that found the near copy are no longer among
  // them.
  EXPECT_EQ(nlohmann::json::parse(asked[0]["body"].get<std::string>())["files"][0].size(), 2u);
}

TEST_F(AlbumUploadTest, LinksWithoutAnOnlineAlbumAreFilledIn) {
  add_track(1, album, "fLaC one");
  add_track(2, album, "fLaC two");
  hold(std::string(64, 'a'), 5, "srv1", "srvalbum");
  // Both links have an empty online album. The hash of the first is held by the fake, the hash of
  // the second isn't.
  db.exec("INSERT INTO links VALUES (" + sql_text(account_key(session)) + ", " + sql_text(local_id("loct", 1)) +
          ", 'srv1', '', " + sql_text(std::string(64, 'a')) + ", 'hash', 1), (" + sql_text(account_key(session)) +
          ", " + sql_text(local_id("loct", 2)) + ", 'old', '', " + sql_text(std::string(64, 'b')) + ", 'hash', 1)");
  ASSERT_TRUE(fill_link_album_ids(*db.library, session, kestle.base()));
  const auto asked = requests("POST", "/api/library/link");
  ASSERT_EQ(asked.size(), 1u);
  // The links are asked about with size 0, and the held file is found although its size is 5.
  EXPECT_EQ(nlohmann::json::parse(asked[0]["body"].get<std::string>())["files"][0]["size"], 0);
  auto hold_lock = db.library->conn.lock();
  auto links = hold_lock->prepare("SELECT server_track_id, server_album_id FROM links ORDER BY track_id");
  std::vector<std::string> found;
  while (links->step().value_or(false)) found.push_back(links->text(0) + "/" + links->text(1));
  // A hash the service doesn't know leaves its link in place, with the album still empty.
  EXPECT_EQ(found, (std::vector<std::string>{"srv1/srvalbum", "old/"}));
}

TEST(AlbumUploadWords, RelativePaths) {
  // The result starts with the folder's own name, with or without a slash at its end; the root has
  // no name, so only the file's is left. A path outside the folder is kept whole behind that name
  // and a backslash. The byte 0xff isn't valid UTF-8 and becomes the replacement character, while
  // a backslash in a file name stays.
  const struct {
    const char* path;
    const char* folder;
    const char* relative;
  } cases[] = {
      {"/srv/Music/A/B/01.flac", "/srv/Music", "Music/A/B/01.flac"},
      {"/srv/Music/A/01.flac", "/srv/Music/", "Music/A/01.flac"},
      {"/elsewhere/01.flac", "/srv/Music", "Music/\\/elsewhere/01.flac"},
      {"/01.flac", "/", "01.flac"},
      {"/srv/M\xff/01\\x.flac", "/srv/M\xff", "M\xef\xbf\xbd/01\\x.flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_relative_path(c.path, c.folder), c.relative) << c.path;
}

}  // namespace
}  // namespace sonvella::test
