// The rip log: one golden file holding every kind of line, the verdict's variants, the names and
// the rule that writes the file (append for a partial re-rip, replace otherwise).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "apps/ripper/core/riplog.h"
#include "platform/atomic_file.h"

namespace sonvella::ripper {
namespace {

// Track numbers jump from 3 to 10, so the golden file covers one and two digits. Track 11 sits
// alone in session 2, which is why there are two leadouts. The first, 172575, ends track 10 after
// 22575 sectors, well before track 11 starts at 200000.
Toc enhanced_toc() {
  Toc toc;
  toc.tracks = {{0, 1, 1, true, false}, {18160, 2, 1, true, false}, {40000, 3, 1, true, true},
                {150000, 10, 1, true, false}, {200000, 11, 2, false, false}};
  toc.leadouts = {172575, 250000};
  return toc;
}

AlbumMeta album() {
  AlbumMeta meta;
  meta.source = "musicbrainz";
  meta.releaseId = "5b11f4ce-a62d-471e-81fc-a69a8278c7da";
  meta.title = "Nevermore Ü";
  meta.artist = "Ada Band";
  meta.country = "GB";
  meta.date = "1997-05-12";
  meta.label = "Quiet Records";
  meta.discId = "xUp1F2NkfP8s8jaeFn_Av3jNEI4-";
  return meta;
}

// The three confidences add up to 10 + 5 + 1 = 16, the count report() gives track 1 as
// Verified{16}. Change them together or the golden log contradicts itself.
RipJob job() {
  RipJob rip;
  rip.folder = "/music";
  rip.driveName = "ACME CDRW-9 1.02";
  rip.format = Format::mp3;
  rip.mp3Quality = Mp3Quality::v0;
  rip.readOffset = 6;
  CtdbEntry a, b, c;
  a.confidence = 10;
  b.confidence = 5;
  c.confidence = 1;
  rip.ctdbEntries = {a, b, c};
  return rip;
}

RipTrackResult result(std::uint8_t number, std::string title, TrackOutcome outcome) {
  RipTrackResult track;
  track.number = number;
  // The title is moved out of the parameter here, so the path below has to read track.title.
  track.title = std::move(title);
  track.file = "/music/Ada Band - Nevermore (MP3)/" + fmt::format("{:02} {}.mp3", number, track.title);
  track.crc = "0A1B2C3D";
  track.outcome = outcome;
  return track;
}

// Each of the four outcomes appears once, and track 2 has no title. The data track 11 gets no
// result. The offset of 12 differs from the job's readOffset of 6, so mixing up the two shows in
// the golden text.
RipReport report() {
  RipReport rip;
  rip.offset = 12;
  auto first = result(1, "Morning", Verified{16});
  first.dr = 11.5;
  auto second = result(2, "", ReadTwice{});
  second.stats.fixedSectors = 2;
  second.dr = 12.0;
  auto third = result(3, "Dusk", Problems{});
  third.preEmphasis = true;
  // Sector numbers count from the start of the disc, not of the track: 40075 is 75 sectors, one
  // second, into track 3, which starts at 40000.
  third.stats.suspiciousSectors = {40075};
  third.stats.unreadableSectors = {44500, 44501};
  auto tenth = result(10, "Night", Unchecked{});
  rip.tracks = {first, second, third, tenth};
  rip.dr = 12;
  return rip;
}

std::string golden_path() { return std::string(SONVELLA_SOURCE_DIR) + "/tests/ripper/riplog_golden.txt"; }

TEST(RipLog, EveryKindOfLineMatchesTheGoldenFile) {
  const std::string text = write_rip_log(enhanced_toc(), album(), job(), report());
  // Setting the variable to any value, even an empty one, rewrites the golden file first. The
  // comparison below then passes whatever the text is, so check the file's diff by hand.
  if (std::getenv("SONVELLA_UPDATE_GOLDEN")) ASSERT_TRUE(platform::replace_file(golden_path(), text).has_value());
  const auto golden = platform::read_whole_file(golden_path());
  ASSERT_TRUE(golden.has_value());
  EXPECT_EQ(text, *golden);
}

TEST(RipLog, PiecesThatComeAndGo) {
  AlbumMeta manual;
  manual.discId = "abc";
  RipJob flac;
  flac.format = Format::flac;
  RipReport empty;
  const std::string text = write_rip_log(Toc{}, manual, flac, empty);
  EXPECT_EQ(text,
            "Sonvella CD Ripper 0.3.0\n\nAlbum:  - \nDisc ID: abc\nDrive: \n"
            "Saved as: FLAC (sonvella, every file decoded again and compared with the disc)\n"
            "Read offset: +0 samples\n"
            "CUETools database: not in the database (or offline), every track read twice\n\n"
            "Table of contents\n\nAll 0 tracks verified.\n");
  RipJob aac;
  aac.format = Format::aac;
  aac.aacKbps = 192;
  EXPECT_NE(write_rip_log(Toc{}, manual, aac, empty)
                .find("Saved as: AAC 192 kbps (lossy: a smaller copy; the check above is of what was read from the disc)\n"),
            std::string::npos);
  RipJob huge;
  CtdbEntry most;
  // This is the largest 32-bit unsigned value. Adding two of them in 32 bits would wrap to
  // 4294967294.
  most.confidence = 4294967295u;
  huge.ctdbEntries = {most, most};
  EXPECT_NE(write_rip_log(Toc{}, manual, huge, empty).find("2 entries, 4294967295 rips in all"), std::string::npos)
      << "the count stays at the top instead of wrapping";
}

TEST(RipLog, VerdictsNamesAndTimes) {
  std::vector<RipTrackResult> twelve(12, result(1, "x", Verified{1}));
  // Two of the twelve become ReadTwice, which leaves the 10 verified that the verdict counts.
  twelve[0].outcome = ReadTwice{};
  twelve[1].outcome = ReadTwice{};
  RipReport rip;
  rip.tracks = twelve;
  EXPECT_TRUE(write_rip_log(Toc{}, AlbumMeta{}, RipJob{}, rip).ends_with("All 12 tracks read without errors (10 verified).\n"));
  // One track with problems outweighs the rest: the verdict switches to the warning and drops the
  // verified count.
  rip.tracks[2].outcome = Problems{};
  EXPECT_TRUE(write_rip_log(Toc{}, AlbumMeta{}, RipJob{}, rip).ends_with("1 of 12 tracks may have errors.\n"));
  rip.tracks = {result(1, "x", Verified{1})};
  EXPECT_TRUE(write_rip_log(Toc{}, AlbumMeta{}, RipJob{}, rip).ends_with("All 1 tracks verified.\n"));

  AlbumMeta disc;
  // Naming std::tuple once fixes the element type, and the plain braces after it convert to that.
  // A total of 0 or 1 keeps the disc number out of the name.
  for (auto [number, total, name] : {std::tuple{2u, 2u, "Rip log disc 2.txt"}, {1u, 1u, "Rip log.txt"}, {1u, 0u, "Rip log.txt"}}) {
    disc.discNumber = number;
    disc.discTotal = total;
    EXPECT_EQ(rip_log_file_name(disc), name);
  }
  // There are 75 sectors to a second: 18160 = 242 * 75 + 10, which is 4 minutes, 2 seconds and 10
  // sectors.
  EXPECT_EQ(msf_text(18160), "4:02.10");
  EXPECT_EQ(msf_text(22575), "5:01.00");
  // C++ division truncates toward zero, so -76 splits into -1 second and -1 sector, and both signs
  // show.
  EXPECT_EQ(msf_text(-76), "0:-1.-1");
  EXPECT_EQ(log_underline(3), "===");

  RipTrackResult odd = result(4, "x", ReadTwice{});
  // The byte FF can't occur in UTF-8. The log must show U+FFFD (EF BF BD) in its place, and the
  // file name without its folder.
  odd.file = std::string("/m/04 a\xFF.flac");
  rip.tracks = {odd};
  EXPECT_NE(write_rip_log(Toc{}, AlbumMeta{}, RipJob{}, rip).find("  File: 04 a\xEF\xBF\xBD.flac\n"), std::string::npos);
}

class RipLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string ending in
    // them.
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvella-riplog-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    path = folder / "Rip log.txt";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string read() { return platform::read_whole_file(path).value_or("<none>"); }
  std::filesystem::path folder, path;
};

TEST_F(RipLogFile, PartialRerunExtendsAnEarlierLogAndEverythingElseReplacesIt) {
  RipJob partial;
  // A non-empty track list makes the job a partial re-rip.
  partial.tracks = {3, 7};
  RipReport two;
  two.tracks = {result(3, "a", Verified{1}), result(7, "b", Verified{1})};

  ASSERT_TRUE(append_rip_log(path, "new\n", partial, 12, two).has_value());
  EXPECT_EQ(read(), "new\n") << "no earlier log: the new one alone";

  // The old log ends in extra blank lines, one holding a space. They must shrink to a single blank
  // line before the new heading.
  ASSERT_TRUE(platform::replace_file(path, "old log\nAll 12 tracks verified.\n\n \n").has_value());
  ASSERT_TRUE(append_rip_log(path, "new\n", partial, 12, two).has_value());
  // The underline matches the heading's length: "Ripped again: " is 14 characters and "tracks 3,
  // 7" is 11, together 25.
  EXPECT_EQ(read(), "old log\nAll 12 tracks verified.\n\nRipped again: tracks 3, 7\n" + std::string(25, '=') + "\n\nnew\n");

  RipReport one;
  one.tracks = {result(5, "c", Verified{1})};
  partial.tracks = {5};
  ASSERT_TRUE(append_rip_log(path, "five\n", partial, 12, one).has_value());
  EXPECT_NE(read().find("\n\nRipped again: track 5\n=====================\n\nfive\n"), std::string::npos);

  RipJob full;
  // The report and track total are the same as in the first append. Just the job differs, so its
  // empty track list is what causes the replacement.
  ASSERT_TRUE(append_rip_log(path, "full\n", full, 12, two).has_value());
  EXPECT_EQ(read(), "full\n");

  ASSERT_TRUE(platform::replace_file(path, "old \xFF log\n").has_value());
  // This job would extend a readable log, so the bad byte alone decides the outcome here.
  ASSERT_TRUE(append_rip_log(path, "new\n", partial, 12, one).has_value());
  EXPECT_EQ(read(), "new\n") << "an old log that isn't UTF-8 is replaced";

  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "Rip log.txt") << "no temporary file stays behind";
}

TEST_F(RipLogFile, AFailedWriteLeavesTheEarlierLogAsItWas) {
  ASSERT_TRUE(platform::replace_file(path, "earlier\n").has_value());
  ::chmod(folder.c_str(), 0500);
  // Without write permission on the folder, no file can be created or renamed in it, though the
  // log itself stays writable. The mode is restored before any check can leave the test, so
  // TearDown can delete the folder.
  RipJob full;
  const auto written = append_rip_log(path, "new\n", full, 1, RipReport{});
  ::chmod(folder.c_str(), 0700);
  // Permission bits don't stop root, so the write would succeed and the checks below would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "Permission denied (os error 13)");
  EXPECT_EQ(read(), "earlier\n");
}

}  // namespace
}  // namespace sonvella::ripper
