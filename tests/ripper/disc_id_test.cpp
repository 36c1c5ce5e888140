/*
 * Checks what is derived from a disc's table of contents: the MusicBrainz disc id, the text form
 * for CTDB and the album details used without a lookup, plus the one-line summary of a release.
 * The tests build a Toc by hand, often copying a plain audio disc and adding a data track, so that
 * two results can be compared directly. Sector addresses in a Toc start at 0 while disc id offsets
 * start at 150, so the code converts between them.
 */
#include "apps/ripper/core/disc_id.h"

#include <gtest/gtest.h>

#include <random>

#ifdef SONVELLA_HAVE_LIBDISCID
#include <discid/discid.h>
#endif

namespace sonvella::ripper {
namespace {

// A table of audio tracks 1..n from the lead-in-based offsets a disc id lookup writes.
Toc toc_from_offsets(const std::vector<std::int64_t>& offsets, std::int64_t leadout_offset) {
  Toc toc;
  // An offset of 150 becomes sector 0. Tracks are numbered from 1 without gaps and belong to
  // session 1, so one lead-out is enough.
  for (std::size_t i = 0; i < offsets.size(); ++i)
    toc.tracks.push_back({.lba = offsets[i] - 150, .number = static_cast<std::uint8_t>(i + 1), .session = 1});
  toc.leadouts = {leadout_offset - 150};
  return toc;
}

TEST(MusicBrainzDiscId, PublishedExample) {
  const Toc toc = toc_from_offsets({150, 9700, 25887, 39297, 53795, 63735, 77517, 94877, 107270, 123552, 135522,
                                    148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932,
                                    288750},
                                   303602);
  EXPECT_EQ(musicbrainz_disc_id(toc), "xUp1F2NkfP8s8jaeFn_Av3jNEI4-");
}

TEST(MusicBrainzDiscId, DataTracksFillNoSlot) {
  const Toc audio{.tracks = {{.lba = 0, .number = 1, .session = 1}, {.lba = 20000, .number = 2, .session = 1}},
                  .leadouts = {40000}};
  // A data track after the audio in a second session ends the audio 11,400 sectors before it.
  Toc enhanced = audio;
  // 51,400 less 11,400 is 40,000, the lead-out of the plain audio disc, so both tables must give
  // the same id.
  enhanced.tracks.push_back({.lba = 40000 + 11400, .number = 3, .session = 2, .audio = false});
  enhanced.leadouts.push_back(90000);
  EXPECT_EQ(musicbrainz_disc_id(enhanced), musicbrainz_disc_id(audio));
  // In the same session, the data track's start is the end of the audio.
  Toc same_session = audio;
  // The lead-out at 60,000 must be passed over in favour of the data track's start at 40,000.
  same_session.leadouts = {60000};
  same_session.tracks.push_back({.lba = 40000, .number = 3, .session = 1, .audio = false});
  EXPECT_EQ(musicbrainz_disc_id(same_session), musicbrainz_disc_id(audio));

  const std::string id = musicbrainz_disc_id(audio);
  // A SHA-1 digest has 20 bytes, which base64 turns into 28 characters with one pad at the end.
  // MusicBrainz writes '.', '_' and '-' for '+', '/' and '=', so the pad shows as '-'.
  EXPECT_EQ(id.size(), 28u);
  EXPECT_EQ(id.back(), '-');
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"),
            std::string::npos);
}

#ifdef SONVELLA_HAVE_LIBDISCID
TEST(MusicBrainzDiscId, AgreesWithLibdiscidOnRandomTables) {
  std::mt19937 random(11);
  DiscId* disc = discid_new();
  for (int round = 0; round < 200; ++round) {
    const int first = std::uniform_int_distribution<int>(1, 5)(random);
    // The last track number can't pass 99: with first = 5, count is at most 95.
    const int count = std::uniform_int_distribution<int>(1, 99 - first + 1)(random);
    // Slot 0 takes the lead-out and slots 1 to 99 the tracks by number, the layout discid_put
    // reads.
    int offsets[100] = {};
    Toc toc;
    std::int64_t lba = std::uniform_int_distribution<int>(0, 3000)(random);
    for (int n = first; n < first + count; ++n) {
      toc.tracks.push_back({.lba = lba, .number = static_cast<std::uint8_t>(n), .session = 1});
      offsets[n] = static_cast<int>(lba + 150);
      // Discs stay under the longest length libdiscid accepts.
      lba += std::uniform_int_distribution<int>(300, std::max(300, 400000 / count))(random);
    }
    toc.leadouts = {lba};
    offsets[0] = static_cast<int>(lba + 150);
    ASSERT_TRUE(discid_put(disc, first, first + count - 1, offsets));
    EXPECT_EQ(musicbrainz_disc_id(toc), discid_get_id(disc)) << round;
  }
  discid_free(disc);
}
#endif

TEST(CtdbTocString, Layouts) {
  Toc toc{.tracks = {{.lba = 0, .number = 1, .session = 1},
                     {.lba = 15000, .number = 2, .session = 1},
                     {.lba = 30000, .number = 3, .session = 1}},
          .leadouts = {45000}};
  EXPECT_EQ(ctdb_toc_string(toc), "0:15000:30000:45000");

  Toc enhanced = toc;
  enhanced.tracks.push_back({.lba = 57400, .number = 4, .session = 2, .audio = false});
  enhanced.leadouts.push_back(80000);
  // A data track's start carries a minus sign, and the closing number is the last session's
  // lead-out, so 45000 doesn't appear.
  EXPECT_EQ(ctdb_toc_string(enhanced), "0:15000:30000:-57400:80000");

  Toc third_session = enhanced;
  third_session.tracks.back().session = 3;
  EXPECT_EQ(ctdb_toc_string(third_session), "0:15000:30000:-57400:80000");

  Toc mixed{.tracks = {{.lba = 0, .number = 1, .session = 1, .audio = false}, {.lba = 9000, .number = 2, .session = 1}},
            .leadouts = {20000}};
  // The sign is written even before 0, so it can't come from negating the number.
  EXPECT_EQ(ctdb_toc_string(mixed), "-0:9000:20000");
}

TEST(ManualAlbum, OneTrackPerAudioTrack) {
  Toc mixed{.tracks = {{.lba = 0, .number = 1, .session = 1, .audio = false},
                       {.lba = 9000, .number = 2, .session = 1},
                       {.lba = 12000, .number = 12, .session = 1}},
            .leadouts = {20000}};
  // The data track gets no entry, and titles take the number on the disc, so the second entry is
  // "Track 12".
  const AlbumMeta album = manual_album_meta(mixed);
  EXPECT_EQ(album.source, "manual");
  EXPECT_FALSE(album.close);
  EXPECT_EQ(album.discNumber, 1u);
  EXPECT_EQ(album.discTotal, 1u);
  EXPECT_EQ(album.discId, musicbrainz_disc_id(mixed));
  EXPECT_TRUE(album.title.empty() && album.artist.empty() && !album.releaseId && !album.date);
  ASSERT_EQ(album.tracks.size(), 2u);
  EXPECT_EQ(album.tracks[0].number, 2);
  EXPECT_EQ(album.tracks[0].title, "Track 2");
  EXPECT_EQ(album.tracks[1].title, "Track 12");
  EXPECT_FALSE(album.tracks[1].isrc);
}

TEST(ReleaseSummary, JoinsWhatIsPresent) {
  struct Case {
    std::optional<std::string> country, date, label, catalog, barcode;
    std::string summary;
  };
  // Missing and empty fields are both left out along with their separator. The year is the first
  // four bytes of the date, so "199" is too short to give one.
  const Case cases[] = {
      {"GB", "1997-05-12", std::nullopt, "AB 123", "", "GB \u00B7 1997 \u00B7 AB 123"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"", "", "", "", "", ""},
      {std::nullopt, "199", std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, "2001", "Label", std::nullopt, "123", "2001 \u00B7 Label \u00B7 123"},
      // Four bytes that would cut a character give no year.
      {std::nullopt, "199\u00E9-01", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    AlbumMeta album;
    album.country = c.country;
    album.date = c.date;
    album.label = c.label;
    album.catalogNumber = c.catalog;
    album.barcode = c.barcode;
    EXPECT_EQ(release_summary(album), c.summary);
  }
}

}  // namespace
}  // namespace sonvella::ripper
