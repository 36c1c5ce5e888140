/*
 * Runs secure_read against a drive simulated over a generated 3200-sector disc image, with
 * scripted read errors and sectors whose content changes from read to read. The tests build an
 * ImageDrive, call the fixture's read(), and then check three things: the returned bytes against
 * the image, the drive's log of requests, and the progress reports. Image, virtual clock and
 * recorder belong to the fixture, so they start fresh in each fixture test, but reports pile up
 * over several reads within one. The last two tests call the voting and seeking helpers directly.
 */
#include "apps/ripper/core/secure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"

namespace sonvella::ripper {
namespace {

using std::chrono::seconds;

// One progress call as data; the defaulted equality lets a whole sequence of calls be compared in
// a single expectation.
struct Report {
  ReadProgressKind kind;
  std::uint64_t done;
  std::uint64_t total;
  bool operator==(const Report&) const = default;
};

// Records every progress report and answers with `answer` (0 unless a test scripts otherwise).
struct Recorder {
  std::vector<Report> reports;
  // The answer steers the read: 0 goes on, 1 ends it with ReadStop::Stop and 2 with
  // ReadStop::Skip.
  std::function<std::uint8_t(const Report&)> answer = [](const Report&) { return 0; };

  // The callback holds a pointer to this recorder, so the recorder must outlive the read and stay
  // in place. The report is stored before it is answered, so a report that ends a read is on
  // record too.
  ReadProgress callback() {
    return [this](ReadProgressKind kind, std::uint64_t done, std::uint64_t total) {
      reports.push_back({kind, done, total});
      return answer(reports.back());
    };
  }
  // Keeps the order in which the reports arrived, so an index into the result is a position in
  // time among reports of that kind.
  std::vector<Report> of(ReadProgressKind kind) const {
    std::vector<Report> found;
    for (const Report& r : reports)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
};

class SecureReadTest : public ::testing::Test {
 protected:
  // 3200 sectors leave room for the seek 3000 sectors away from sector 100, which lands on 3100. A
  // shorter image would change the requests that the double-read test expects.
  SecureReadTest() : image_(DiscImageBuilder().track({.sectors = 3200, .sound = {.seed = 5}}).build()) {}

  // The bytes a perfect read of [start, end) with `offset` gives: zeros outside the disc.
  std::vector<std::uint8_t> expected(std::int64_t start, std::int64_t end, std::int32_t offset = 0) const {
    // A frame is 4 bytes. Starting from zeros means that frames outside the disc need no handling
    // of their own: the loop simply skips them.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start) * 4, 0);
    for (std::int64_t f = start; f < end; ++f) {
      // With offset -6, frame 0 maps to -6 and stays silent, while frame 6 takes the disc's frame
      // 0.
      const std::int64_t p = f + offset;
      if (p >= 0 && p < image_.frames()) std::memcpy(&bytes[(f - start) * 4], &image_.audio[p * 4], 4);
    }
    return bytes;
  }
  // Turns sector numbers into the frame range secure_read takes, with `last` left out:
  // sectors(100, 126) covers 26 sectors. With the default of one read there is no comparison pass.
  ReadRange sectors(std::int64_t first, std::int64_t last, std::uint8_t reads = 1) const {
    return {.start = first * kSectorFrames, .end = last * kSectorFrames, .discEnd = image_.sectors(), .reads = reads};
  }
  std::expected<SecureRead, ReadStop> read(ImageDrive& drive, const ReadRange& range,
                                           std::optional<std::span<const std::uint8_t>> first = std::nullopt) {
    // The clock passed here stands still unless the drive is given the same one in its options, so
    // tests without `.clock` spend none of the retry budget.
    return secure_read(drive, range, first, recorder_.callback(), clock_);
  }
  // Leaves just the audio reads. They include the single-sector reads made to move the head away,
  // which callers must allow for when they count or index.
  std::vector<DriveRequest> cdda(const ImageDrive& drive) const {
    std::vector<DriveRequest> reads;
    for (const auto& r : drive.requests())
      if (r.kind == DriveRequest::Kind::cdda) reads.push_back(r);
    return reads;
  }

  DiscImage image_;
  VirtualClock clock_;
  Recorder recorder_;
};

// A range that ends inside a sector still has that sector read whole, and the result is cut to the
// frames asked for.
TEST_F(SecureReadTest, CleanSinglePassReadsInBatchesOf26) {
  ImageDrive drive(image_);
  ReadRange range = sectors(100, 126);
  // One frame more makes the range touch sector 126, so 27 sectors are read in batches of 26 and
  // 1, yet the result ends after 15289 frames.
  range.end += 1;
  const auto result = read(drive, range);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes, expected(range.start, range.end));
  EXPECT_TRUE(result->suspicious.empty() && result->unreadable.empty());
  EXPECT_EQ(result->fixed, 0u);
  EXPECT_EQ(result->rereads, 0u);
  const auto requests = cdda(drive);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].count, 26u);
  EXPECT_EQ(requests[1].lba, 126);
  EXPECT_EQ(requests[1].count, 1u);
  EXPECT_EQ(recorder_.reports, (std::vector<Report>{{ReadProgressKind::first_pass, 26, 27},
                                                    {ReadProgressKind::first_pass, 27, 27}}));
}

TEST_F(SecureReadTest, CleanReadTwiceComparesAfterSeekingAway) {
  ImageDrive drive(image_);
  // The total covers both passes, 2 × 60 = 120 sectors, and the comparison counts on from 60: 86,
  // 112, 120.
  const auto result = read(drive, sectors(100, 160, 2));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 160 * kSectorFrames));
  EXPECT_EQ(result->fixed + result->rereads + result->suspicious.size() + result->unreadable.size(), 0u);
  EXPECT_EQ(recorder_.reports, (std::vector<Report>{{ReadProgressKind::first_pass, 26, 120},
                                                    {ReadProgressKind::first_pass, 52, 120},
                                                    {ReadProgressKind::first_pass, 60, 120},
                                                    {ReadProgressKind::compare_pass, 86, 120},
                                                    {ReadProgressKind::compare_pass, 112, 120},
                                                    {ReadProgressKind::compare_pass, 120, 120}}));
  // First pass, one sector 3000 away, then the comparison from the disc rather than the cache.
  const auto requests = cdda(drive);
  // Three batches of 26, 26 and 8, the seek, and the same three batches again make seven. The seek
  // is what keeps the drive from answering the comparison out of its cache.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[3].lba, 3100);
  EXPECT_EQ(requests[3].count, 1u);
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(requests[i].fromCache, 0u);
}

TEST_F(SecureReadTest, ReadOffsetShiftsTheRange) {
  ImageDrive drive(image_);
  // Small offsets stay within a neighbouring sector; the large ones pass a sector border of 588
  // frames. 667 starts at frame 79 of sector 1, and -1164 puts 1164 silent frames before the 600
  // that come from the disc.
  for (std::int32_t offset : {6, -6, 667, -1164}) {
    const ReadRange range{.start = 0, .end = 3 * kSectorFrames, .discEnd = image_.sectors(), .offset = offset};
    const auto result = read(drive, range);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes, expected(0, 3 * kSectorFrames, offset)) << offset;
  }
  // +6 starts at byte 24 of sector 0; −6 starts with 24 bytes of silence from before the disc.
  const auto plus = read(drive, {.start = 0, .end = 10, .discEnd = image_.sectors(), .offset = 6});
  EXPECT_TRUE(std::equal(plus->bytes.begin(), plus->bytes.end(), image_.audio.begin() + 24));
  const auto minus = read(drive, {.start = 0, .end = 10, .discEnd = image_.sectors(), .offset = -6});
  EXPECT_TRUE(std::all_of(minus->bytes.begin(), minus->bytes.begin() + 24, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(minus->bytes.begin() + 24, minus->bytes.end(), image_.audio.begin()));
}

TEST_F(SecureReadTest, RangesOutsideTheDiscReadNothing) {
  ImageDrive drive(image_);
  const std::int64_t end_frame = image_.sectors() * kSectorFrames;
  // One range lies wholly before the disc and one begins exactly at its end, the first frame that
  // no longer exists.
  const std::pair<std::int64_t, std::int64_t> ranges[] = {{-3000, -1000}, {end_frame, end_frame + 2000}};
  for (const auto& [start, end] : ranges) {
    const ReadRange range{.start = start, .end = end, .discEnd = image_.sectors(), .reads = 2};
    const auto zeros = read(drive, range);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->bytes, std::vector<std::uint8_t>(static_cast<std::size_t>(end - start) * 4, 0));
    // A filling other than zero tells a supplied first read that was kept from one that was
    // replaced by silence.
    const std::vector<std::uint8_t> first(static_cast<std::size_t>(end - start) * 4, 0x5A);
    const auto kept = read(drive, range, first);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, first);
  }
  // Not even the comparison asked for by two reads causes a report or a request, as no sector of
  // the range is on the disc.
  EXPECT_TRUE(recorder_.reports.empty());
  EXPECT_TRUE(drive.requests().empty());
}

TEST_F(SecureReadTest, FailedSectorSettledByThreeRereads) {
  // The two failures are used up by the batch that holds sector 110 and by its single retry, so
  // the re-reads all succeed. With no vote from the first pass, three of them are needed to reach
  // three equal versions.
  ImageDrive drive(image_, {.faults = {{110, {SectorFault::error, 2}}}});
  const auto result = read(drive, sectors(100, 150));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 150 * kSectorFrames));
  EXPECT_EQ(result->fixed, 1u);
  EXPECT_EQ(result->rereads, 3u);
  EXPECT_TRUE(result->suspicious.empty() && result->unreadable.empty());
  const auto slow = recorder_.of(ReadProgressKind::slow);
  // A failed batch is retried sector by sector with one slow report per sector, 26 in all. Sector
  // 110 is the eleventh, reported with 10 sectors done before it.
  ASSERT_EQ(slow.size(), 26u);
  EXPECT_EQ(slow[10], (Report{ReadProgressKind::slow, 10, 50}));
  // Reports carry the pass number from 0 and the limit of 16. Just three appear because the passes
  // end once no sector is pending.
  EXPECT_EQ(recorder_.of(ReadProgressKind::reread_pass),
            (std::vector<Report>{{ReadProgressKind::reread_pass, 0, 16},
                                 {ReadProgressKind::reread_pass, 1, 16},
                                 {ReadProgressKind::reread_pass, 2, 16}}));
}

TEST_F(SecureReadTest, SectorReadOnlyTwiceAlikeIsSuspicious) {
  // Among the sixteen re-reads version 0 turns up twice and versions 1 to 14 once each, so none
  // reaches the three votes that settle a sector.
  std::vector<std::uint8_t> versions{0, 0};
  for (std::uint8_t v = 1; v <= 14; ++v) versions.push_back(v);
  ImageDrive drive(image_, {.faults = {{110, {SectorFault::error, 2}}}, .jitter = {{110, versions}}});
  const auto result = read(drive, sectors(100, 150));
  ASSERT_TRUE(result);
  // Without a settled version the sector is listed as suspicious, but the version with the most
  // votes is still used for the audio.
  EXPECT_EQ(result->suspicious, std::vector<std::int64_t>{110});
  EXPECT_EQ(result->rereads, 16u);
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 150 * kSectorFrames));  // the twice-read version
}

TEST_F(SecureReadTest, SectorThatNeverReadsIsSilent) {
  // A count of -1 makes the sector fail on each try, so there is no version to vote on, and it is
  // reported as unreadable rather than suspicious.
  ImageDrive drive(image_, {.faults = {{110, {SectorFault::error, -1}}}});
  const auto result = read(drive, sectors(100, 150));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->unreadable, std::vector<std::int64_t>{110});
  EXPECT_EQ(result->rereads, 16u);
  auto want = expected(100 * kSectorFrames, 150 * kSectorFrames);
  // Sector 110 is the eleventh of the range, so its silence covers bytes 23520 to 25871; its
  // neighbours keep their audio.
  std::fill(want.begin() + 10 * 2352, want.begin() + 11 * 2352, 0);
  EXPECT_EQ(result->bytes, want);
}

TEST_F(SecureReadTest, ComparisonCatchesJitterAndSettlesWithTheFirstRead) {
  // Versions A, B, A, A: the first read A, the comparison B, two re-reads A.
  ImageDrive drive(image_, {.jitter = {{110, {0, 1, 0, 0}}}});
  const auto result = read(drive, sectors(100, 150, 2));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 150 * kSectorFrames));
  EXPECT_EQ(result->fixed, 1u);
  // The first read and the comparison count as votes. A stands at one before the re-reads, and two
  // more bring it to three.
  EXPECT_EQ(result->rereads, 2u);
  EXPECT_EQ(recorder_.of(ReadProgressKind::reread_pass).size(), 2u);
}

TEST_F(SecureReadTest, EqualCountsGoToTheVersionSeenFirst) {
  std::vector<std::uint8_t> versions;
  // Eighteen versions serve the first read, the comparison and sixteen re-reads, so each ends with
  // one vote. The tie goes to version 0, which is the image's own audio.
  for (std::uint8_t v = 0; v <= 17; ++v) versions.push_back(v);  // every read differs
  ImageDrive drive(image_, {.jitter = {{110, versions}}});
  const auto result = read(drive, sectors(100, 150, 2));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->suspicious, std::vector<std::int64_t>{110});
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 150 * kSectorFrames));
}

TEST_F(SecureReadTest, SuppliedFirstReadIsComparedAndMended) {
  ImageDrive drive(image_);
  auto first = expected(100 * kSectorFrames, 150 * kSectorFrames);
  // Damages one byte of sector 120 in the supplied read. The comparison disagrees with it, and two
  // re-reads then give the disc's version three votes against one.
  first[20 * 2352 + 7] ^= 0xFF;
  const auto result = read(drive, sectors(100, 150, 2), first);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->bytes, expected(100 * kSectorFrames, 150 * kSectorFrames));
  EXPECT_EQ(result->fixed, 1u);
  EXPECT_EQ(recorder_.of(ReadProgressKind::first_pass).size(), 0u);
  // With the first read supplied, the total counts the comparison alone: 50 sectors, not 100.
  EXPECT_EQ(recorder_.of(ReadProgressKind::compare_pass).back(), (Report{ReadProgressKind::compare_pass, 50, 50}));
}

TEST_F(SecureReadTest, RereadPassesStopWhenMoreThan75SectorsStayPending) {
  // 75 is the largest number pending that still gets all sixteen passes; above it, the passes end
  // after the fourth.
  for (const auto& [pending, passes] : {std::pair{80, 4u}, std::pair{75, 16u}}) {
    ImageDriveOptions options;
    for (int i = 0; i < pending; ++i) options.faults[200 + i] = {SectorFault::error, -1};
    ImageDrive drive(image_, options);
    // Both rounds share the fixture's recorder, so without this the second would count the first
    // round's passes as well.
    recorder_.reports.clear();
    const auto result = read(drive, sectors(100, 400));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->unreadable.size(), static_cast<std::size_t>(pending));
    EXPECT_EQ(recorder_.of(ReadProgressKind::reread_pass).size(), passes) << pending;
    for (const auto& request : cdda(drive)) EXPECT_LE(request.count, 26u);
  }
}

TEST_F(SecureReadTest, RereadRunsHoldAtMost26Sectors) {
  ImageDriveOptions options;
  // Sixty sectors in a row are too many for one run, yet fewer than the 75 above which the passes
  // would be cut short.
  for (int i = 0; i < 60; ++i) options.faults[200 + i] = {SectorFault::error, -1};
  ImageDrive drive(image_, options);
  ASSERT_TRUE(read(drive, sectors(200, 300)));
  // Four batches of the first pass, then in every re-read pass runs of 26, 26 and 8 sectors.
  std::vector<std::pair<std::int64_t, std::uint32_t>> runs;
  // Leaving out single-sector requests removes both the slow retries and the seeks, so that just
  // batches and runs remain.
  for (const auto& r : cdda(drive))
    if (r.count > 1) runs.emplace_back(r.lba, r.count);
  ASSERT_EQ(runs.size(), 4u + 16u * 3u);
  EXPECT_EQ(std::vector(runs.begin() + 4, runs.begin() + 7),
            (std::vector<std::pair<std::int64_t, std::uint32_t>>{{200, 26}, {226, 26}, {252, 8}}));
}

TEST_F(SecureReadTest, BudgetIsChargedOnlyForFailedReads) {
  // Good reads are slow (1 s a sector) yet cost nothing; each failed request costs 10 s.
  ImageDrive drive(image_, {.faults = {{110, {SectorFault::error, -1}}},
                            .clock = &clock_,
                            .sectorCost = seconds(1),
                            .failedReadCost = seconds(10)});
  // The drive advances the clock that the read measures with. Had the 49 good sectors been charged
  // as well, the first pass would have cost at least 49 s more and fewer than five re-read passes
  // would have fitted.
  const auto result = read(drive, sectors(100, 150));
  ASSERT_TRUE(result);
  // 20 s in the first pass and 20 s in each re-read pass: passes 0 to 4 reach 120 s.
  EXPECT_EQ(recorder_.of(ReadProgressKind::reread_pass).size(), 5u);
  EXPECT_EQ(result->unreadable, std::vector<std::int64_t>{110});
}

TEST_F(SecureReadTest, SpentBudgetStopsRetriesButNotBatches) {
  ImageDriveOptions options{.clock = &clock_, .failedReadCost = seconds(10)};
  // Each batch holds one bad sector, so all fifteen fail as a whole. The first six use 20 s each,
  // 120 s together, which spends the budget.
  for (int k = 0; k < 15; ++k) options.faults[100 + 26 * k + 25] = {SectorFault::error, -1};  // the last sector of every batch
  ImageDrive drive(image_, options);
  const auto result = read(drive, sectors(100, 100 + 26 * 15));
  ASSERT_TRUE(result);
  const auto requests = cdda(drive);
  // A spent budget does not end the first pass: the remaining batches are still requested once,
  // since a batch without errors would give its audio.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.count == 26; }), 15);
  // Six batches are retried sector by sector (10 s + 10 s each); then every sector of a failed batch
  // counts as failed without a try.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.count == 1; }), 6 * 26);
  // The six retried batches lose just their bad sector, while the nine later ones lose all 26
  // sectors: 6 + 234 = 240.
  EXPECT_EQ(result->unreadable.size(), 6u + 9u * 26u);
  EXPECT_TRUE(recorder_.of(ReadProgressKind::reread_pass).empty());
}

TEST_F(SecureReadTest, CallbackStopsOrSkips) {
  struct Case {
    const char* name;
    ReadProgressKind when;
    std::uint8_t answer;
    ReadStop stop;
  };
  const Case cases[] = {
      {"stop in the first pass", ReadProgressKind::first_pass, 1, ReadStop::Stop},
      {"skip in the first pass", ReadProgressKind::first_pass, 2, ReadStop::Skip},
      {"stop while comparing", ReadProgressKind::compare_pass, 1, ReadStop::Stop},
      {"skip a re-read", ReadProgressKind::reread_pass, 2, ReadStop::Skip},
      {"stop a slow retry", ReadProgressKind::slow, 1, ReadStop::Stop},
  };
  for (const Case& c : cases) {
    // The failing sector brings about slow retries and re-reads, and two reads of the range bring
    // the comparison, so each kind named in the cases is reached.
    ImageDrive drive(image_, {.faults = {{110, {SectorFault::error, 2}}}, .jitter = {{140, {0, 1}}}});
    // Answers 0 until a report of the chosen kind comes, so the read runs normally up to that
    // stage. The lambda refers to the loop's case and is replaced in each round.
    recorder_.answer = [&c](const Report& r) { return r.kind == c.when ? c.answer : std::uint8_t{0}; };
    const auto result = read(drive, sectors(100, 150, 2));
    // A stopped read returns the reason alone, without the audio gathered so far.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.stop) << c.name;
  }
}

TEST(SectorVotes, CountsEqualReadsAndKeepsFirstSeenOrder) {
  std::vector<SectorVersion> versions;
  // short_a repeats a's byte value at another length, so it must count as a version of its own and
  // not as a vote for a.
  const std::vector<std::uint8_t> a(2352, 1), b(2352, 2), short_a(100, 1);
  add_sector_vote(versions, a);
  add_sector_vote(versions, b);
  add_sector_vote(versions, a);
  add_sector_vote(versions, short_a);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].count, 2u);
  EXPECT_EQ(versions[1].count, 1u);
  // Two votes for a are not enough, though four reads were made; the third vote for the same
  // version settles the sector.
  EXPECT_FALSE(is_settled(versions));
  add_sector_vote(versions, a);
  EXPECT_TRUE(is_settled(versions));

  std::vector<std::int64_t> pending{3, 5, 9};
  // The open list holds four votes in total but no version with three, which shows that votes are
  // not added up across versions.
  const std::vector<SectorVersion> settled{{a, 3}}, open{{a, 2}, {b, 2}};
  // The explicit return type hands the lists back by reference; without it the lambda would return
  // copies.
  retain_unsettled(pending, [&](std::int64_t s) -> const std::vector<SectorVersion>& { return s == 5 ? settled : open; });
  EXPECT_EQ(pending, (std::vector<std::int64_t>{3, 9}));
}

TEST(SeekAway, StaysOnTheDisc) {
  const DiscImage image = DiscImageBuilder().track({.sectors = 2000, .sound = {.kind = SoundKind::silence}}).build();
  ImageDrive drive(image);
  ReadBudget budget;
  // From sector 10 a jump of 3000 would pass the end at 2000, so the head goes to sector 0
  // instead.
  seek_away(drive, 10, 2000, budget, steady_clock());
  // The disc end passed in is larger than the image, which gives the jump room: 100 + 3000 = 3100.
  // The target follows this argument, not the drive's real size.
  seek_away(drive, 100, 200000, budget, steady_clock());
  seek_away(drive, 1990, 2000, budget, steady_clock());
  ASSERT_EQ(drive.requests().size(), 3u);
  EXPECT_EQ(drive.requests()[0].lba, 0);
  EXPECT_EQ(drive.requests()[1].lba, 3100);  // beyond this small image, so it fails harmlessly
  EXPECT_EQ(drive.requests()[2].lba, 0);
}

}  // namespace
}  // namespace sonvella::ripper
