// The album record's JSON: written whole and read back equal; the reader's failure texts.
#include <gtest/gtest.h>

#include "apps/ripper/core/album_json.h"

namespace sonvella::ripper {
namespace {

// Checks the album writer and reader against each other and against exact texts. One test writes a
// filled album, compares the JSON byte for byte, and reads it back; the other feeds small
// documents to the reader and compares its error texts. Many of those documents are this accepted
// album with one member added.
const char* const minimal =
    R"({"source":"manual","title":"","artist":"","discNumber":1,"discTotal":1,"discId":"d","tracks":[]})";

// Gives "read" for success, so both outcomes fit one table of strings. The text must be
// well-formed JSON, since the parse throws before the reader is reached.
std::string read_error(const std::string& text) {
  auto album = read_album_meta(nlohmann::json::parse(text));
  return album ? "read" : album.error();
}

// Drops the closing brace and appends: "close":null gives ...,"tracks":[],"close":null}. A member
// already present then occurs twice and the parser keeps the later one, so "title":null replaces
// the empty title.
std::string with(const std::string& members) {
  return std::string(minimal).substr(0, std::string(minimal).size() - 1) + "," + members + "}";
}

TEST(AlbumJson, WrittenAlbumsReadBackEqual) {
  AlbumMeta album;
  album.source = "musicbrainz";
  album.close = true;
  // Set but empty, which must stay distinct from unset: it is written as "" while the unset
  // releaseGroupId is written as null.
  album.releaseId = "";
  album.title = "T \"q\"";
  album.artist = "A/B";
  album.artistIds = {"a", "b"};
  album.genre = "Pop";
  // The largest u32, as 255 below is the largest u8; one more of either is refused in the failure
  // cases.
  album.discNumber = 4294967295u;
  album.discId = "id";
  album.tracks = {{.number = 255, .title = "x\n", .artist = "", .artistIds = {}, .recordingId = "r", .trackId = std::nullopt, .isrc = ""}};
  const auto written = album_meta_json(album);
  EXPECT_EQ(written.dump(),
            R"({"source":"musicbrainz","close":true,"releaseId":"","releaseGroupId":null,"title":"T \"q\"","artist":"A/B",)"
            R"("artistSort":null,"artistIds":["a","b"],"date":null,"originalDate":null,"country":null,"genre":"Pop",)"
            R"("label":null,"catalogNumber":null,"barcode":null,"status":null,"discNumber":4294967295,"discTotal":1,)"
            R"("discTitle":null,"discId":"id","hasCover":false,"tracks":[{"number":255,"title":"x\n","artist":"",)"
            R"("artistIds":[],"recordingId":"r","trackId":null,"isrc":""}]})");
  auto back = read_album_meta(nlohmann::json::parse(written.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, album);
  auto least = read_album_meta(nlohmann::json::parse(minimal));
  ASSERT_TRUE(least);
  // Members absent from the text come back as false or unset, not as a failure.
  EXPECT_FALSE(least->close || least->hasCover || least->releaseId);
}

TEST(AlbumJson, FailureTextsAreTheRecordReaders) {
  // The order of checks shows in the texts: a title of 5 is reported before the missing artist,
  // but a null title gives way to an artist of 5. The number 18446744073709551616 is 2^64, too big
  // for a 64-bit integer, so the parser makes it a floating point number and the text says so.
  // Names are matched by case: "Title" is ignored as unknown and leaves `title` missing.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "invalid type: null, expected struct AlbumMeta"},
      {"[]", "invalid type: sequence, expected struct AlbumMeta"},
      {R"({"title":"t"})", "missing field `source`"},
      {R"({"source":"s","artist":"a","discNumber":1,"discTotal":1,"tracks":[]})", "missing field `title`"},
      {R"({"source":"s","title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"source":"s","title":null,"artist":5})", "invalid type: integer `5`, expected a string"},
      {with(R"("title":null)"), "invalid type: null, expected a string"},
      {with(R"("releaseId":null)"), "read"},
      {with(R"("artistIds":null)"), "invalid type: null, expected a sequence"},
      {with(R"("artistIds":["a",1])"), "invalid type: integer `1`, expected a string"},
      {with(R"("close":null)"), "invalid type: null, expected a boolean"},
      {with(R"("discNumber":"1")"), "invalid type: string \"1\", expected u32"},
      {with(R"("discNumber":1.0)"), "invalid type: floating point `1.0`, expected u32"},
      {with(R"("discNumber":-1)"), "invalid value: integer `-1`, expected u32"},
      {with(R"("discNumber":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {with(R"("discNumber":18446744073709551616)"), "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {with(R"("tracks":[null])"), "invalid type: null, expected struct TrackMeta"},
      {with(R"("tracks":{})"), "invalid type: map, expected a sequence"},
      {with(R"("tracks":[{"number":256,"title":"t","artist":""}])"), "invalid value: integer `256`, expected u8"},
      {with(R"("tracks":[{"number":255,"title":"t"}])"), "missing field `artist`"},
      {with(R"("Title":5,"extra":{"x":[1]})"), "read"},
      {R"({"source":"s","Title":"t","artist":"a","discNumber":1,"discTotal":1,"discId":"d","tracks":[]})", "missing field `title`"},
      {with(R"("hasCover":true)"), "read"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error(text), expected) << text;
}

}  // namespace
}  // namespace sonvella::ripper
