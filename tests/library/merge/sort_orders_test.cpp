// The orders of the merged listings, as tables: each case sorts a list of records and names the
// ids in the order that must come out.
#include <gtest/gtest.h>

#include "apps/desktop/library/merge/sort_orders.h"

namespace sonvella::test {
namespace {

using nlohmann::json;

// Sorts short lists of JSON records and compares the ids that come out, so each table row pins
// down one ordering rule. The album and track tests loop over OrderCase rows, sort each row's
// records in place by its sort name and reduce them to ids here, a record without an id giving an
// empty string. Genres and artists take no sort name and are checked directly.
std::vector<std::string> ids_of(const std::vector<json>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.value("id", ""));
  return ids;
}

// The text in what is printed when a case fails, as the only sign of which row it was.
struct OrderCase {
  const char* what;
  const char* sort;
  std::vector<json> records;
  std::vector<std::string> expected;
};

// An article is dropped only when a name follows it: "The" with trailing spaces stays "the" and
// sorts before "thea". A year held as text, "2010", counts as no year, so that record joins the
// yearless ones and is placed by its name, A before B.
TEST(SortOrders, Albums) {
  // Folding lowers case and trims spaces but keeps accents, so " ABC " comes first, and "Ágape"
  // comes after "Zoo" because the first byte of "á" is above "z".
  const OrderCase cases[] = {
      {"artist without articles", "artist",
       {{{"id", "beatles"}, {"artist", "The Beatles"}},
        {{"id", "tribe"}, {"artist", "A Tribe Called Quest"}},
        {{"id", "beach"}, {"artist", "Beach Boys"}}},
       {"beach", "beatles", "tribe"}},
      {"an artist named The keeps it", "artist",
       {{{"id", "thea"}, {"artist", "Thea"}}, {{"id", "the"}, {"artist", "The  "}}},
       {"the", "thea"}},
      {"same artist: by year, no year last", "artist",
       {{{"id", "none"}, {"artist", "X"}},
        {{"id", "99"}, {"artist", "X"}, {"year", 1999}},
        {{"id", "75"}, {"artist", "X"}, {"year", 1975}}},
       {"75", "99", "none"}},
      {"year: newest first, no year last by name", "year",
       {{{"id", "b"}, {"name", "B"}},
        {{"id", "1975"}, {"year", 1975}},
        {{"id", "text"}, {"name", "A"}, {"year", "2010"}},
        {{"id", "2005"}, {"year", 2005}},
        {{"id", "1999"}, {"year", 1999}}},
       {"2005", "1999", "1975", "text", "b"}},
      {"genre: empty first, folded, missing last", "genre",
       {{{"id", "none"}},
        {{"id", "rock"}, {"genre", "Rock"}},
        {{"id", "jazz"}, {"genre", "jazz"}},
        {{"id", "empty"}, {"genre", ""}}},
       {"empty", "jazz", "rock", "none"}},
      {"recent: newest first, equal kept, missing last", "recent",
       {{{"id", "missing"}},
        {{"id", "old"}, {"createdAt", "2001-01-01T00:00:00.000Z"}},
        {{"id", "new1"}, {"createdAt", "2020-01-01T00:00:00.000Z"}},
        {{"id", "new2"}, {"createdAt", "2020-01-01T00:00:00.000Z"}}},
       {"new1", "new2", "old", "missing"}},
      {"name: bytes after folding", "name",
       {{{"id", "agape"}, {"name", "Ágape"}}, {{"id", "zoo"}, {"name", "Zoo"}}, {{"id", "abc"}, {"name", " ABC "}}},
       {"abc", "zoo", "agape"}},
      {"unknown sort is by name", "whatever",
       {{{"id", "b"}, {"name", "b"}}, {{"id", "a"}, {"name", "A"}}},
       {"a", "b"}},
  };
  // Each case is copied because the sort works in place and the table is const.
  for (auto c : cases) {
    sort_album_records(c.records, c.sort);
    EXPECT_EQ(ids_of(c.records), c.expected) << c.what;
  }
}

// A missing disc counts as disc 1: t0 has none, yet falls between t1 on disc 1 and t2 on disc 2. A
// missing track number comes after even 10000, so t3 follows t0. t4 is last in spite of disc 1,
// track 1, since album id b comes after a.
TEST(SortOrders, Tracks) {
  // Two rules differ from albums: equal dates are settled by the larger id instead of keeping
  // their order, and an empty genre, here a lone space, goes after the named ones instead of
  // before them.
  const OrderCase cases[] = {
      {"album: same name kept apart by album id; disc, then number, unnumbered last", "album",
       {{{"id", "t4"}, {"album", "Same"}, {"albumId", "b"}, {"discNo", 1}, {"trackNo", 1}},
        {{"id", "t3"}, {"album", "Same"}, {"albumId", "a"}},
        {{"id", "t2"}, {"album", "Same"}, {"albumId", "a"}, {"discNo", 2}, {"trackNo", 1}},
        {{"id", "t1"}, {"album", "Same"}, {"albumId", "a"}, {"discNo", 1}, {"trackNo", 2}},
        {{"id", "t0"}, {"album", "Same"}, {"albumId", "a"}, {"trackNo", 10000}}},
       {"t1", "t0", "t3", "t2", "t4"}},
      {"recent: newest first, then the larger id", "recent",
       {{{"id", "a"}, {"createdAt", "2020"}}, {{"id", "b"}, {"createdAt", "2020"}}, {{"id", "c"}, {"createdAt", "2021"}}},
       {"c", "b", "a"}},
      {"title: lower-cased, ties by id", "name",
       {{{"id", "2"}, {"title", "song"}}, {{"id", "1"}, {"title", "Song"}}, {{"id", "0"}, {"title", "Another"}}},
       {"0", "1", "2"}},
      {"genre: empty genre last among tracks", "genre",
       {{{"id", "e"}, {"genre", " "}}, {{"id", "j"}, {"genre", "Jazz "}}, {{"id", "m"}}},
       {"j", "e", "m"}},
  };
  for (auto c : cases) {
    sort_track_records(c.records, c.sort);
    EXPECT_EQ(ids_of(c.records), c.expected) << c.what;
  }
}

TEST(SortOrders, GenresAndArtists) {
  // Compared by plain bytes, "Jazz" would come first, as capitals lie below small letters; folded,
  // it falls between the other two.
  std::vector<json> genres = {{{"id", "r"}, {"name", "rock"}}, {{"id", "J"}, {"name", "Jazz"}}, {{"id", "a"}, {"name", "ambient"}}};
  sort_genre_entries(genres);
  EXPECT_EQ(ids_of(genres), (std::vector<std::string>{"a", "J", "r"}));
  std::vector<json> artists = {{{"id", "2"}, {"name", "The Band"}}, {{"id", "1"}, {"name", "Band"}},
                               {{"id", "0"}, {"name", "ÉTÉ"}}, {{"id", "3"}, {"name", "zed"}}};
  sort_artist_records_by_name(artists);
  EXPECT_EQ(ids_of(artists), (std::vector<std::string>{"1", "2", "3", "0"}));
  // The last record is "ÉTÉ", sorted behind "zed" by its first byte. Its key shows that accented
  // letters are lowered too, not just ASCII.
  EXPECT_EQ(json_name_sort_key(artists.back()).first, "été");
}

}  // namespace
}  // namespace sonvella::test
