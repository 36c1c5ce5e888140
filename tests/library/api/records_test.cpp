// Reading track rows and building the local track, album and artist records, on a real library.db.
#include <gtest/gtest.h>

#include <map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/artist_json.h"
#include "apps/desktop/library/api/track_json.h"
#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/account.h"
#include "tests/library/api/library_rows.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// Checks how rows of the tracks table are read and turned into track, album and artist JSON, with
// separate tests for badge text, time text and year sorting. Most tests insert RowSpec rows, whose
// nullable and numeric fields hold SQL literals, then read them back through the fixture's helpers
// or the library functions themselves. The signed-in session and the upload album source live
// outside the fixture object, so they are cleared after each test.
const std::string album_a = local_id("loca", 1);
const std::string album_b = local_id("loca", 2);

// GoogleTest builds a new object for each test, so rows don't carry over. The query and album
// helpers take the connection lock themselves; a test that also needs the lock has to give it back
// before calling them.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_latest_request_session(std::nullopt); }
  // Runs after the test body's locals are gone, so a session or upload source left set would reach
  // the next test.
  void TearDown() override {
    set_latest_request_session(std::nullopt);
    set_upload_album_source(nullptr);
  }
  // Derives id and path from n, so distinct numbers give rows that don't clash; the rest keeps the
  // RowSpec defaults, such as a null year and genre.
  RowSpec row(int n, std::string album = album_a) {
    RowSpec spec;
    spec.id = local_id("loct", n);
    spec.path = "/music/" + std::to_string(n) + ".flac";
    spec.album_id = std::move(album);
    return spec;
  }
  // An empty clause reads the whole table; params fill ?1, ?2 and so on in order. The lock is held
  // until the rows are built.
  std::vector<TrackRow> query(std::string_view clause, const std::vector<QueryParam>& params = {}) {
    auto hold = db.library->conn.lock();
    return query_tracks(hold.db(), clause, params);
  }
  json album(std::string_view id) {
    auto hold = db.library->conn.lock();
    auto detail = album_detail(hold.db(), id);
    return detail ? (*detail)["album"] : json();
  }
  LibraryFixture db;
};

// The literal is pasted into SQL as it stands, so its spelling picks the storage class: 215 is an
// integer, 2.5 a real, 'long' text and X'00' a blob. readable says whether the row survives the
// read.
struct StoredValueCase {
  const char* what;
  const char* column;
  const char* literal;
  bool readable;
};

// A value of the wrong storage class, or text that isn't valid UTF-8, costs the whole row rather
// than being replaced by a default. A null genre is allowed, and an integer flag may be other than
// 0 or 1.
TEST_F(RecordsTest, EachColumnTakesOnlyItsStorageClasses) {
  const StoredValueCase cases[] = {
      {"integer year", "year", "1999", true},
      {"text year", "year", "'nineteen'", false},
      {"real track number", "track_no", "2.5", false},
      {"integer duration", "duration", "215", true},
      {"text duration", "duration", "'long'", false},
      {"blob duration", "duration", "X'00'", false},
      {"flag 2", "sonvella", "2", true},
      {"text flag", "has_art", "'yes'", false},
      {"blob title", "title", "X'41'", false},
      {"invalid UTF-8 title", "title", "CAST(X'FF41' AS TEXT)", false},
      {"invalid UTF-8 genre", "genre", "CAST(X'C3' AS TEXT)", false},
      {"null genre", "genre", "NULL", true},
      {"real size", "size", "10.5", false},
      {"blob extra tags", "extra_tags", "X'7B7D'", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    db.exec("DELETE FROM tracks");
    RowSpec spec = row(1);
    std::string* field = nullptr;
    const std::string column = c.column;
    if (column == "year") field = &spec.year;
    if (column == "track_no") field = &spec.track_no;
    if (column == "duration") field = &spec.duration;
    if (column == "sonvella") field = &spec.sonvella;
    if (column == "has_art") field = &spec.has_art;
    if (column == "genre") field = &spec.genre;
    if (column == "size") field = &spec.size;
    if (column == "extra_tags") field = &spec.extra_tags;
    if (column == "title") {
      db.insert(spec);
      // Row 2 isn't inserted yet, so the UPDATE needs no WHERE to touch just the row under test.
      db.exec(std::string("UPDATE tracks SET title = ") + c.literal);
    } else {
      // Stops the test on an unknown column before the null pointer would be written through.
      ASSERT_NE(field, nullptr) << c.what;
      *field = c.literal;
      db.insert(spec);
    }
    db.insert(row(2));  // a good row beside it is always read
    const auto rows = query("");
    EXPECT_EQ(rows.size(), c.readable ? 2u : 1u) << c.what;
  }
}

// Unlike the other columns, unusable extra tags don't cost the row: it stays, with empty tags.
// That covers null, an empty object, text that isn't JSON, a repeated key and an originalYear
// stored as a string.
TEST_F(RecordsTest, ValuesAreConvertedAndBrokenExtraTagsLeaveTheRowReadable) {
  RowSpec spec = row(1);
  spec.duration = "215";
  spec.sonvella = "2";
  spec.year = "1999";
  db.insert(spec);
  const auto extras = {"NULL", "'{}'", "'not json'", R"('{"composer":"A","composer":"B"}')",
                       R"('{"originalYear":"1999"}')"};
  // The five extras take rows 2 to 6, which leaves n at 7 for the tagged row, so the checking loop
  // stops before 7.
  int n = 2;
  for (const char* extra : extras) {
    RowSpec other = row(n++);
    other.extra_tags = extra;
    db.insert(other);
  }
  RowSpec tagged = row(n);
  // The nested value under other is dropped without costing compilation, and false is kept as a
  // value, not taken for an absent tag.
  tagged.extra_tags = R"('{"compilation":false,"other":[1,{"x":null}]}')";
  db.insert(tagged);

  const auto first = query("WHERE id = ?1", {local_id("loct", 1)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].duration, 215.0);
  EXPECT_TRUE(first[0].sonvella);
  EXPECT_EQ(first[0].year, 1999);
  for (int i = 2; i < n; ++i) {
    const auto rows = query("WHERE id = ?1", {local_id("loct", i)});
    ASSERT_EQ(rows.size(), 1u) << i;
    EXPECT_TRUE(rows[0].extra_tags.empty()) << i;
    EXPECT_FALSE(track_json(rows[0]).contains("extra")) << i;
  }
  const auto with_extra = query("WHERE id = ?1", {local_id("loct", n)});
  ASSERT_EQ(with_extra.size(), 1u);
  EXPECT_EQ(track_json(with_extra[0])["extra"], json({{"compilation", false}}));
}

TEST_F(RecordsTest, QueriesThatCantRunGiveNoRows) {
  db.insert(row(1));
  EXPECT_EQ(query("").size(), 1u);
  EXPECT_TRUE(query("WHERE nonsense (").empty());
  // Row 1 would match ?1 alone, so the empty result shows that a wrong parameter count stops the
  // query instead of leaving ?2 null.
  EXPECT_TRUE(query("WHERE id = ?1 OR id = ?2", {local_id("loct", 1)}).empty());
  EXPECT_TRUE(query("WHERE id = ?1", {}).empty());
}

// The test creates no file at these paths, so the row's flags decide and not the disk. Number 9
// was never inserted and gets the same empty answer as an unplayable row.
TEST_F(RecordsTest, PlayableLocalFileOnlyForPresentDownloadedFiles) {
  RowSpec present = row(1), missing = row(2), placeholder = row(3);
  missing.missing = "1";
  placeholder.placeholder = "1";
  for (const auto& spec : {present, missing, placeholder}) db.insert(spec);
  auto hold = db.library->conn.lock();
  EXPECT_EQ(playable_local_file(hold.db(), local_id("loct", 1)), "/music/1.flac");
  EXPECT_EQ(playable_local_file(hold.db(), local_id("loct", 2)), std::nullopt);
  EXPECT_EQ(playable_local_file(hold.db(), local_id("loct", 3)), std::nullopt);
  EXPECT_EQ(playable_local_file(hold.db(), local_id("loct", 9)), std::nullopt);
}

struct BadgeCase {
  const char* suffix;
  bool lossless;
  std::optional<std::int64_t> depth, rate, kbps;
  const char* badge;
};

// Lossless files show depth and rate when both are known, otherwise the bit rate, as in ALAC 900;
// a depth of 0 counts as unknown. Lossy files use the bit rate even when depth and rate are known.
// Snapping depends on the suffix: MP3 329 becomes 320 but 330 stays, MP3 248 stays but OGG 248
// becomes 224, and AAC 384 becomes 320 but 385 stays.
TEST(BadgeLabel, FormsAndSnappingEdges) {
  const BadgeCase cases[] = {
      {"flac", true, 16, 44100, std::nullopt, "FLAC 16/44.1"},
      {"flac", true, 16, 48000, std::nullopt, "FLAC 16/48"},
      {"flac", true, 24, 88200, 2000, "FLAC 24/88.2"},
      {"wav", true, 24, 192000, std::nullopt, "WAV 24/192"},
      {"m4a", true, std::nullopt, 44100, 900, "ALAC 900"},
      {"m4a", false, 16, 44100, 256, "AAC 256"},
      {"m4a", false, std::nullopt, std::nullopt, 384, "AAC 320"},
      {"m4a", false, std::nullopt, std::nullopt, 385, "AAC 385"},
      {"mp3", false, std::nullopt, std::nullopt, 318, "MP3 320"},
      {"mp3", false, std::nullopt, std::nullopt, 329, "MP3 320"},
      {"mp3", false, std::nullopt, std::nullopt, 330, "MP3 330"},
      {"mp3", false, std::nullopt, std::nullopt, 250, "MP3 256"},
      {"mp3", false, std::nullopt, std::nullopt, 248, "MP3 248"},
      {"mp3", false, std::nullopt, std::nullopt, 32, "MP3 32"},
      {"mp3", false, std::nullopt, std::nullopt, 31, "MP3 31"},
      {"mp3", false, std::nullopt, std::nullopt, 20, "MP3 20"},
      {"mp3", false, std::nullopt, std::nullopt, 0, "MP3"},
      {"mp3", false, std::nullopt, std::nullopt, std::nullopt, "MP3"},
      {"ogg", false, std::nullopt, std::nullopt, 248, "OGG 224"},
      {"ogg", false, std::nullopt, std::nullopt, 269, "OGG 256"},
      {"opus", false, std::nullopt, std::nullopt, 124, "OPUS 112"},
      {"flac", true, 0, 44100, 900, "FLAC 900"},
      {"aiff", true, 16, 44100, std::nullopt, "AIFF 16/44.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(badge_label(c.suffix, c.lossless, c.depth, c.rate, c.kbps), c.badge)
        << c.suffix << " " << c.kbps.value_or(-1);
}

// Times before 1970 need division that rounds down: -1 is day -1 with 86399 seconds left, hence
// 23:59:59 on the last day of 1969, while plain C++ division would give day 0 and second -1.
// -86400 divides evenly and stays at midnight.
TEST(UtcTimeText, FloorDivisionAndCalendar) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},       {59, "1970-01-01T00:00:59.000Z"},
      {86399, "1970-01-01T23:59:59.000Z"},   {-1, "1969-12-31T23:59:59.000Z"},
      {-86400, "1969-12-31T00:00:00.000Z"},  {-86401, "1969-12-30T23:59:59.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"}, {-62135596800, "0001-01-01T00:00:00.000Z"},
      {1700000000, "2023-11-14T22:13:20.000Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(utc_time_text(seconds), text) << seconds;
}

TEST_F(RecordsTest, TrackRecordShape) {
  RowSpec spec = row(1);
  spec.missing = "1";
  spec.placeholder = "1";
  spec.suffix = "aiff";
  spec.added_at = "-1";
  db.insert(spec);
  const auto record = track_json(query("")[0]);
  EXPECT_EQ(record["unavailable"], "Drive not connected");
  EXPECT_EQ(record["contentType"], "audio/aiff");
  EXPECT_EQ(record["createdAt"], "1969-12-31T23:59:59.000Z");
  // at throws for an absent key, so these members have to be present with a null value, not left
  // out.
  for (const char* key : {"trackNo", "discNo", "year", "genre", "bitRate", "convertedFrom", "owner"})
    EXPECT_TRUE(record.at(key).is_null()) << key;
  EXPECT_EQ(record["canDownload"], false);
  EXPECT_EQ(record["location"], "computer");
  EXPECT_EQ(record["artVersion"], 100);
  EXPECT_EQ(record.size(), 29u);  // every member but "extra"
}

// The album takes 1997, the earlier of two years, the only genre set, the earliest added_at of
// 86399, 90000 and 100000, and as artVersion the greatest mtime of 5, 9 and 1, although c is the
// row that sets has_art.
TEST_F(RecordsTest, AlbumRecordFromItsTracks) {
  RowSpec a = row(1), b = row(2), c = row(3);
  a.track_no = "2", a.year = "1999", a.duration = "100.25", a.added_at = "86399", a.mtime = "5";
  b.track_no = "NULL", b.year = "1997", b.duration = "100.25", b.genre = "'Jazz'", b.bit_depth = "24", b.mtime = "9", b.added_at = "100000";
  c.track_no = "1", c.added_at = "90000", c.has_art = "1", c.mtime = "1";
  // This path sorts after the other two, so c comes first through its track number; b, which has
  // none, comes last.
  c.path = "/music/z.flac";
  for (const auto& spec : {a, b, c}) db.insert(spec);
  {
    auto hold = db.library->conn.lock();
    const auto rows = album_track_rows(hold.db(), album_a);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, c.id);
    EXPECT_EQ(rows[1].id, a.id);
    EXPECT_EQ(rows[2].id, b.id);
  }
  const json record = album(album_a);
  EXPECT_EQ(record["year"], 1997);
  EXPECT_EQ(record["genre"], "Jazz");
  // Compared as text because a JSON comparison would accept the integer 301 too. The sum is 100.25
  // twice plus c's default of 100.
  EXPECT_EQ(record["duration"].dump(), "301.0");  // 300.5 rounds away from zero
  EXPECT_EQ(record["badge"], "FLAC 24/44.1");
  EXPECT_EQ(record["createdAt"], "1970-01-01T23:59:59.000Z");
  EXPECT_EQ(record["artVersion"], 9);
  EXPECT_EQ(record["hasArt"], true);
  EXPECT_EQ(record["trackCount"], 3);
  EXPECT_TRUE(record["unavailable"].is_null());
  EXPECT_FALSE(record.contains("online"));  // signed out: no online keys at all
  EXPECT_FALSE(record.contains("onlineState"));

  RowSpec mp3 = row(4, album_b), missing_flac = row(5, album_b);
  mp3.suffix = "mp3", mp3.sonvella = "0", mp3.missing = "1";
  missing_flac.missing = "1";
  db.insert(mp3);
  db.insert(missing_flac);
  const json mixed = album(album_b);
  EXPECT_EQ(mixed["badge"], "Mixed");
  EXPECT_EQ(mixed["sonvella"], false);
  EXPECT_EQ(mixed["unavailable"], "Drive not connected");
}

// Rows to write for one case and the four online members expected back, where nullptr is a JSON
// null. worker_album is what the upload source will answer.
struct OnlineCase {
  const char* what;
  std::vector<std::pair<int, std::string>> links;  // track -> online album
  std::vector<std::tuple<int, const char*, const char*>> outbox;  // track, state, error or null
  std::optional<std::string> worker_album;
  json online, online_album, state, error;
};

// With three tracks, two links give some and three give all; an online album id is given only when
// the links agree on one that isn't empty. Confirm and full each beat failed, failed beats
// waiting, and a worker on this album turns waiting into sending. The error belongs to the chosen
// state, so confirm hides the failed track's text.
TEST_F(RecordsTest, OnlineStateOfAnAlbum) {
  for (int n = 1; n <= 3; ++n) db.insert(row(n));
  const Session session{"http://service.test", "token", "ada@example.com", "ada", true};
  // Links and outbox rows are filed under this key, so it must come from the session made current
  // below.
  const std::string account = account_key(session);
  const OnlineCase cases[] = {
      {"nothing known", {}, {}, std::nullopt, nullptr, nullptr, nullptr, nullptr},
      {"two of three linked", {{1, "srv1"}, {2, "srv1"}}, {}, std::nullopt, "some", nullptr, nullptr, nullptr},
      {"all linked to one", {{1, "srv1"}, {2, "srv1"}, {3, "srv1"}}, {}, std::nullopt, "all", "srv1", nullptr, nullptr},
      {"linked to two albums", {{1, "srv1"}, {2, "srv2"}, {3, "srv1"}}, {}, std::nullopt, "all", nullptr, nullptr, nullptr},
      {"an empty online album", {{1, ""}, {2, ""}, {3, ""}}, {}, std::nullopt, "all", nullptr, nullptr, nullptr},
      {"confirm wins", {}, {{1, "waiting", nullptr}, {2, "failed", "disk"}, {3, "confirm", nullptr}}, std::nullopt,
       nullptr, nullptr, "confirm", nullptr},
      {"full before failed", {}, {{1, "failed", "disk"}, {2, "full", "no room"}}, std::nullopt, nullptr, nullptr, "full",
       "no room"},
      {"failed", {}, {{1, "waiting", nullptr}, {2, "failed", "disk"}}, std::nullopt, nullptr, nullptr, "failed", "disk"},
      {"sending without rows", {}, {}, album_a, nullptr, nullptr, "sending", nullptr},
      {"sending over waiting", {}, {{1, "waiting", nullptr}}, album_a, nullptr, nullptr, "sending", nullptr},
      {"waiting while the worker is elsewhere", {}, {{1, "waiting", nullptr}}, album_b, nullptr, nullptr, "waiting",
       nullptr},
  };
  set_latest_request_session(session);
  for (const auto& c : cases) {
    // Rows of one case must not count in the next; the three tracks stay.
    db.exec("DELETE FROM links; DELETE FROM outbox;");
    for (const auto& [track, online_album] : c.links)
      db.exec("INSERT INTO links VALUES (" + sql_text(account) + ", " + sql_text(local_id("loct", track)) + ", 'st" +
              std::to_string(track) + "', " + sql_text(online_album) + ", 'h', 'upload', 0)");
    // Another account's rows never count.
    db.exec("INSERT INTO links VALUES ('0000000000000000', " + sql_text(local_id("loct", 1)) + ", 'x', 'other', 'h', 'u', 0)");
    for (const auto& [track, state, error] : c.outbox)
      db.exec("INSERT INTO outbox (account, track_id, state, convert, error, added_at) VALUES (" + sql_text(account) +
              ", " + sql_text(local_id("loct", track)) + ", " + sql_text(state) + ", 'none', " +
              (error ? sql_text(error) : std::string("NULL")) + ", 0)");
    // The source stays installed until the next case or TearDown, which runs after cases is gone,
    // so the lambda keeps its own copy.
    const auto worker = c.worker_album;
    set_upload_album_source([worker] { return worker; });
    const json record = album(album_a);
    EXPECT_EQ(record["online"], c.online) << c.what;
    EXPECT_EQ(record["onlineAlbumId"], c.online_album) << c.what;
    EXPECT_EQ(record["onlineState"], c.state) << c.what;
    EXPECT_EQ(record["onlineError"], c.error) << c.what;
  }
}

TEST_F(RecordsTest, SummariesDetailAndStars) {
  db.insert(row(1, album_a));
  db.insert(row(2, album_b));
  db.insert(row(3, ""));  // not grouped yet: a group of its own
  // Held to the end, so the library functions are called directly and not through query or album.
  auto hold = db.library->conn.lock();
  EXPECT_EQ(set_star(hold.db(), "al123", true).error(), "Not a local id");
  ASSERT_TRUE(set_star(hold.db(), album_a, true));
  ASSERT_TRUE(set_star(hold.db(), album_a, true));
  EXPECT_EQ(starred_ids(hold.db()).size(), 1u);
  const auto summaries = album_summaries(hold.db());
  // album_a, album_b and the ungrouped row make three.
  ASSERT_EQ(summaries.size(), 3u);
  for (const auto& record : summaries) EXPECT_EQ(record["starred"], record["id"] == album_a) << record.dump();
  const auto detail = album_detail(hold.db(), album_a);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["savingFiles"], 0);
  EXPECT_EQ((*detail)["album"]["starred"], true);
  EXPECT_EQ((*detail)["tracks"].size(), 1u);
  EXPECT_FALSE(album_detail(hold.db(), local_id("loca", 77)));
  ASSERT_TRUE(set_star(hold.db(), album_a, false));
  EXPECT_TRUE(starred_ids(hold.db()).empty());
}

// The song's heart stars the track in `stars`; its row's own column is set by nothing today but
// counts as well. Every record of the track, its album page's included, says so, and unstarring
// takes it back. A starred column that isn't an integer still leaves the row out.
TEST_F(RecordsTest, ATrackIsStarredByItsRowOrByStars) {
  db.insert(row(1));
  db.insert(row(2));
  RowSpec flagged = row(3);
  flagged.starred = "1";
  db.insert(flagged);
  RowSpec unreadable = row(4);
  unreadable.starred = "'yes'";
  db.insert(unreadable);
  // Maps each readable row to its starred member; a row that was left out has no entry. It locks
  // through query, so the holds below end before it is called.
  const auto starred_by_id = [&] {
    std::map<std::string, bool> starred;
    for (const auto& track : query("")) starred[track.id] = track_json(track)["starred"];
    return starred;
  };
  {
    auto hold = db.library->conn.lock();
    ASSERT_TRUE(set_star(hold.db(), local_id("loct", 2), true));
  }
  // Row 2 is starred through stars and row 3 through its column; row 4 has no entry because its
  // column holds text.
  const std::map<std::string, bool> expected{
      {local_id("loct", 1), false}, {local_id("loct", 2), true}, {local_id("loct", 3), true}};
  EXPECT_EQ(starred_by_id(), expected);
  {
    auto hold = db.library->conn.lock();
    const auto detail = album_detail(hold.db(), album_a);
    ASSERT_TRUE(detail);
    std::map<std::string, bool> on_album_page;
    for (const auto& track : (*detail)["tracks"]) on_album_page[track["id"]] = track["starred"];
    EXPECT_EQ(on_album_page, expected);
    ASSERT_TRUE(set_star(hold.db(), local_id("loct", 2), false));
  }
  EXPECT_FALSE(starred_by_id().at(local_id("loct", 2)));
}

// Rows b and d share album_b, so four tracks make three albums. Those two set has_art, which
// settles artAlbumId, and d's mtime of 999 becomes artVersion. Only a sets album_artist, and the
// page takes its name from there.
TEST_F(RecordsTest, ArtistPage) {
  const std::string artist = local_id("locr", 1);
  RowSpec a = row(1, album_a), b = row(2, album_b), c = row(3, local_id("loca", 3)), d = row(4, album_b);
  for (RowSpec* spec : {&a, &b, &c, &d}) spec->artist_id = artist;
  a.year = "2004", a.album_artist = "First Name";
  c.year = "1998";
  b.has_art = "1", d.has_art = "1", d.mtime = "999";
  for (const auto& spec : {a, b, c, d}) db.insert(spec);
  db.exec("INSERT INTO stars VALUES (" + sql_text(artist) + ")");
  auto hold = db.library->conn.lock();
  const auto page = artist_detail(hold.db(), artist);
  ASSERT_TRUE(page);
  const json& record = (*page)["artist"];
  EXPECT_EQ(record["name"], "First Name");
  EXPECT_EQ(record["albumCount"], 3);
  EXPECT_EQ(record["artAlbumId"], album_b);
  EXPECT_EQ(record["artVersion"], 999);
  EXPECT_EQ(record["starred"], true);
  EXPECT_EQ(record["location"], "computer");
  const json& albums = (*page)["albums"];
  ASSERT_EQ(albums.size(), 3u);
  EXPECT_EQ(albums[0]["year"], 1998);
  EXPECT_EQ(albums[1]["year"], 2004);
  EXPECT_TRUE(albums[2]["year"].is_null());
  EXPECT_EQ(albums[2]["trackCount"], 2);
  // A starred artist doesn't make its albums starred.
  EXPECT_EQ(albums[0]["starred"], false);
  EXPECT_FALSE(artist_detail(hold.db(), album_a));
}

// Null, the text 1990 and an absent year all count as no year and keep their order at the end, as
// the two albums of 2000 keep theirs. The largest unsigned 64-bit number would be -1 as a signed
// one and sort first, but has to stay last.
TEST(AlbumOrder, YearSortIsStableWithNoYearLast) {
  std::vector<json> albums = {{{"id", 1}, {"year", nullptr}}, {{"id", 2}, {"year", 2000}},
                              {{"id", 3}, {"year", "1990"}},  {{"id", 4}, {"year", 1999}},
                              {{"id", 5}},                    {{"id", 6}, {"year", 2000}},
                              {{"id", 7}, {"year", std::numeric_limits<std::uint64_t>::max()}}};
  sort_albums_by_year(albums);
  std::vector<int> ids;
  for (const auto& album : albums) ids.push_back(album["id"]);
  EXPECT_EQ(ids, (std::vector<int>{4, 2, 6, 1, 3, 5, 7}));
}

}  // namespace
}  // namespace sonvella::test
