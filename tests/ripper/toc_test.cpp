/*
 * Checks how the bytes of a drive's full table of contents become a sorted list of tracks and
 * lead-outs, or an error. Most tests build descriptors, encode them into a reply and parse it with
 * from_full_toc; some alter the encoded bytes in between to give lengths that don't match. Others
 * compare the parsed table with the one a generated disc image carries, or ask it where tracks and
 * audio end. The last test goes through a simulated drive and tells a failed request from a reply
 * that can't be parsed.
 */
#include "apps/ripper/core/drive/toc.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"

namespace sonvella::ripper {
namespace {

// Puts number and address first, as those vary most in the tests; TocDescriptor::at takes session
// and control before them.
TocDescriptor track(std::uint8_t number, std::int64_t lba, std::uint8_t session = 1, std::uint8_t control = 0) {
  return TocDescriptor::at(session, control, number, lba);
}
// A lead-out is an ordinary descriptor whose point is 0xA2 instead of a track number.
TocDescriptor leadout(std::int64_t lba, std::uint8_t session = 1) { return TocDescriptor::at(session, 0, 0xA2, lba); }

// The encoder writes descriptors in the order given, after a 4-byte header whose first two bytes
// hold the data length. Tests that cut or patch the bytes depend on both.
std::vector<std::uint8_t> reply(std::vector<TocDescriptor> descriptors) { return encode_full_toc(descriptors); }

TEST(FullToc, ShortRepliesAndEmptyHeaders) {
  // The header alone takes four bytes, so replies of 0 to 3 bytes can't even state their length.
  for (std::size_t size = 0; size < 4; ++size) {
    const std::vector<std::uint8_t> bytes(size, 0);
    EXPECT_EQ(from_full_toc(bytes).error(), TocError::Short) << size;
  }
  // A data length of 0 or 1 would end inside the header.
  EXPECT_EQ(from_full_toc(std::vector<std::uint8_t>{0, 1, 1, 1}).error(), TocError::Short);
  // The length counts the bytes after its own two, so 2 covers just the rest of the header. That
  // is a whole reply without descriptors, hence no audio and not too short.
  EXPECT_EQ(from_full_toc(std::vector<std::uint8_t>{0, 2, 1, 1}).error(), TocError::NoAudio);
  EXPECT_EQ(toc_error_message(TocError::Short), "the disc's table of contents is too short");
  EXPECT_EQ(toc_error_message(TocError::NoAudio), "no audio tracks on this disc");
  EXPECT_EQ(toc_error_name(TocError::NoAudio), "NoAudio");
}

TEST(FullToc, AddressesAndFlags) {
  TocDescriptor second{.session = 1, .adr = 1, .control = kControlPreEmphasis, .point = 2, .pmin = 0, .psec = 2, .pframe = 33};
  TocDescriptor end{.session = 1, .adr = 1, .point = 0xA2, .pmin = 45, .psec = 12, .pframe = 40};
  const auto toc = from_full_toc(reply({track(1, 0), second, end}));
  ASSERT_TRUE(toc);
  ASSERT_EQ(toc->tracks.size(), 2u);
  EXPECT_EQ(toc->tracks[0].lba, 0);
  // Minutes, seconds and frames become sectors at 75 frames a second, less the 150 that come
  // before sector 0: 2 × 75 + 33 - 150 = 33.
  EXPECT_EQ(toc->tracks[1].lba, 33);
  EXPECT_TRUE(toc->tracks[1].preEmphasis);
  EXPECT_FALSE(toc->tracks[0].preEmphasis);
  // 45 × 60 + 12 = 2712 seconds, times 75 is 203400, plus 40 less 150 gives 203290.
  EXPECT_EQ(toc->leadouts, std::vector<std::int64_t>{203290});
}

TEST(FullToc, DataLengthBoundsTheDescriptors) {
  auto bytes = reply({track(1, 0), track(2, 1000), leadout(5000)});
  // Stray bytes after the last whole descriptor are ignored.
  auto stray = bytes;
  // The stated length grows along with the bytes, from 35 to 38, so the three extra bytes lie
  // inside the data but don't fill an 11-byte descriptor.
  stray[1] += 3;
  stray.insert(stray.end(), {1, 2, 3});
  EXPECT_EQ(from_full_toc(stray)->tracks.size(), 2u);

  // A data length beyond what arrived: only the bytes that arrived are read.
  auto cut = bytes;
  // Keeps the header, the first two descriptors and one byte of the third, while the header still
  // promises all three.
  cut.resize(4 + 11 * 2);
  cut.push_back(0);
  EXPECT_EQ(from_full_toc(cut).error(), TocError::Inconsistent);  // the lead-out did not arrive

  // A data length short of what arrived: descriptors after it are ignored.
  auto trailing = reply({track(1, 0), leadout(5000), track(2, 1000)});
  // The length now ends the data after two descriptors. Track 2 stands last in the reply, so it is
  // the one dropped, and the table stays complete with its lead-out.
  trailing[1] = static_cast<std::uint8_t>(2 + 2 * 11);
  const auto toc = from_full_toc(trailing);
  ASSERT_TRUE(toc);
  EXPECT_EQ(toc->tracks.size(), 1u);
}

TEST(FullToc, SortsTracksAndLeadOutsKeepingDuplicatesInReplyOrder) {
  const auto toc = from_full_toc(reply({track(3, 30000), leadout(80000, 2), track(1, 0), track(2, 15000, 1),
                                        track(2, 20000, 1), leadout(45000, 1), track(4, 57400, 2, kControlData)}));
  ASSERT_TRUE(toc);
  std::vector<std::pair<int, std::int64_t>> seen;
  for (const auto& t : toc->tracks) seen.emplace_back(t.number, t.lba);
  // Track 2 appears twice and both entries stay, 15000 before 20000 as in the reply. An unstable
  // sort by number could swap them.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::int64_t>>{{1, 0}, {2, 15000}, {2, 20000}, {3, 30000}, {4, 57400}}));
  EXPECT_EQ(toc->leadouts, (std::vector<std::int64_t>{45000, 80000}));
}

TEST(FullToc, DescriptorsOtherThanTracksAndLeadOutsChangeNothing) {
  const auto layouts = {
      DiscImageBuilder().track({.sectors = 400}).track({.sectors = 300}),
      DiscImageBuilder().hidden_audio(120, {}).track({.sectors = 400}),
      DiscImageBuilder().track({.sectors = 200, .audio = false}).track({.sectors = 300}).track({.sectors = 100}),
      DiscImageBuilder().track({.sectors = 300, .preEmphasis = true}).track({.sectors = 300})
          .track({.sectors = 500, .audio = false, .session = 2}),
      DiscImageBuilder().track({.sectors = 300}).track({.sectors = 300, .session = 2})
          .track({.sectors = 300, .audio = false, .session = 3}),
  };
  // Copied because the elements of an initializer list are const, while the pointer setting
  // changes the builder.
  for (DiscImageBuilder builder : layouts) {
    const DiscImage with_pointers = builder.pointers(true).build();
    const DiscImage without = builder.pointers(false).build();
    // Makes sure that the setting does change the raw bytes; otherwise the two comparisons below
    // would prove nothing.
    EXPECT_NE(with_pointers.full_toc, without.full_toc);
    EXPECT_EQ(from_full_toc(with_pointers.full_toc), with_pointers.toc);
    EXPECT_EQ(from_full_toc(without.full_toc), with_pointers.toc);
  }
}

// The audio end is the end of the last audio track, which is the lead-out in some layouts and the
// start of following data in others.
TEST(FullToc, AudioEnd) {
  struct Case {
    const char* name;
    DiscImageBuilder disc;
    std::int64_t audio_end;
  };
  const Case cases[] = {
      {"audio only", DiscImageBuilder().track({.sectors = 300}).track({.sectors = 200}), 500},
      {"hidden audio before track 1", DiscImageBuilder().hidden_audio(100, {}).track({.sectors = 300}), 400},
      {"mixed mode: data track 1",
       DiscImageBuilder().track({.sectors = 200, .audio = false}).track({.sectors = 300}), 500},
      {"enhanced: data in session 2",
       DiscImageBuilder().track({.sectors = 300}).track({.sectors = 300, .audio = false, .session = 2}), 300},
      {"data after the audio in the same session",
       DiscImageBuilder().track({.sectors = 300}).track({.sectors = 300, .audio = false}), 300},
  };
  for (const Case& c : cases) {
    const DiscImage image = c.disc.build();
    const auto toc = from_full_toc(image.full_toc);
    ASSERT_TRUE(toc) << c.name;
    EXPECT_EQ(audio_end_lba(*toc), c.audio_end) << c.name;
    for (const TocEntry& t : audio_tracks(*toc)) EXPECT_GT(track_end_lba(*toc, t), t.lba) << c.name;
  }
  // Index 2 is the mixed mode case, so the order of the table above matters here. The table is
  // kept in a variable because audio_tracks returns references into it.
  const Toc mixed = *from_full_toc(cases[2].disc.build().full_toc);
  ASSERT_EQ(audio_tracks(mixed).size(), 1u);
  EXPECT_EQ(audio_tracks(mixed).front().get().number, 2);
}

TEST(FullToc, RefusesDataOnlyDiscs) {
  // The table adds up, with a track and a lead-out after it; it is refused just because the track
  // holds data.
  EXPECT_EQ(from_full_toc(reply({track(1, 0, 1, kControlData), leadout(5000)})).error(), TocError::NoAudio);
}

// Tables that would give a track no audio, or read before the disc, are refused rather than ripped wrong.
TEST(FullToc, RefusesTablesThatDoNotAddUp) {
  // Without a lead-out the last track has no end.
  EXPECT_EQ(from_full_toc(reply({track(1, 0), track(2, 1000)})).error(), TocError::Inconsistent);
  // Here the lead-out falls on the start of track 2, leaving it zero sectors; the next two tables
  // do the same to track 1 with a later and an equal start.
  EXPECT_EQ(from_full_toc(reply({track(1, 0), track(2, 1000), leadout(1000)})).error(), TocError::Inconsistent);
  EXPECT_EQ(from_full_toc(reply({track(1, 2000), track(2, 1000), leadout(5000)})).error(), TocError::Inconsistent);
  EXPECT_EQ(from_full_toc(reply({track(1, 0), track(2, 0), leadout(5000)})).error(), TocError::Inconsistent);
  // A data track in the next session that starts less than the session gap after the last audio track.
  EXPECT_EQ(from_full_toc(reply({track(1, 0), leadout(5000), track(2, 11000, 2, kControlData), leadout(20000, 2)}))
                .error(),
            TocError::Inconsistent);

  // Built by hand to test check_toc without the parser. -150 is the address 00:00:00, the lowest
  // there is, so -151 is refused and -150 accepted.
  Toc before_disc{.tracks = {{.lba = -151, .number = 1, .session = 1}}, .leadouts = {5000}};
  EXPECT_EQ(check_toc(before_disc).error(), TocError::Inconsistent);
  before_disc.tracks[0].lba = -150;
  EXPECT_TRUE(check_toc(before_disc));
  Toc leadout_before_disc{.tracks = {{.lba = 0, .number = 1, .session = 1}}, .leadouts = {-200}};
  EXPECT_EQ(check_toc(leadout_before_disc).error(), TocError::Inconsistent);
}

TEST(FullToc, RandomRepliesNeverYieldAnEmptyTrack) {
  // A fixed seed makes the 5000 rounds the same on each run, so a failure can be repeated.
  std::mt19937 random(5);
  // The lead-out point is listed twice to make it likelier, since a table without one is refused
  // and would test nothing further.
  const std::uint8_t points[] = {1, 2, 3, 4, 0xA0, 0xA2, 0xA2};
  const std::uint8_t controls[] = {0x10, 0x11, 0x14, 0x50};
  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<TocDescriptor> descriptors(random() % 7);
    for (auto& d : descriptors) {
      // One byte holds two fields: 0x14 splits into adr 1 and control 4, and 0x50 into adr 5 and
      // control 0.
      const std::uint8_t adr_control = controls[random() % 4];
      d = {.session = static_cast<std::uint8_t>(1 + random() % 2), .adr = static_cast<std::uint8_t>(adr_control >> 4),
           .control = static_cast<std::uint8_t>(adr_control & 0x0F), .point = points[random() % 7],
           .pmin = static_cast<std::uint8_t>(random() % 3), .psec = static_cast<std::uint8_t>(random() % 60),
           .pframe = static_cast<std::uint8_t>(random() % 75)};
    }
    const auto toc = from_full_toc(encode_full_toc(descriptors));
    if (!toc) continue;
    ++accepted;
    for (const TocEntry& t : audio_tracks(*toc)) EXPECT_GT(track_end_lba(*toc, t), t.lba);
    // Calling back() needs at least one audio track, which holds because tables without any are
    // refused with NoAudio.
    EXPECT_GT(audio_end_lba(*toc), audio_tracks(*toc).back().get().lba);
  }
  // Guards against a test that passes because nearly all random tables were refused before the
  // checks in the loop.
  EXPECT_GT(accepted, 100);
}

TEST(ReadToc, FromADrive) {
  DiscImage image = DiscImageBuilder().track({.sectors = 300}).track({.sectors = 200}).build();
  {
    ImageDrive drive(image);
    const auto toc = read_toc(drive);
    ASSERT_TRUE(toc);
    EXPECT_EQ(*toc, image.toc);
    ASSERT_EQ(drive.requests().size(), 1u);
    EXPECT_EQ(drive.requests()[0].lba, 2);  // format 2, the full TOC
  }
  {
    DiscImage truncated = image;
    // Three bytes are fewer than the header, so the request succeeds but parsing fails. The error
    // keeps the parser's reason beside the general kind, and its text is the parser's.
    truncated.full_toc.resize(3);
    ImageDrive drive(truncated);
    const auto toc = read_toc(drive);
    ASSERT_FALSE(toc);
    EXPECT_EQ(toc.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(toc.error().toc_error, TocError::Short);
    EXPECT_EQ(toc.error().text(), "the disc's table of contents is too short");
  }
  {
    DiscImage unreadable = image;
    // With no table at all the simulated drive fails the request itself, so the error is the
    // system's and not one about the content.
    unreadable.full_toc.clear();
    ImageDrive drive(unreadable);
    const auto toc = read_toc(drive);
    ASSERT_FALSE(toc);
    EXPECT_EQ(toc.error().kind, IoErrorKind::os);
    EXPECT_EQ(toc.error().text(), "Input/output error (os error 5)");
  }
}

}  // namespace
}  // namespace sonvella::ripper
