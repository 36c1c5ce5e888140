/*
 * Tests the drive layer without a real CD drive. Speeds and disc descriptions are checked as plain
 * conversions; reading is checked on ImageDrive, which serves sectors from an image and can shift,
 * vary or fail them as its options say. Its request log and the image's true audio show whether a
 * read reached the disc, came from the cache or was altered. The Linux listing and eject code runs
 * on a temporary folder of ordinary files in place of the device folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/drive/sgio.h"

namespace sonvella::ripper {
namespace {

using Kind = DriveRequest::Kind;

// One speed step is 176 kB/s, so 24 gives 4,224 and 372 gives 65,472. 373 would give 65,648, past
// 16 bits, and is held at 0xFFFE because 0xFFFF stands for no chosen speed.
TEST(ReadSpeed, KilobytesPerSecond) {
  EXPECT_EQ(read_speed_kbps(std::nullopt), 0xFFFF);
  EXPECT_EQ(read_speed_kbps(24), 4224);
  EXPECT_EQ(read_speed_kbps(372), 65472);
  EXPECT_EQ(read_speed_kbps(373), 0xFFFE);
  EXPECT_EQ(read_speed_kbps(1000), 0xFFFE);
  EXPECT_EQ(read_speed_kbps(0), 0);
}

// A description is a file a person writes by hand: a member of the wrong kind refuses it with one
// sentence, whatever the member.
TEST(DiscDescription, BadMembersRefuseTheDescription) {
  const auto file = std::filesystem::path(::testing::TempDir()) / "description.json";
  const auto load = [&](const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the loader opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return load_disc_description(file, false);
  };
  // The well-formed description must load first, or the refusals below could come from something
  // other than the bad member.
  ASSERT_TRUE(load(R"({"tracks":[{"sectors":300}],"jitter":{"100":[1,0],"-3":[2]}})"));
  EXPECT_EQ(load(R"({"tracks":[{"sectors":300}],"jitter":{"100":[1,0],"-3":[2]}})")->options.jitter.at(-3),
            std::vector<std::uint8_t>{2});
  // A jitter key must be an integer to its last character and fit its type, which rules out "M00",
  // "100 " and the twenty-digit key.
  for (const char* bad : {R"({"tracks":[{"sectors":300}],"jitter":{"M00":[1]}})",
                          R"({"tracks":[{"sectors":300}],"jitter":{"100 ":[1]}})",
                          R"({"tracks":[{"sectors":300}],"jitter":{"99999999999999999999":[1]}})",
                          R"({"tracks":[{"sectors":300}],"jitter":{"100":"x"}})", R"({"tracks":{}})", "[]",
                          // Numbers outside their member's range, which reading converted with undefined behaviour.
                          R"({"tracks":[{"sectors":8.8e126}]})", R"({"tracks":[{"sectors":1.5}]})",
                          R"({"tracks":[{"session":256}]})", R"({"tracks":[{"seed":-1}]})",
                          R"({"tracks":[],"readOffset":3000000000})", R"({"tracks":[],"faults":[{"sector":1e300}]})",
                          R"({"tracks":[],"faults":[{"sector":1,"times":1e20}]})", R"({"tracks":[],"jitter":{"1":[256]}})",
                          R"({"tracks":[],"sectorMicros":18446744073709551615})"}) {
    const auto loaded = load(bad);
    ASSERT_FALSE(loaded) << bad;
    EXPECT_EQ(loaded.error(), "The disc description " + file.string() + " isn't a disc") << bad;
  }
}

// Gives each test its own 4,000-sector disc with sound from a fixed seed. Tests create their own
// ImageDrive, since cache, fault counts and log build up from read to read.
class ImageDriveTest : public ::testing::Test {
 protected:
  ImageDriveTest() : image_(DiscImageBuilder().track({.sectors = 4000, .sound = {.seed = 3}}).build()) {}

  std::vector<std::uint8_t> read(ImageDrive& drive, std::int64_t lba, std::size_t sectors = 1) {
    std::vector<std::uint8_t> bytes(sectors * kSectorBytes);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(drive.read_cdda_sectors(lba, bytes)) << lba;
    return bytes;
  }
  std::vector<std::uint8_t> truth(std::int64_t lba) {
    return {image_.audio.begin() + lba * 2352, image_.audio.begin() + (lba + 1) * 2352};
  }

  DiscImage image_;
};

TEST_F(ImageDriveTest, RequestsBeforeTheDiscOrOfPartSectors) {
  ImageDrive drive(image_);
  std::vector<std::uint8_t> buffer(2352);
  const auto before = drive.read_cdda_sectors(-1, buffer);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind, IoErrorKind::invalid_input);
  EXPECT_EQ(before.error().text(), "before the start of the disc");
  // The refusal comes before anything is sent to the drive, so the log stays empty.
  EXPECT_TRUE(drive.requests().empty());

  // A buffer of one and a half sectors asks for the one whole sector, and the drive's reply is short.
  std::vector<std::uint8_t> odd(2352 + 1176);
  const auto part = drive.read_cdda_sectors(10, odd);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().text(), "short read");
  ASSERT_EQ(drive.requests().size(), 1u);
  EXPECT_EQ(drive.requests()[0].count, 1u);
}

TEST_F(ImageDriveTest, ReadOffsetMovesTheAudio) {
  for (std::int32_t offset : {6, -1164}) {
    ImageDrive drive(image_, {.readOffset = offset});
    const auto sector = read(drive, 100);
    // Disc position p holds the true sample p − offset.
    const std::int64_t true_frame = 100 * 588 - offset;
    // With an offset of 6 the sector starts at true frame 58,794, with -1164 at 59,964. The 16
    // bytes compared are four frames.
    EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + 16, image_.audio.begin() + true_frame * 4)) << offset;
  }
  ImageDrive late(image_, {.readOffset = 10});
  const auto first = read(late, 0);
  // Nothing precedes the start of the disc's audio, so the first 10 frames of 4 bytes are zeros.
  EXPECT_TRUE(std::all_of(first.begin(), first.begin() + 40, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(first.begin() + 40, first.end(), image_.audio.begin()));
}

TEST_F(ImageDriveTest, CacheServesImmediateRereadsUntilAFarSeek) {
  // Sector 50 gives version 0 the first time it is read off the disc and version 1 the second
  // time. A repeat from the cache doesn't move on to the next version, which is how the test tells
  // the two apart.
  ImageDrive drive(image_, {.jitter = {{50, {0, 1}}}});
  const auto first = read(drive, 40, 20);
  const auto again = read(drive, 40, 20);
  EXPECT_EQ(first, again);
  EXPECT_EQ(drive.requests().back().fromCache, 20u);

  read(drive, 3500);  // far away: the cache is emptied
  const auto fresh = read(drive, 50);
  EXPECT_EQ(drive.requests().back().fromCache, 0u);
  EXPECT_NE(fresh, truth(50));
  EXPECT_EQ(fresh, drive.sector_as_read(50, 1));
}

TEST_F(ImageDriveTest, ScriptedFaults) {
  VirtualClock clock;
  // The number is how many reads fail before the sector works; -1 sets no end. With no cache,
  // repeated reads go to the disc and use up the failures and the jitter versions.
  ImageDriveOptions options{.faults = {{10, {SectorFault::error, 2}}, {20, {SectorFault::error, -1}},
                                       {30, {SectorFault::short_read, 1}}},
                            .jitter = {{40, {0, 1, 0, 0}}},
                            .cacheSectors = 0,
                            .clock = &clock,
                            .sectorCost = std::chrono::milliseconds(10),
                            .failedReadCost = std::chrono::seconds(7)};
  ImageDrive drive(image_, options);
  std::vector<std::uint8_t> sector(2352);

  // Fails twice, then reads.
  EXPECT_FALSE(drive.read_cdda_sectors(10, sector));
  EXPECT_FALSE(drive.read_cdda_sectors(10, sector));
  // Two failed reads cost 7 s each; the good one after them adds 10 ms for its single sector.
  EXPECT_EQ(clock.now(), std::chrono::seconds(14));
  EXPECT_TRUE(drive.read_cdda_sectors(10, sector));
  EXPECT_EQ(sector, truth(10));
  EXPECT_EQ(clock.now(), std::chrono::seconds(14) + std::chrono::milliseconds(10));

  for (int i = 0; i < 5; ++i) EXPECT_FALSE(drive.read_cdda_sectors(20, sector));

  std::vector<std::uint8_t> batch(3 * 2352);
  // The request covers sectors 29 to 31, so the fault on 30 alone makes it fail.
  const auto short_read = drive.read_cdda_sectors(29, batch);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind, IoErrorKind::unexpected_eof);
  EXPECT_TRUE(drive.read_cdda_sectors(29, batch));

  // Versions A, B, A, A, and A from then on.
  std::vector<std::vector<std::uint8_t>> versions;
  for (int i = 0; i < 5; ++i) versions.push_back(read(drive, 40));
  EXPECT_EQ(versions[0], truth(40));
  EXPECT_NE(versions[1], truth(40));
  EXPECT_EQ(versions[2], truth(40));
  EXPECT_EQ(versions[3], truth(40));
  EXPECT_EQ(versions[4], truth(40));

  const auto& log = drive.requests();
  // Two failures on sector 10 and five on sector 20 make 7. The short read isn't among them: the
  // log has it as answered.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const DriveRequest& r) { return !r.ok; }), 7);
  EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const DriveRequest& r) { return r.kind == Kind::cdda; }));
}

TEST_F(ImageDriveTest, SpeedAndSubchannelRequestsAreLogged) {
  ImageDrive drive(image_, {.subchannel = {{2, {0, 0, 0, 20}}}});
  EXPECT_TRUE(drive.set_read_speed(24));
  EXPECT_TRUE(drive.read_subchannel_raw(2, 0));
  EXPECT_FALSE(drive.read_subchannel_raw(3, 1));
  ASSERT_EQ(drive.requests().size(), 3u);
  EXPECT_EQ(drive.requests()[0].kind, Kind::speed);
  // A speed request keeps its kilobytes per second in the lba field: 24 × 176.
  EXPECT_EQ(drive.requests()[0].lba, 4224);
}

// Gives each test a folder of its own to act as the device folder. TearDown runs after a failed
// ASSERT too, so the files don't pile up.
class LinuxDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("sonvella-drives-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // An ordinary file opens as a device would but can't answer drive commands.
  void make(const std::string& name) { std::ofstream(folder_ / name) << "not a drive"; }

  std::filesystem::path folder_;
};

TEST_F(LinuxDrives, IdsAreOpticalDevicePathsOnly) {
  // An id must be /dev/sr followed by digits and nothing more, which also rules out paths with
  // "..".
  const std::pair<std::string, bool> cases[] = {
      {"/dev/sr0", true},        {"/dev/sr12", true},  {"/dev/sr", false},        {"/dev/sr0x", false},
      {"/dev/sda", false},       {"D:", false},        {"/dev/../etc/sr0", false}, {"/dev/sr0/../sda", false},
      {"/tmp/sr0", false},       {"", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_drive_id(id), valid) << id;

  const auto opened = open_drive(Drive{.id = "/dev/sda"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, IoErrorKind::not_found);
  EXPECT_EQ(opened.error().text(), "Not an optical drive");
  EXPECT_EQ(eject_drive("D:").error().text(), "Not an optical drive");
}

TEST_F(LinuxDrives, DevicesThatDoNotAnswerAreStillListedInOrder) {
  for (const char* name : {"sr10", "sr2", "sr0", "sda", "srx", "sr"}) make(name);
  const auto drives = list_cd_drives(folder_);
  ASSERT_EQ(drives.size(), 3u);
  // Order follows the number: as text, sr10 would come before sr2.
  EXPECT_EQ(drives[0].id, (folder_ / "sr0").string());
  EXPECT_EQ(drives[1].id, (folder_ / "sr2").string());
  EXPECT_EQ(drives[2].id, (folder_ / "sr10").string());
  for (const Drive& drive : drives) {
    EXPECT_TRUE(drive.vendor.empty() && drive.product.empty() && drive.revision.empty());
    EXPECT_FALSE(drive.hasDisc);
  }
  EXPECT_TRUE(list_cd_drives(folder_ / "missing").empty());

  // A device that opens but is no drive refuses the eject; one that can't open gives the open's error.
  EXPECT_EQ(eject_drive((folder_ / "sr0").string(), folder_).error().text(),
            "The CD can't be ejected right now. If another app is using it, quit that app and try again.");
  // sr7 was never created, so the open itself fails, with errno 2.
  const auto missing = eject_drive((folder_ / "sr7").string(), folder_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::os);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sonvella::ripper
