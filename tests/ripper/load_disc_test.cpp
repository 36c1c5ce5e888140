// Loading a disc from a disc-image drive with loopback lookups: TOC retries, the fallback album
// from CD-TEXT and the catalog number, the database's time limit and sum, track lengths.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "apps/ripper/commands/drive_list.h"
#include "apps/ripper/commands/load_disc.h"
#include "apps/ripper/core/ctdb_lookup.h"
#include "apps/ripper/core/drive/image.h"
#include "tests/common/loopback_http.h"

namespace sonvella::ripper {
namespace {

using namespace std::chrono_literals;

// An image drive whose first `failures` TOC reads fail.
class FlakyDrive final : public CdDrive {
 public:
  // The counter is held by reference, so it belongs to the caller, must outlive the drive and
  // keeps counting if a load opens more than one drive.
  FlakyDrive(DiscImage image, int failures, std::atomic<int>& reads, ImageDriveOptions options = {})
      : CdDrive(Drive{.id = "image:test", .hasDisc = true}), inner_(std::move(image), std::move(options)),
        failures_(failures), reads_(reads) {}
  std::expected<std::vector<std::uint8_t>, IoError> read_toc_raw(std::uint8_t format, bool msf) override {
    // The format is tested first, so reads of other formats leave the counter alone. The increment
    // also runs for reads that succeed, which lets a test with failures = 0 count its TOC reads.
    // With failures = 3 the counter values 0, 1 and 2 fail with EIO and the fourth read reaches
    // the image.
    if (format == 2 && reads_++ < failures_) return std::unexpected(IoError::from_os(EIO));
    return inner_.read_toc_raw(format, msf);
  }
  std::expected<void, IoError> set_read_speed(std::optional<std::uint16_t> speed) override { return inner_.set_read_speed(speed); }
  std::expected<std::vector<std::uint8_t>, IoError> read_subchannel_raw(std::uint8_t format, std::uint8_t track) override {
    return inner_.read_subchannel_raw(format, track);
  }

 protected:
  // The span must hold at least count * kSectorBytes bytes, since first() may not be asked for
  // more than is there. The result is a number of bytes, not of sectors.
  std::expected<std::size_t, IoError> read_sectors(std::int64_t lba, std::uint32_t count, std::span<std::uint8_t> out) override {
    auto read = inner_.read_cdda_sectors(lba, out.first(count * kSectorBytes));
    if (!read) return std::unexpected(read.error());
    return count * kSectorBytes;
  }

 private:
  ImageDrive inner_;
  int failures_;
  std::atomic<int>& reads_;
};

// Two audio tracks end at sector 13500 + 15037 = 28537. The data track sits in a second session,
// which the layout string used further down puts at 39937, a gap of 11400 sectors, with the disc
// ending at 39937 + 600 = 40537.
DiscImage enhanced_image() {
  return DiscImageBuilder()
      .track({.sectors = 13500, .sound = {.kind = SoundKind::silence}})
      .track({.sectors = 15037, .preEmphasis = true, .sound = {.kind = SoundKind::silence}})
      .track({.sectors = 600, .audio = false, .session = 2, .sound = {.kind = SoundKind::silence}})
      .build();
}

class LoadDiscTest : public testing::Test {
 protected:
  void SetUp() override {
    // A 404 means the disc is unknown, so the albums in these tests come from the disc itself. It
    // still counts as an answer: the fallback test expects the disc to be marked online.
    musicbrainz_.server.Get(R"(/ws/2/discid/(.+))", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    musicbrainz_.start();
    ctdb_.server.Get("/lookup2.php", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      // With hang_ false the predicate holds at once and the answer goes out. With it true the
      // request stays open until TearDown clears the flag.
      released_.wait(lock, [this] { return !hang_; });
      response.set_content(ctdb_answer_, "text/xml");
    });
    ctdb_.start();
  }
  void TearDown() override {
    {
      // The flag changes under the mutex, so a handler can't test it, miss the notification and
      // then go to sleep for good.
      std::lock_guard lock(mutex_);
      hang_ = false;
    }
    released_.notify_all();
  }

  LoadOptions options(DiscImage image, int failures = 0, ImageDriveOptions drive_options = {}) {
    // The image, failure count and drive options are captured by value, so each open builds a new
    // drive from its own copy. The read counter is reached through the fixture and is shared by
    // those drives. Both sleep hooks return at once; the outer one records the pause, so a test
    // can check the waits without spending them.
    return {.open = [=, this](const Drive&) -> std::expected<std::unique_ptr<CdDrive>, std::string> {
              return std::make_unique<FlakyDrive>(image, failures, reads_, drive_options);
            },
            .musicbrainz = {.base = musicbrainz_.url("/ws/2"), .sleep = [](std::chrono::nanoseconds) {}},
            .ctdb = {.endpoint = ctdb_.url("/lookup2.php"), .time_limit = 300ms},
            .sleep = [this](std::chrono::nanoseconds time) { pauses_.push_back(time); }};
  }

  test::LoopbackServer musicbrainz_, ctdb_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool hang_ = false;
  std::string ctdb_answer_ = "<ctdb/>";
  std::atomic<int> reads_{0};
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(LoadDiscTest, TocIsReadAgainUntilItReadsOrElevenTimes) {
  auto loaded = load_disc_blocking({.id = "image:test"}, options(enhanced_image(), 3));
  ASSERT_TRUE(loaded) << loaded.error();
  // Three failed reads cost three pauses, and the fourth read succeeds without one after it.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>(3, 700ms)));

  // Here the TOC itself reads without error, but it lists no audio track, and the load retries
  // that just like a failed read. Eleven reads have ten pauses between them, as none follows the
  // last. The counter and the list are reset because the first load has already added to them.
  DiscImage data_only = DiscImageBuilder().track({.sectors = 300, .audio = false}).build();
  reads_ = 0;
  pauses_.clear();
  loaded = load_disc_blocking({.id = "image:test"}, options(data_only));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "This disc has no music on it, or it can't be read.");
  EXPECT_EQ(reads_, 11);
  EXPECT_EQ(pauses_.size(), 10u);
}

TEST_F(LoadDiscTest, ADriveThatCantBeOpenedEndsTheLoadWithItsError) {
  // /dev/sr99 has a drive's name but no device: the system's own words, and nothing is read.
  LoadOptions real = options(enhanced_image());
  real.open = [](const Drive& drive) { return open_listed_drive(drive); };
  auto loaded = load_disc_blocking({.id = "/dev/sr99"}, real);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No such file or directory (os error 2)");
  loaded = load_disc_blocking({.id = "/dev/cdrom"}, real);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Not an optical drive");
  EXPECT_EQ(reads_, 0);
  // A failure to open is final: the retry pauses belong to reading the TOC.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(LoadDiscTest, FallbackAlbumAndTrackLengths) {
  DiscImage image = enhanced_image();
  // The first title is the album's and the second is track 1's. Nothing names track 2, so it is
  // expected as "Track 2", and it takes the album's artist.
  image.cd_text = encode_cd_text({"", "Named"}, {"Band"});
  ImageDriveOptions drive_options;
  std::vector<std::uint8_t> catalog(24, 0);
  catalog[8] = 0x80;
  // The thirteen digits fill bytes 9 to 21; the length of 13 leaves out the literal's terminator.
  std::memcpy(catalog.data() + 9, "0724384260927", 13);
  drive_options.subchannel[2] = catalog;
  auto loaded = load_disc_blocking({.id = "image:test"}, options(image, 0, drive_options));
  ASSERT_TRUE(loaded) << loaded.error();
  const LoadedDisc& disc = loaded->first;
  EXPECT_TRUE(disc.online);
  ASSERT_EQ(disc.albums.size(), 1u);
  const AlbumMeta& album = disc.albums[0];
  EXPECT_EQ(album.source, "cdtext");
  EXPECT_EQ(album.title, "");
  EXPECT_EQ(album.artist, "Band");
  EXPECT_EQ(album.barcode, "0724384260927");
  // The number read from the disc goes to the barcode alone.
  EXPECT_FALSE(album.catalogNumber);
  // The image has three tracks, but the data track gets no entry in the album.
  ASSERT_EQ(album.tracks.size(), 2u);
  EXPECT_EQ(album.tracks[0].title, "Named");
  EXPECT_EQ(album.tracks[1].title, "Track 2");
  EXPECT_EQ(album.tracks[1].artist, "Band");
  // Lengths are sectors divided by 75: 13500 / 75 = 180 and 15037 / 75 = 200.4933.
  EXPECT_EQ(loaded_disc_json(disc)["tracks"].dump(),
            R"([{"number":1,"seconds":180.0,"preEmphasis":false},{"number":2,"seconds":200.49333333333334,"preEmphasis":true}])");
}

TEST_F(LoadDiscTest, HangingDatabaseEndsAtItsLimitWithNoRips) {
  // The peer answers only when the test ends: the load comes back through the 300 ms limit.
  hang_ = true;
  auto loaded = load_disc_blocking({.id = "image:test"}, options(enhanced_image()));
  ASSERT_TRUE(loaded);
  // A silent database costs the load only its count; the disc itself is still returned.
  EXPECT_EQ(loaded->first.ctdbRips, 0u);
  EXPECT_TRUE(loaded->second.ctdb.empty());
}

TEST_F(LoadDiscTest, DatabaseEntriesOfTheDiscsLayoutAreSummedWithoutWrapping) {
  // ctdb_toc_string of the disc: 0:13500:-39937:40537.
  ctdb_answer_ = R"(<ctdb><entry id="1" crc32="1" toc="0:13500:-39937:40537" confidence="4294967295"/>)"
                 R"(<entry id="2" crc32="2" toc="150:13650:40687" confidence="4294967295"/>)"
                 R"(<entry id="3" crc32="3" toc="0:13500:20000:40537" confidence="5"/></ctdb>)";
  auto loaded = load_disc_blocking({.id = "image:test"}, options(enhanced_image()));
  ASSERT_TRUE(loaded);
  // Entry 2 is the same layout shifted by 150 and without the data track: 13650 - 150 = 13500 and
  // 40687 - 150 = 40537. Entry 3 has its third track at 20000, so it is left out.
  EXPECT_EQ(loaded->second.ctdb.size(), 2u);
  // The two confidences are both the largest 32-bit value. A wrapping sum would give 4294967294;
  // the expected sum stays at the maximum.
  EXPECT_EQ(loaded->first.ctdbRips, 4294967295u);
  ctdb_answer_ = std::string(11 * 1024 * 1024, ' ');
  EXPECT_EQ(load_disc_blocking({.id = "image:test"}, options(enhanced_image()))->first.ctdbRips, 0u);
}

// The disc image's name comes from outside: a failure naming it can't move the cursor or retitle
// the terminal that shows standard error.
TEST(DriveList, AnUnreadableImageIsReportedWithControlCharactersEscaped) {
  const std::string image = "/nowhere/\x1b]0;owned\x07\r.json";
  testing::internal::CaptureStderr();
  // The variable is supplied through a lookup function, so the test leaves the environment of the
  // process unchanged.
  const auto drives = list_all_drives([&](const char* name) -> const char* {
    return std::string_view(name) == "SONVELLA_DISC_IMAGE" ? image.c_str() : nullptr;
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(drives.empty());
  // The doubled backslashes stand for single ones, so each control byte is expected as four
  // printable characters, such as \x0d for the carriage return.
  EXPECT_EQ(said, "The disc description /nowhere/\\x1b]0;owned\\x07\\x0d.json can't be read\n");
}

}  // namespace
}  // namespace sonvella::ripper
