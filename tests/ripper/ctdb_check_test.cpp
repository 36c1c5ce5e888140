/*
 * Tests how first reads of a disc are matched against database track CRCs and what then becomes of
 * a track. The first tests take the pieces alone: the window a CRC covers, the search for shifts
 * at which it matches, and the choice of one shift. The OffsetSearch tests join them on a built
 * disc image: first_reads reads through a drive with its own offset, run_ctdb_check looks for the
 * shift, and settle_track_audio keeps the first read or reads again. Entries must be in disc_
 * before the check runs.
 */
#include "apps/ripper/core/ctdb_check.h"

#include <gtest/gtest.h>

#include <random>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/drive/toc.h"

namespace sonvella::ripper {
namespace {

// from and to count sample frames of 4 bytes (two 16-bit channels), so frames 10 up to 12 are
// bytes 40 to 47.
std::span<const std::uint8_t> frames(std::span<const std::uint8_t> bytes, std::int64_t from, std::int64_t to) {
  return bytes.subspan(static_cast<std::size_t>(from * 4), static_cast<std::size_t>((to - from) * 4));
}

using Span = std::pair<std::int64_t, std::int64_t>;

TEST(CtdbWindowTest, FirstAndLastTracksOfTheDisc) {
  // L = 97,020 samples: L mod 5,880 = 2,940, so the last track stops 8,820 samples early.
  const CtdbDisc disc{.audioTracks = 3, .audioLength = 97020};
  auto window = [&](std::uint64_t index, std::int64_t length) {
    const auto w = ctdb_window(disc, {.index = index, .start = 1000, .end = 1000 + length});
    return std::pair{w.begin, w.end};
  };
  EXPECT_EQ(window(1, 30000), Span(5880, 30000));
  EXPECT_EQ(window(2, 30000), Span(0, 30000));
  EXPECT_EQ(window(3, 30000), Span(0, 21180));
  // The first track loses its first 5,880 samples, so one of just that length has nothing left to
  // sum.
  EXPECT_TRUE(ctdb_window(disc, {.index = 1, .start = 0, .end = 5880}).empty());
  // A lone track is first and last at once and is cut at both ends: 30,000 mod 5,880 is 600, so
  // the window runs from 5,880 to 30,000 - 6,480 = 23,520.
  const CtdbDisc single{.audioTracks = 1, .audioLength = 30000};
  const auto both = ctdb_window(single, {.index = 1, .start = 0, .end = 30000});
  EXPECT_EQ(both.begin, 5880);
  EXPECT_EQ(both.end, 30000 - 5880 - 30000 % 5880);
}

TEST(CtdbMatches, CombinedSumsEqualDirectOnes) {
  std::mt19937 random(3);
  const std::int64_t length = 20000;
  // The buffer holds a margin on both sides of the track, so that a window moved by a shift still
  // lies inside it; frame 0 of the track sits at index kFirstReadMargin.
  std::vector<std::uint8_t> first_read(static_cast<std::size_t>(length + 2 * kFirstReadMargin) * 4);
  for (auto& byte : first_read) byte = static_cast<std::uint8_t>(random());

  for (const CtdbWindow window : {CtdbWindow{0, length}, CtdbWindow{5880, length}, CtdbWindow{0, 11761},
                                  CtdbWindow{100, 5980}, CtdbWindow{0, 3}}) {
    std::vector<std::uint32_t> expected{0x12345678};
    for (std::int64_t s : {-2939, -5, 0, 17, 2939})
      expected.push_back(crc32_of(frames(first_read, window.begin + s + kFirstReadMargin, window.end + s + kFirstReadMargin)));
    const auto direct = find_ctdb_matches(first_read, window, expected, MatchMethod::direct);
    const auto automatic = find_ctdb_matches(first_read, window, expected);
    std::vector<std::int64_t> shifts;
    for (const auto& m : direct) shifts.push_back(m.shift);
    EXPECT_EQ(shifts, (std::vector<std::int64_t>{-2939, -5, 0, 17, 2939})) << window.begin << ".." << window.end;
    EXPECT_EQ(automatic, direct);
    // Windows of 5,880 frames or fewer, such as 100 to 5,980, are not put to the combined method
    // by name; for them the automatic choice is compared with the direct result.
    if (window.end - window.begin > 5880) {
      EXPECT_EQ(find_ctdb_matches(first_read, window, expected, MatchMethod::combined), direct);
    }
  }
  // The CRC of no bytes is 0, so an empty window compared in the plain way would match the
  // expected 0 at each shift.
  EXPECT_TRUE(find_ctdb_matches(first_read, {5880, 5880}, std::vector<std::uint32_t>{0}).empty());
}

TEST(CtdbShift, HighestScoreThenFarthestFromZero) {
  // A shift scores the confidence of the entries whose CRC it matches, so A1 and A2 are worth 4
  // and B1 is worth 1. At equal scores -7 beats 5 by distance, and 4 beats -4 because the positive
  // shift wins an equal distance. Score comes before distance: -900 with 1 loses to 12 with 4.
  const std::vector<CtdbEntry> entries{{.id = "a", .confidence = 4, .trackcrcs = {0xA1, 0xA2}},
                                       {.id = "b", .confidence = 1, .trackcrcs = {0xB1}}};
  using Matches = std::map<std::uint64_t, std::vector<CtdbMatch>>;
  struct Case {
    Matches matches;
    std::int64_t shift;
  };
  const Case cases[] = {
      {{{1, {{-3, 0xA1}, {5, 0xA1}}}}, 5},
      {{{1, {{-7, 0xA1}, {5, 0xA1}}}}, -7},
      {{{1, {{-4, 0xA1}, {4, 0xA1}}}}, 4},
      {{{1, {{-4, 0xB1}, {4, 0xA1}}}}, 4},
      {{{1, {{-900, 0xB1}}}, {2, {{12, 0xA2}}}}, 12},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_ctdb_shift(entries, c.matches);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->shift, c.shift);
  }
  // trackSums holds the scores at the chosen shift 12: track 1 matched at -900, so it gets 0, and
  // track 3 without matches still has its key.
  const auto sums = choose_ctdb_shift(entries, {{1, {{-900, 0xB1}}}, {2, {{12, 0xA2}}}, {3, {}}});
  EXPECT_EQ(sums->trackSums, (std::map<std::uint64_t, std::uint32_t>{{1, 0}, {2, 4}, {3, 0}}));
  EXPECT_FALSE(choose_ctdb_shift(entries, {{1, {}}, {2, {}}}));
}

// A disc image read by a drive with its own read offset, as a rip's first reads would be. The disc is
// far smaller than a seek away, so the drives keep no cache: every read comes from the disc.
class OffsetSearch : public ::testing::Test {
 protected:
  OffsetSearch()
      : image_(DiscImageBuilder()
                   .track({.sectors = 40, .sound = {.seed = 21}})
                   .track({.sectors = 30, .sound = {.seed = 22}})
                   .track({.sectors = 50, .sound = {.kind = SoundKind::tone, .hz = 997, .amplitude = 0.7}})
                   .track({.sectors = 45, .sound = {.seed = 24}})
                   .build()) {
    // TOC addresses are in sectors and plan positions in sample frames, hence the factor
    // kSectorFrames. index counts from 1, so a track's first read is at index - 1 in reads_.
    for (const TocEntry& track : audio_tracks(image_.toc))
      plan_.push_back({.index = plan_.size() + 1, .start = track.lba * kSectorFrames,
                       .end = track_end_lba(image_.toc, track) * kSectorFrames, .number = track.number});
    disc_end_ = image_.toc.leadouts.back();
    disc_ = {.audioTracks = plan_.size(), .audioLength = (audio_end_lba(image_.toc) - image_.toc.tracks[0].lba) * kSectorFrames};
  }

  // The track CRCs an accurate rip of the true audio gives.
  std::vector<std::uint32_t> true_crcs() const {
    std::vector<std::uint32_t> crcs;
    for (const PlannedTrack& track : plan_) {
      const auto w = ctdb_window(disc_, track);
      crcs.push_back(crc32_of(frames(image_.audio, track.start + w.begin, track.start + w.end)));
    }
    return crcs;
  }

  void first_reads(ImageDrive& drive) {
    // reads_ is refilled in plan order, because source and the tests find a track's read by its
    // index. The range uses disc_.readOffset, so a test that sets it must do so before this call.
    reads_.clear();
    for (const PlannedTrack& track : plan_) {
      const ReadRange range{.start = track.start - kFirstReadMargin, .end = track.end + kFirstReadMargin,
                            .discEnd = disc_end_, .offset = disc_.readOffset, .reads = 1};
      auto read = secure_read(drive, range, std::nullopt, {}, clock_);
      ASSERT_TRUE(read);
      reads_.push_back(std::move(read->bytes));
    }
  }
  FirstReadSource source() {
    return [this](const PlannedTrack& t) { return reads_[t.index - 1]; };
  }
  std::vector<std::uint8_t> truth(const PlannedTrack& track) const {
    const auto bytes = frames(image_.audio, track.start, track.end);
    return {bytes.begin(), bytes.end()};
  }
  // The true audio as far as a drive with `offset` reaches it: it reads nothing before LBA 0 or past
  // the disc's end, so samples it would need from there are silent.
  std::vector<std::uint8_t> reachable(const PlannedTrack& track, std::int32_t offset) const {
    auto bytes = truth(track);
    // Frame f is fetched from position f + offset. At 667 the last 667 frames before the disc's
    // end are silent, at -1164 the disc's first 1,164 frames.
    for (std::int64_t f = track.start; f < track.end; ++f)
      if (f + offset < 0 || f + offset >= disc_end_ * kSectorFrames)
        std::fill_n(bytes.begin() + (f - track.start) * 4, 4, std::uint8_t{0});
    return bytes;
  }

  DiscImage image_;
  std::vector<PlannedTrack> plan_;
  std::int64_t disc_end_ = 0;
  CtdbDisc disc_;
  std::vector<CtdbEntry> entries_;
  std::vector<std::vector<std::uint8_t>> reads_;
  VirtualClock clock_;
};

TEST_F(OffsetSearch, FindsTheDrivesReadOffset) {
  entries_ = {{.id = "other pressing", .confidence = 2, .trackcrcs = {1, 2, 3, 4}},
              {.id = "this pressing", .confidence = 5, .trackcrcs = true_crcs()}};
  disc_.entries = entries_;
  for (std::int32_t offset : {6, 667, -1164}) {
    ImageDrive drive(image_, {.readOffset = offset, .cacheSectors = 0});
    first_reads(drive);
    const auto check = run_ctdb_check(plan_, disc_, source());
    ASSERT_TRUE(check);
    EXPECT_EQ(check->shift, offset);
    EXPECT_EQ(check->offset, offset);
    EXPECT_TRUE(check->trusted);
    EXPECT_FALSE(check->rereadAll);
    EXPECT_TRUE(check->recheck.empty());

    // Confirmed tracks are the first read at the shift, without touching the drive.
    drive.clear_requests();
    for (const PlannedTrack& track : plan_) {
      const auto settled = settle_track_audio(track, reads_[track.index - 1], disc_, *check, drive, disc_end_, {}, clock_);
      ASSERT_TRUE(settled);
      // The silent frames at the disc's two ends, at most 1,164, fall in the 5,880 or more that
      // the CRC windows leave out there, so the end tracks are confirmed too.
      EXPECT_EQ(settled->outcome, TrackOutcome{Verified{5}}) << offset;
      EXPECT_EQ(settled->stats, ReadStats{});
      EXPECT_EQ(settled->audio, reachable(track, offset)) << offset << " track " << int(track.number);
    }
    EXPECT_TRUE(drive.requests().empty());
  }
}

TEST_F(OffsetSearch, LowConfidenceMovesTheOffsetWithoutLearningIt) {
  entries_ = {{.id = "a", .confidence = 2, .trackcrcs = true_crcs()}};
  // The first reads already carry the known offset of 30 while the drive's is 130, so the match
  // lies 100 further on and the check reports 30 + 100.
  disc_ = {.audioTracks = disc_.audioTracks, .audioLength = disc_.audioLength, .entries = entries_, .readOffset = 30};
  ImageDrive drive(image_, {.readOffset = 130, .cacheSectors = 0});
  first_reads(drive);
  const auto check = run_ctdb_check(plan_, disc_, source());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->shift, 100);
  EXPECT_EQ(check->offset, 130);
  EXPECT_FALSE(check->trusted);
}

TEST_F(OffsetSearch, UnconfirmedTracksAreReadAgainAtTheCorrectedOffset) {
  auto crcs = true_crcs();
  crcs[2] ^= 1;  // track 3 as the database knows it differs from this disc
  entries_ = {{.id = "a", .confidence = 4, .trackcrcs = crcs}, {.id = "b", .confidence = 1, .trackcrcs = {crcs[0]}}};
  disc_.entries = entries_;
  ImageDrive drive(image_, {.readOffset = 48, .cacheSectors = 0});
  first_reads(drive);
  const auto check = run_ctdb_check(plan_, disc_, source());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->offset, 48);
  // Track 1 is confirmed by both entries, 4 + 1; entry b lists one CRC, so tracks 2 and 4 get 4
  // from a.
  EXPECT_EQ(check->trackSums, (std::map<std::uint64_t, std::uint32_t>{{1, 5}, {2, 4}, {3, 0}, {4, 4}}));
  EXPECT_EQ(check->recheck, std::vector<std::uint8_t>{3});

  const PlannedTrack& third = plan_[2];
  const auto settled = settle_track_audio(third, reads_[2], disc_, *check, drive, disc_end_, {}, clock_);
  ASSERT_TRUE(settled);
  // The second read agrees with the first but still matches no entry, which gives ReadTwice rather
  // than Verified.
  EXPECT_EQ(settled->outcome, TrackOutcome{ReadTwice{}});
  EXPECT_EQ(settled->audio, truth(third));

  // An unreadable sector in the re-read leaves problems.
  drive.options().faults[third.start / kSectorFrames + 10] = {SectorFault::error, -1};
  const auto damaged = settle_track_audio(third, reads_[2], disc_, *check, drive, disc_end_, {}, clock_);
  ASSERT_TRUE(damaged);
  // The first read stands as one version of it, so the sector is suspicious rather than silent.
  EXPECT_EQ(damaged->outcome, TrackOutcome{Problems{}});
  EXPECT_EQ(damaged->stats.suspiciousSectors, std::vector<std::int64_t>{third.start / kSectorFrames + 10});
  EXPECT_TRUE(damaged->stats.unreadableSectors.empty());

  // Skipping keeps the first read; stopping ends the rip.
  auto answer_with = [](std::uint8_t answer) {
    // The progress callback's answer steers the second read: 2 skips it and 1 stops.
    return [answer](ReadProgressKind, std::uint64_t, std::uint64_t) { return answer; };
  };
  const auto skipped = settle_track_audio(third, reads_[2], disc_, *check, drive, disc_end_, answer_with(2), clock_);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->outcome, TrackOutcome{Unchecked{}});
  EXPECT_EQ(skipped->stats, ReadStats{});
  EXPECT_EQ(skipped->audio, truth(third));
  EXPECT_FALSE(settle_track_audio(third, reads_[2], disc_, *check, drive, disc_end_, answer_with(1), clock_));
}

TEST_F(OffsetSearch, ARereadThatNowMatchesIsVerified) {
  entries_ = {{.id = "a", .confidence = 3, .trackcrcs = true_crcs()}};
  disc_.entries = entries_;
  // Sector 5 of track 2 reads wrong the first time only.
  const std::int64_t bad = plan_[1].start / kSectorFrames + 5;
  ImageDrive drive(image_, {.readOffset = -20, .jitter = {{bad, {1, 0}}}, .cacheSectors = 0});
  first_reads(drive);
  const auto check = run_ctdb_check(plan_, disc_, source());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->recheck, std::vector<std::uint8_t>{2});
  const auto settled = settle_track_audio(plan_[1], reads_[1], disc_, *check, drive, disc_end_, {}, clock_);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->outcome, TrackOutcome{Verified{3}});
  EXPECT_EQ(settled->stats.fixedSectors, 1u);
  EXPECT_EQ(settled->audio, truth(plan_[1]));
}

TEST_F(OffsetSearch, WithoutEntriesEveryTrackIsReadTwice) {
  const auto check = run_ctdb_check(plan_, disc_, [](const PlannedTrack&) -> std::expected<std::vector<std::uint8_t>, IoError> {
    ADD_FAILURE() << "no first read is needed without entries";
    return {};
  });
  ASSERT_TRUE(check);
  // Without CRCs nothing can be matched, so there is no shift and each track is listed for a
  // second read.
  EXPECT_FALSE(check->shift);
  EXPECT_TRUE(check->rereadAll);
  EXPECT_EQ(check->recheck, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  ImageDrive drive(image_, {.cacheSectors = 0});
  first_reads(drive);
  const auto settled = settle_track_audio(plan_[0], reads_[0], disc_, *check, drive, disc_end_, {}, clock_);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->outcome, TrackOutcome{ReadTwice{}});
}

TEST_F(OffsetSearch, AFirstReadThatCannotBeReadBackEndsTheCheck) {
  entries_ = {{.id = "a", .confidence = 3, .trackcrcs = true_crcs()}};
  disc_.entries = entries_;
  const auto check = run_ctdb_check(plan_, disc_, [](const PlannedTrack&) -> std::expected<std::vector<std::uint8_t>, IoError> {
    return std::unexpected(IoError::from_os(5));
  });
  // The source's error must come back with its OS code instead of counting as a track without a
  // match.
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().os_code, 5);
}

}  // namespace
}  // namespace sonvella::ripper
