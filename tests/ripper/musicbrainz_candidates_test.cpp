// Releases to album candidates: which medium is the disc, how each field is filled, the genre
// and its title case, and the order offered.
#include <gtest/gtest.h>

#include "apps/ripper/core/album_json.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/musicbrainz.h"

namespace sonvella::ripper {
namespace {

// Audio tracks 1 and 2, then a data track 3 in a second session.
Toc enhanced_toc() {
  Toc toc;
  toc.tracks = {{.lba = 0, .number = 1, .session = 1}, {.lba = 900, .number = 2, .session = 1},
                {.lba = 13200, .number = 3, .session = 2, .audio = false}};
  // One lead-out for each session: the audio ends at 1800 and the data session at 14000.
  toc.leadouts = {1800, 14000};
  return toc;
}

// The id comes second here although the join phrase precedes the artist in the record, so calls
// with a join phrase read name, id, join.
Credit credit(std::string name, std::string id, std::string join = "", std::optional<std::string> sort = std::nullopt) {
  return {.name = std::move(name), .joinphrase = std::move(join), .artist = {.id = std::move(id), .sort_name = std::move(sort)}};
}

MbTrack track(std::string id, std::string title) { return {.id = std::move(id), .title = std::move(title)}; }

// The position stays unset, so a disc number expected from such a medium is its place in the
// release, counted from 1. Track ids and titles count from 0: t0 and T0 belong to track 1.
Medium medium(std::size_t tracks, std::optional<std::string> format, std::vector<std::string> discs = {}) {
  Medium m;
  m.format = std::move(format);
  for (auto& id : discs) m.discs.push_back({id});
  for (std::size_t i = 0; i < tracks; ++i) m.tracks.push_back(track("t" + std::to_string(i), "T" + std::to_string(i)));
  return m;
}

TEST(MusicBrainzRequest, TocAndAddressFollowTheAudioPart) {
  const Toc toc = enhanced_toc();
  // The parts are the first track, the last audio track, the end of the audio and the track
  // starts, with 150 added to each sector: 1800 + 150 = 1950, 0 + 150 = 150 and 900 + 150 = 1050.
  // Track 3 and the second lead-out must not appear.
  EXPECT_EQ(musicbrainz_toc(toc), "1+2+1950+150+1050");
  EXPECT_EQ(musicbrainz_disc_url("http://mb/ws/2", toc),
            "http://mb/ws/2/discid/" + musicbrainz_disc_id(toc) +
                "?toc=1+2+1950+150+1050&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json");
}

TEST(ReleaseToAlbum, ChoosesTheMediumOfTheDisc) {
  const Toc toc = enhanced_toc();
  const std::string id = musicbrainz_disc_id(toc);
  struct Case {
    std::vector<Medium> media;
    std::optional<std::pair<bool, std::uint32_t>> expected;  // exact, discNumber
  };
  // Rows count from 0. A medium listing the disc's id decides the matter: in row 1 it has three
  // tracks for two audio tracks, and the fitting CD beside it is not taken instead. Row 2 takes
  // the first of two media with the id. Without the id, row 3 skips "DVD-Video", lower-case "cd"
  // and an empty format before accepting "Hybrid SACD". Row 4 prefers a medium with no format to
  // vinyl, and in row 5 no track count fits.
  const Case cases[] = {
      {{}, std::nullopt},
      {{medium(3, "CD", {id}), medium(2, "CD")}, std::nullopt},  // the id's medium has a track too many
      {{medium(2, "Vinyl"), medium(2, "CD", {"other", id}), medium(2, "CD", {id})}, std::pair{true, 2u}},
      {{medium(2, "DVD-Video"), medium(2, "cd"), medium(2, ""), medium(2, "Hybrid SACD"), medium(2, std::nullopt)},
       std::pair{false, 4u}},
      {{medium(2, "Vinyl"), medium(2, std::nullopt)}, std::pair{false, 2u}},
      {{medium(3, "CD"), medium(1, "CD")}, std::nullopt},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    Release release{.id = "r", .title = "T", .media = cases[row].media};
    const auto candidate = release_to_album(release, toc, id);
    ASSERT_EQ(candidate.has_value(), cases[row].expected.has_value()) << "row " << row;
    // A row that rightly gives no candidate has nothing more to compare, and reading its expected
    // pair would be undefined.
    if (!candidate) continue;
    EXPECT_EQ(candidate->exact, cases[row].expected->first) << "row " << row;
    EXPECT_EQ(candidate->album.close, !cases[row].expected->first) << "row " << row;
    EXPECT_EQ(candidate->album.discNumber, cases[row].expected->second) << "row " << row;
    // The total counts all media of the release, whatever their format: row 2 expects 3 with the
    // vinyl included.
    EXPECT_EQ(candidate->album.discTotal, cases[row].media.size()) << "row " << row;
  }
}

TEST(ReleaseToAlbum, FillsEveryFieldOfTheCandidate) {
  const Toc toc = enhanced_toc();
  const std::string id = musicbrainz_disc_id(toc);
  Release release;
  release.id = "rel";
  release.title = " Title ";
  release.status = " Official ";
  release.date = "   ";
  release.country = " GB";
  release.barcode = "";
  // Names and join phrases are strung together and the blanks at the end cut, giving "A & B". With
  // two credits there is no sort name.
  release.artist_credit = {credit("A", "a1", " & "), credit("B", "b1", "  ")};
  // Label and catalog number are searched for separately: the name comes from the first entry,
  // whose number is blank, and the number from the second, which has no label.
  release.label_info = {{.catalog_number = "  ", .label = Label{"X"}}, {.catalog_number = " CAT-1 ", .label = std::nullopt}};
  release.release_group = ReleaseGroup{.id = "grp", .first_release_date = " 1999 ", .genres = {{"jazz", 5}}};
  // The blank name is passed over in spite of its count of 9. That leaves pop at 5 level with the
  // group's jazz at 5, and the release's own genre wins the tie.
  release.genres = {{"rock", 3}, {"  ", 9}, {"pop", 5}};
  release.cover_art_archive = CoverArt{true};
  Medium chosen = medium(2, "Enhanced CD", {id});
  // Zero is a given position and is kept as disc number 0; only a missing one is replaced by the
  // place in the list.
  chosen.position = 0;
  chosen.title = " Disc ";
  chosen.tracks[0].artist_credit = {credit("C", "c1", "", "C, The")};  // the second track has none: the release's
  chosen.tracks[0].recording = Recording{.id = "rec0", .isrcs = {}};
  chosen.tracks[1].recording = Recording{.id = "rec1", .isrcs = {"ISRC1", "ISRC2"}};
  release.media = {chosen};
  const auto candidate = release_to_album(release, toc, id);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(album_meta_json(candidate->album).dump(),
            R"({"source":"musicbrainz","close":false,"releaseId":"rel","releaseGroupId":"grp","title":" Title ",)"
            R"("artist":"A & B","artistSort":null,"artistIds":["a1","b1"],"date":null,"originalDate":"1999",)"
            R"("country":"GB","genre":"Pop","label":"X","catalogNumber":"CAT-1","barcode":null,"status":"Official",)"
            R"("discNumber":0,"discTotal":1,"discTitle":"Disc","discId":")" + id + R"(","hasCover":true,"tracks":[)"
            R"({"number":1,"title":"T0","artist":"C","artistIds":["c1"],"recordingId":"rec0","trackId":"t0","isrc":null},)"
            R"({"number":2,"title":"T1","artist":"A & B","artistIds":["a1","b1"],"recordingId":"rec1","trackId":"t1","isrc":"ISRC1"}]})");
  // A single credit passes its sort name on. With the genres and the group gone, those fields must
  // be empty rather than keep a default.
  release.artist_credit = {credit("Solo", "s1", "", "Solo, The")};
  release.genres.clear();
  release.release_group.reset();
  const auto single = release_to_album(release, toc, id);
  EXPECT_EQ(single->album.artistSort, "Solo, The");
  EXPECT_FALSE(single->album.genre);
  EXPECT_FALSE(single->album.releaseGroupId);
}

// A letter is raised at the start and after a space, a no-break space, a hyphen or a slash, but
// not after "&" or "(". Other letters stay as they are, so "ELECTRONIC" is not lowered. Raising
// can lengthen the text: "ß" becomes "SS".
TEST(PickGenre, TitleCaseOfTheWinner) {
  const std::pair<std::string, std::string> cases[] = {
      {"hip hop", "Hip Hop"}, {"lo-fi/chill", "Lo-Fi/Chill"}, {"r&b", "R&b"},       {"20th century", "20th Century"},
      {"(rock)", "(rock)"},   {"ELECTRONIC", "ELECTRONIC"},   {"straße", "Straße"}, {"ßa", "SSa"},
      {"émo\u00a0ñu", "Émo\u00a0Ñu"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(title_case_genre(name), expected) << name;
  Release release{.genres = {{"rock", 5}}, };
  release.release_group = ReleaseGroup{.id = "g", .genres = {{"jazz", 5}, {"metal", 6}}};
  // The group's genres compete with the release's by count, so metal at 6 beats rock at 5. At 5
  // each, the release's rock comes before the group's jazz.
  EXPECT_EQ(pick_genre(release), "Metal");
  release.release_group->genres = {{"jazz", 5}};
  EXPECT_EQ(pick_genre(release), "Rock");
}

TEST(OrderCandidates, ExactFirstEachInAnswerOrder) {
  auto named = [](bool exact, std::string title) {
    Candidate candidate{.exact = exact};
    candidate.album.title = std::move(title);
    return candidate;
  };
  // The exact matches B and D move ahead of A and C, and neither pair changes its inner order.
  const auto albums = order_candidates({named(false, "A"), named(true, "B"), named(false, "C"), named(true, "D")});
  std::string order;
  for (const auto& album : albums) order += album.title;
  EXPECT_EQ(order, "BDAC");
}

}  // namespace
}  // namespace sonvella::ripper
