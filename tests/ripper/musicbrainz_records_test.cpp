// The MusicBrainz answer reader: snippets of answers to records or to the failure that names the
// member, the found value and the place; unlisted members skipped at any depth.
#include <gtest/gtest.h>

#include "apps/ripper/core/musicbrainz_records.h"

namespace sonvella::ripper {
namespace {

// The members must begin with a comma, as they follow the title directly. The fixed part is 35
// characters long, so that comma stands at column 36, which is the base for the columns expected
// below.
std::string release_with(const std::string& members) {
  return R"({"releases":[{"id":"r1","title":"T")" + members + "}]}";
}

// A body that reads gives the word "read", so accepted and refused bodies can share one table.
std::string error_of(const std::string& body) {
  auto read = read_disc_response(body);
  return read ? "read" : read.error();
}

// Columns count from 1. A wrong type, a bad number or a repeated member is placed at the first
// character of the value: in the position rows the comma is at 36, "media" ends at 43, "position"
// ends at 56 and the number starts at 58. A missing member is noticed when its object ends and is
// placed one past the closing brace, so an empty release with its brace at 15 reports 16. Text
// that stops early is placed one past its end.
TEST(ReadDiscResponse, FailuresNameWhatAndWhere) {
  // Null is accepted where a text may be absent, such as status or barcode, but refused for a
  // list, a title or a boolean. Member names are matched by letter case, so "Title" doesn't fill
  // "title". Only members the reader knows may not repeat; "title2" can. A u32 must be written as
  // a whole number in range: 4294967296 is one too large, while 2.0, 1e2 and -0 are all taken as
  // floating point.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "read"},
      {R"({"releases":[]} )", "read"},
      {R"({"releases":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"releases":[null]})", "invalid type: null, expected struct Release at line 1 column 14"},
      {R"({"releases":["x"]})", "invalid type: string \"x\", expected struct Release at line 1 column 14"},
      {R"({"releases":[{"title":"T"}]})", "missing field `id` at line 1 column 27"},
      {R"({"releases":[{}]})", "missing field `id` at line 1 column 16"},
      {R"({"releases":[{"id":"r","Title":"T"}]})", "missing field `title` at line 1 column 36"},
      {release_with(R"(,"title":"again")"), "duplicate field `title` at line 1 column 45"},
      {R"({"releases":[{"id":"r","title":null}]})", "invalid type: null, expected a string at line 1 column 32"},
      {release_with(R"(,"title2":1,"title2":2)"), "read"},
      {release_with(R"(,"status":null,"date":"","country":null,"barcode":null)"), "read"},
      {release_with(R"(,"label-info":null)"), "invalid type: null, expected a sequence at line 1 column 50"},
      {release_with(R"(,"cover-art-archive":{"front":null})"), "invalid type: null, expected a boolean at line 1 column 66"},
      {release_with(R"(,"cover-art-archive":{"front":"yes"})"), "invalid type: string \"yes\", expected a boolean at line 1 column 66"},
      {release_with(R"(,"release-group":{"title":"x"})"), "missing field `id` at line 1 column 66"},
      {release_with(R"(,"media":[{"position":4294967296}])"), "invalid value: integer `4294967296`, expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"position":-1}])"), "invalid value: integer `-1`, expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"position":2.0}])"), "invalid type: floating point `2.0`, expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"position":1e2}])"), "invalid type: floating point `100.0`, expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"position":-0}])"), "invalid type: floating point `-0.0`, expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"position":"1"}])"), "invalid type: string \"1\", expected u32 at line 1 column 58"},
      {release_with(R"(,"media":[{"discs":{}}])"), "invalid type: map, expected a sequence at line 1 column 55"},
      {release_with(R"(,"media":[{"tracks":[{}]}])"), "missing field `id` at line 1 column 59"},
      {release_with(R"(,"media":[{"tracks":[{"id":"t","title":"x","recording":{"id":"r","isrcs":[null]}}]}])"),
       "invalid type: null, expected a string at line 1 column 110"},
      {release_with(R"(,"genres":[{"name":"rock","count":-5}])"), "invalid value: integer `-5`, expected u32 at line 1 column 70"},
      {release_with(R"(,"artist-credit":[{"name":"A"}])"), "missing field `artist` at line 1 column 66"},
      {release_with(R"(,"x":[[{"a":[1,{"b":[true,false,null,"s\u00e9"]}]}]])"), "read"},
      {release_with(R"(,"x":[1,])"), "expected value at line 1 column 44"},
      {release_with(R"(,"x":{"a" 1})"), "expected `:` at line 1 column 46"},
      {R"({"releases":[]} x)", "trailing characters at line 1 column 17"},
      {R"({"releases":[]}
)", "read"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"releases":[)", "EOF while parsing a value at line 1 column 14"},
      {"{\n  \"releases\": 5\n}", "invalid type: integer `5`, expected a sequence at line 2 column 15"},
      {"{\"releases\":[],\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
      {"{\"releases\":[],\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 21"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(error_of(body), expected) << body;
}

// Texts come through untrimmed, and an empty text stays distinct from null or a missing member.
// Members the records don't use, such as "sectors" and "length", are skipped whatever they hold.
TEST(ReadDiscResponse, RecordsKeepValuesAbsenceAndOrder) {
  const auto read = read_disc_response(R"({"releases":[
    {"id":"r1","title":" Spaced ","date":"","barcode":null,"cover-art-archive":{},"release-group":null,
     "media":[{"position":0,"format":"","discs":[{"id":"d","sectors":1}],"tracks":[
       {"id":"t1","title":"One","number":"1","length":null,"artist-credit":[{"name":"A","joinphrase":" & ","artist":{"id":"a1","sort-name":"A, The"}}]},
       {"id":"t2","title":"Tw\u00f6","recording":{"id":"rec","isrcs":["I1","I2"]}}]},
      {"position":null,"title":null}],
     "genres":[{"name":"rock","count":3},{"name":"pop"}]},
    {"id":"r2","title":"Second","r\u0065lease-group":{"id":"g","genres":[]},"label-info":[{"label":{"name":"L"}}]}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->releases.size(), 2u);
  const Release& first = read->releases[0];
  EXPECT_EQ(first.title, " Spaced ");
  EXPECT_EQ(first.date, "");
  EXPECT_FALSE(first.barcode);
  // An empty object still makes a record, with front false; null, as for the release group below,
  // makes none.
  ASSERT_TRUE(first.cover_art_archive);
  EXPECT_FALSE(first.cover_art_archive->front);
  EXPECT_FALSE(first.release_group);
  ASSERT_EQ(first.media.size(), 2u);
  // Position 0 is a value of its own, unlike the null of the second medium.
  EXPECT_EQ(first.media[0].position, 0u);
  EXPECT_EQ(first.media[0].format, "");
  EXPECT_FALSE(first.media[1].position);
  EXPECT_FALSE(first.media[1].format);
  ASSERT_EQ(first.media[0].tracks.size(), 2u);
  EXPECT_EQ(first.media[0].tracks[0].artist_credit[0].joinphrase, " & ");
  EXPECT_EQ(first.media[0].tracks[0].artist_credit[0].artist.sort_name, "A, The");
  EXPECT_FALSE(first.media[0].tracks[0].recording);
  // The raw literal leaves the escape for the reader to decode, and the result is the two UTF-8
  // bytes of the letter.
  EXPECT_EQ(first.media[0].tracks[1].title, "Tw\xc3\xb6");
  EXPECT_EQ(first.media[0].tracks[1].recording->isrcs, (std::vector<std::string>{"I1", "I2"}));
  // A genre without a count is kept and counts as 0.
  EXPECT_EQ(first.genres[1].count, 0u);
  const Release& second = read->releases[1];
  ASSERT_TRUE(second.release_group);  // a name written with an escape still matches
  EXPECT_EQ(second.release_group->id, "g");
  EXPECT_EQ(second.label_info[0].label->name, "L");
  EXPECT_FALSE(second.label_info[0].catalog_number);
}

TEST(ReadDiscResponse, DeepNestingIsSkippedOrRefusedWithoutTheCallStack) {
  // Over five million levels: a reader that called itself once for each level would run out of
  // stack here. Skipping an unlisted member therefore has to keep track of its nesting elsewhere.
  const std::size_t depth = 5 * 1024 * 1024;
  const std::string closed = R"({"releases":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(read_disc_response(closed));
  // The same nesting without its closing half must end as an ordinary failure when the text runs
  // out.
  const std::string open = R"({"releases":[],"x":)" + std::string(depth, '[');
  EXPECT_FALSE(read_disc_response(open));
  // Objects nest through a member name and a colon, a different path from arrays, so they get
  // their own million levels around a single 1. The last brace closes the outer object.
  const std::string objects = [&] {
    std::string text = R"({"releases":[],"x":)";
    for (int i = 0; i < 1'000'000; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(1'000'000, '}');
    return text + "}";
  }();
  EXPECT_TRUE(read_disc_response(objects));
  // A record member holding a deep array is refused before it is entered.
  EXPECT_FALSE(read_disc_response(R"({"releases":)" + std::string(depth, '[')));
}

}  // namespace
}  // namespace sonvella::ripper
