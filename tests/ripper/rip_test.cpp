// The rip driver on disc images: a whole rip at the drive's own offset into a named album folder,
// checked with the flac tool; the plan; stops at every point of the sink; two unknown discs that
// would share a folder; and failures at every write, each ending with one outcome and nothing half-made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <stdexcept>

#include <fmt/format.h>

#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/drive/disc_image.h"
#include "apps/ripper/core/drive/image.h"
#include "apps/ripper/core/rip.h"
#include "platform/atomic_file.h"
#include "tests/ripper/temp_folder.h"

namespace sonvella::ripper {
namespace {

// The smallest valid PNG: one transparent pixel.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x18, 0x05, 0xF8, 0x0F, 0x00, 0x02, 0x87, 0x01, 0x80,
    0xEB, 0x47, 0xBA, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Gives the paths of regular files relative to root, as a set, so comparisons don't depend on the
// order the directory is walked. Folders aren't in it: a leftover empty folder doesn't show here,
// which is why the temporary root is also checked with is_empty.
std::set<std::string> listing(const std::filesystem::path& root) {
  std::set<std::string> names;
  // The recursive iterator throws on a root that doesn't exist, so a missing folder is answered as
  // an empty listing first.
  if (!std::filesystem::exists(root)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) names.insert(std::filesystem::relative(entry.path(), root).string());
  return names;
}

// Turns a progress report into a short text such as "reading:2". The fraction is left out on
// purpose of the text's use: reports of one step of one track give equal strings, which rip()
// folds into one entry and compares with stop_at.
std::string kind_of(const RipProgress& progress) {
  struct Name {
    std::string operator()(const SpinningUp&) const { return "spinningUp"; }
    std::string operator()(const TrackProgress& t) const {
      // Indexed by the enum's numeric value, so the names have to stand in the order of
      // TrackStep's values. A step added or moved there needs the same change here, or the lookup
      // gives a wrong name or runs past the array.
      const char* steps[] = {"reading", "checking", "rereading", "saving"};
      return fmt::format("{}:{}", steps[static_cast<int>(t.step)], t.number);
    }
    std::string operator()(const Verifying&) const { return "verifying"; }
    // The number is how many tracks are to be checked again, not how many are ripped: "plan:0"
    // when the database confirmed the first read of them all, "plan:3" when three tracks still
    // need a second one.
    std::string operator()(const Plan& p) const { return fmt::format("plan:{}", p.recheck.size()); }
    std::string operator()(const TrackDone& d) const { return fmt::format("trackDone:{}", d.track.number); }
  };
  // std::visit needs an overload for each alternative of RipProgress, so a new kind of report
  // doesn't compile until Name has a text for it.
  return std::visit(Name{}, progress);
}

// Each test gets an output folder and a temporary root of its own. A test builds a disc image,
// puts an ImageDrive over it and calls rip(), which runs the rip to its end and leaves the folded
// reports in progress; the test then looks at the report, the files and what stayed in temp_root.
class RipDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    output = make_temp("rip-out");
    temp_root = make_temp("rip-tmp");
    // The rip makes its working folder below this root, so whatever it leaves behind can be seen
    // here and nowhere else in the system's temporary folder.
    environment.temporary_root = temp_root;
  }
  void TearDown() override {
    std::filesystem::remove_all(output);
    std::filesystem::remove_all(temp_root);
  }

  // Three audio tracks, the second with pre-emphasis, and a data track in a second session. The
  // seed changes the sound of tracks 1 and 2 but not the layout; first_sectors changes the layout,
  // which is what a test needs for a disc with another id.
  static DiscImage image(std::uint64_t seed, std::int64_t first_sectors = 60) {
    return DiscImageBuilder()
        .track({.sectors = first_sectors, .sound = {.seed = seed}})
        .track({.sectors = 45, .preEmphasis = true, .sound = {.seed = seed + 1}})
        .track({.sectors = 50, .sound = {.kind = SoundKind::tone, .hz = 997, .amplitude = 0.7}})
        .track({.sectors = 30, .audio = false, .session = 2})
        .build();
  }

  // Fixed artist and title make the paths predictable: folder "Ada Band - Blue Hours", files "01
  // Song 1.flac" and so on. The disc id and the list of tracks still come from the image's table
  // of contents.
  static AlbumMeta album_of(const DiscImage& disc) {
    AlbumMeta album = manual_album_meta(disc.toc);
    album.artist = "Ada Band";
    album.title = "Blue Hours";
    for (auto& track : album.tracks) track.title = fmt::format("Song {}", track.number);
    return album;
  }

  // Entries of the database as an accurate rip of the true audio gives them.
  static std::vector<CtdbEntry> true_entries(const DiscImage& disc) {
    // A default job chooses no tracks by number, which the plan takes as all audio tracks, so the
    // entry gets one checksum per audio track in disc order.
    const auto plan = plan_tracks(disc.toc, album_of(disc), RipJob{});
    const auto audio = audio_tracks(disc.toc);
    // The length counts sample frames, not sectors: sectors from the start of the first audio
    // track to the end of the audio, times the frames in a sector. The data track lies outside it.
    CtdbDisc ctdb{.audioTracks = audio.size(), .audioLength = (audio_end_lba(disc.toc) - audio.front().get().lba) * kSectorFrames};
    CtdbEntry entry{.id = "this pressing", .confidence = 5};
    for (const auto& track : plan) {
      const auto window = ctdb_window(ctdb, track);
      // The window is counted from the track's start in frames, and a frame is 4 bytes, two 16-bit
      // channels. A track starting at frame 1000 with a window beginning at 10 is therefore summed
      // from byte (1000 + 10) * 4 = 4040 of the disc's audio.
      entry.trackcrcs.push_back(crc32_of(std::span(disc.audio).subspan(
          static_cast<std::size_t>((track.start + window.begin) * 4), static_cast<std::size_t>((window.end - window.begin) * 4))));
    }
    return {entry};
  }

  // The true audio of a track as far as a drive reading at `offset` reaches it.
  static std::vector<std::uint8_t> reachable(const DiscImage& disc, const PlannedTrack& track, std::int32_t offset) {
    // Starts from a copy of the track's true bytes, and the loop below then silences the frames
    // the shifted reading can't get. The image's audio is indexed from frame 0 of the disc, 4
    // bytes a frame.
    std::vector<std::uint8_t> bytes(disc.audio.begin() + track.start * 4, disc.audio.begin() + track.end * 4);
    const std::int64_t end = disc.toc.leadouts.back() * kSectorFrames;
    // To get true frame f the drive has to be asked for frame f + offset. At offset 6 the last six
    // frames before the final lead-out fall outside and become zeros; at offset -6 it would be
    // frames 0 to 5.
    for (std::int64_t f = track.start; f < track.end; ++f)
      if (f + offset < 0 || f + offset >= end) std::fill_n(bytes.begin() + (f - track.start) * 4, 4, std::uint8_t{0});
    return bytes;
  }

  // Runs one rip with the fixture's environment and answers what rip_disc answers. The sink
  // records the kind of each report and asks for a stop when that kind equals stop_at.
  std::expected<RipReport, RipError> rip(ImageDrive& drive, const AlbumMeta& album, const RipJob& job,
                                         std::optional<std::span<const std::uint8_t>> cover = std::nullopt) {
    // Some tests rip several times; without this the reports of an earlier rip would stand in
    // front of the new ones.
    progress.clear();
    return rip_disc(drive, drive.image().toc, album, cover, job, [this](const RipProgress& value) {
      const std::string kind = kind_of(value);
      // Folds neighbours only, so a kind that came back after another one would show twice and a
      // wrong order of steps stays visible.
      if (progress.empty() || progress.back() != kind) progress.push_back(kind);
      // Looked at for each report, also a folded one, and after the kind is recorded: the report
      // that was answered with a stop is in progress too.
      if (stop_at && kind == *stop_at) return ProgressAnswer::stop;
      return ProgressAnswer::continue_;
    }, environment);
  }

  // The job most tests start from. It has no database entries, so unless a test adds them the
  // first read can't be confirmed and the tracks are read a second time. Tests change the returned
  // copy, not a shared job.
  RipJob job() {
    RipJob rip;
    rip.folder = output;
    rip.driveName = "ACME CDRW-9";
    rip.spinUpSectors = 10;
    return rip;
  }

  std::filesystem::path output, temp_root;
  // Handed to each rip of the test, so a hook set for one rip stays in force for the next until
  // the test sets it back to nullptr.
  RipEnvironment environment;
  std::vector<std::string> progress;
  // A kind as kind_of writes it, such as "saving:2". Empty means the rip is left to run to its
  // end.
  std::optional<std::string> stop_at;
};

// The job names no read offset, while the image's drive reads 6 frames off. The rip has to find
// the 6 by matching what it read against the entries, and then count the tracks as verified after
// a single read.
TEST_F(RipDisc, AWholeDiscLandsVerifiedAtTheDrivesOwnOffset) {
  const DiscImage disc = image(11);
  ImageDrive drive(disc, {.readOffset = 6, .cacheSectors = 0});
  RipJob with_entries = job();
  // The checksums are of the true audio, not of what a drive at offset 6 gives back, so they match
  // only once the rip has corrected the shift.
  with_entries.ctdbEntries = true_entries(disc);
  const auto report = rip(drive, album_of(disc), with_entries, kPng);
  ASSERT_TRUE(report) << report.error().text();

  EXPECT_EQ(report->offset, 6);
  EXPECT_EQ(report->learnedOffset, 6);
  ASSERT_EQ(report->tracks.size(), 3u);
  // The unary plus turns the 8-bit track number into an int; printed as it is, it would come out
  // as a character.
  for (const auto& track : report->tracks) EXPECT_TRUE(std::holds_alternative<Verified>(track.outcome)) << +track.number;
  EXPECT_TRUE(report->tracks[1].preEmphasis);
  EXPECT_EQ(listing(output), (std::set<std::string>{"Ada Band - Blue Hours/01 Song 1.flac", "Ada Band - Blue Hours/02 Song 2.flac",
                                                    "Ada Band - Blue Hours/03 Song 3.flac", "Ada Band - Blue Hours/cover.png",
                                                    "Ada Band - Blue Hours/Rip log.txt"}));
  // No checking or rereading stands between the plan and the saving: with "plan:0" each track goes
  // straight from the first read to its file.
  EXPECT_EQ(progress, (std::vector<std::string>{"spinningUp", "reading:1", "reading:2", "reading:3", "verifying", "plan:0",
                                                "saving:1", "trackDone:1", "saving:2", "trackDone:2", "saving:3", "trackDone:3"}));
  EXPECT_TRUE(listing(temp_root).empty()) << "the rip's temporary folder is gone";
  // The listing above counts files only; this also catches an empty working folder that was left
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(temp_root));

#ifdef SONVELLA_FLAC
  const auto plan = plan_tracks(disc.toc, album_of(disc), with_entries);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& file = report->tracks[i].file;
    // The flac tool's own test decodes the whole file and compares it with the checksum stored in
    // its header, which shows the file is sound in itself but not yet that it holds the right
    // audio.
    ASSERT_EQ(std::system(fmt::format("'{}' -s -t '{}'", SONVELLA_FLAC, file.string()).c_str()), 0) << file;
    const auto raw = output / fmt::format("track{}.raw", i);
    // Decoded to headerless little-endian signed samples, the same layout as the image's audio, so
    // the two can be compared byte for byte.
    ASSERT_EQ(std::system(fmt::format("'{}' -s -d --force-raw-format --endian=little --sign=signed -o '{}' '{}'",
                                      SONVELLA_FLAC, raw.string(), file.string()).c_str()), 0);
    const auto decoded = platform::read_whole_file(raw).value();
    const auto truth = reachable(disc, plan[i], 6);
    EXPECT_TRUE(decoded == std::string(truth.begin(), truth.end())) << "track " << i + 1 << " decodes to the disc's audio";
    std::filesystem::remove(raw);
  }
#endif
  const auto log = platform::read_whole_file(report->log).value();
  // Three numbers that have to add up: the job's starting offset of 0, the shift of 6 found during
  // the rip, and their sum as the offset used.
  EXPECT_NE(log.find("Read offset: +6 samples (the drive's +0, shifted +6"), std::string::npos);
  // The data track isn't ripped but still has its line in the log.
  EXPECT_NE(log.find("  (data)\n"), std::string::npos);
}

TEST_F(RipDisc, ThePlanTakesEachChosenTrackOnceInDiscOrder) {
  // Five audio tracks and a data track in a second session; the album then loses its entry for
  // track 4. That gives one track of each sort the plan has to leave out: data, without metadata,
  // and not on the disc at all.
  DiscImage disc = DiscImageBuilder()
                       .track({.sectors = 20}).track({.sectors = 20}).track({.sectors = 20}).track({.sectors = 20})
                       .track({.sectors = 20}).track({.sectors = 20, .audio = false, .session = 2})
                       .build();
  AlbumMeta album = manual_album_meta(disc.toc);
  std::erase_if(album.tracks, [](const TrackMeta& t) { return t.number == 4; });
  struct Case {
    std::vector<std::uint8_t> chosen;
    std::vector<std::uint8_t> planned;
  } cases[] = {
      {{}, {1, 2, 3, 5}},          // every audio track that has a TrackMeta
      {{6}, {}},                   // a data track
      {{9}, {}},                   // absent from the disc
      {{4}, {}},                   // no TrackMeta
      {{3, 3}, {3}},               // listed twice
      {{5, 1}, {1, 5}},            // disc order, not the list's
  };
  for (const auto& c : cases) {
    RipJob job;
    job.tracks = c.chosen;
    std::vector<std::uint8_t> planned;
    for (const auto& t : plan_tracks(disc.toc, album, job)) planned.push_back(t.number);
    EXPECT_EQ(planned, c.planned);
  }
  // Tracks 3 and 5 stand first and second in the plan but keep index 3 and 5. Track 4, which has
  // no metadata and isn't planned, is still counted.
  RipJob some;
  some.tracks = {3, 5};
  const auto plan = plan_tracks(disc.toc, album, some);
  EXPECT_EQ(plan[0].index, 3u);
  EXPECT_EQ(plan[1].index, 5u) << "index counts the disc's audio tracks, not the plan";

  Toc doubled = disc.toc;
  // A second entry for track 2, put right behind the first and starting 5 sectors later, so the
  // table stays in ascending order while a number repeats.
  doubled.tracks.insert(doubled.tracks.begin() + 2, TocEntry{.lba = disc.toc.tracks[1].lba + 5, .number = 2, .session = 1});
  std::vector<std::uint8_t> numbers;
  for (const auto& t : plan_tracks(doubled, album, RipJob{})) numbers.push_back(t.number);
  EXPECT_EQ(numbers, (std::vector<std::uint8_t>{1, 2, 3, 5})) << "a number the table lists twice is ripped once";
}

TEST_F(RipDisc, AStopAtAnyPointLeavesNoLogNoTemporaryFilesAndOneOutcome) {
  const DiscImage disc = image(31);
  // One point for each kind of report. "plan:3" and "checking:1" come up because job() carries no
  // database entries, so the three audio tracks are all checked again.
  for (const char* point : {"spinningUp", "reading:2", "verifying", "plan:3", "checking:1", "saving:2", "trackDone:2"}) {
    ImageDrive drive(disc, {.cacheSectors = 0});
    stop_at = point;
    const auto report = rip(drive, album_of(disc), job());
    ASSERT_FALSE(report) << point;
    EXPECT_EQ(report.error().kind, RipError::Kind::Stopped) << point;
    EXPECT_TRUE(std::filesystem::is_empty(temp_root)) << point;
    // For the points before the saving there may be nothing to list. From "saving:2" on, finished
    // tracks may be there, but neither a log nor a temporary name.
    for (const auto& name : listing(output)) {
      EXPECT_FALSE(name.ends_with("Rip log.txt")) << point;
      EXPECT_EQ(name.find(".part"), std::string::npos) << point;
    }
    // The trackDone report comes after the file has its final name, so a stop answered to that
    // report doesn't take the file back.
    if (std::string(point) == "trackDone:2")
      EXPECT_TRUE(listing(output).contains("Ada Band - Blue Hours/02 Song 2.flac")) << "a finished file stays";
    // Each point starts from an empty output folder; otherwise files finished before one stop
    // would be counted at the next.
    std::filesystem::remove_all(output);
    std::filesystem::create_directories(output);
  }
}

TEST_F(RipDisc, TwoUnknownDiscsNeverShareAFolderButARerunExtendsItsOwn) {
  // The first track of the second disc is one sector longer, 61 against 60. The id is made from
  // the table of contents alone, so another seed by itself would give the same id.
  const DiscImage first = image(41), second = image(51, 61);
  const AlbumMeta unknown_first = manual_album_meta(first.toc), unknown_second = manual_album_meta(second.toc);
  ASSERT_NE(unknown_first.discId, unknown_second.discId);
  ImageDrive one(first, {.cacheSectors = 0}), two(second, {.cacheSectors = 0});
  ASSERT_TRUE(rip(one, unknown_first, job()));
  const auto before = listing(output);
  // The bytes of the first rip are kept so that the second disc can be shown to have changed none
  // of them, not merely to have left the names in place.
  std::map<std::string, std::string> bytes;
  for (const auto& name : before) bytes[name] = platform::read_whole_file(output / name).value();

  const auto other = rip(two, unknown_second, job());
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(other->folder.filename(), "Unknown Artist - Unknown Album (2)");
  for (const auto& [name, content] : bytes) EXPECT_EQ(platform::read_whole_file(output / name).value(), content) << name;

  RipJob again = job();
  // The same disc again, with fewer tracks. It has to find its own folder by what is in it, since
  // a folder with the same artist and title and a "(2)" now stands beside it.
  again.tracks = {2, 3};
  const auto rerun = rip(one, unknown_first, again);
  ASSERT_TRUE(rerun) << rerun.error().text();
  EXPECT_EQ(rerun->folder.filename(), "Unknown Artist - Unknown Album");
  EXPECT_NE(platform::read_whole_file(rerun->log).value().find("Ripped again: tracks 2, 3\n"), std::string::npos);
}

TEST_F(RipDisc, FailuresEndTheRipWithOneErrorAndKeepWhatWasThere) {
  const DiscImage disc = image(61);
  const AlbumMeta album = album_of(disc);
  const auto folder = output / "Ada Band - Blue Hours";
  // The names the rip hands to file_fault before its writes: the raw files in the temporary
  // folder, the cover, a track's file and the log.
  for (const char* kind : {"raw", "cover", "track", "log"}) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::replace_file(folder / "Rip log.txt", "an earlier log\n"));
    // Fails just the write under test with a full disk and lets the others through. The earlier
    // log has to survive even when the log's own write is the one that fails.
    environment.file_fault = [kind](std::string_view at, const std::filesystem::path&) -> std::optional<IoError> {
      if (at == kind) return IoError::from_os(ENOSPC);
      return std::nullopt;
    };
    ImageDrive drive(disc, {.cacheSectors = 0});
    const auto report = rip(drive, album, job(), kPng);
    ASSERT_FALSE(report) << kind;
    EXPECT_EQ(report.error().text(), "No space left on device (os error 28)") << kind;
    EXPECT_EQ(platform::read_whole_file(folder / "Rip log.txt").value(), "an earlier log\n") << kind;
    EXPECT_TRUE(std::filesystem::is_empty(temp_root)) << kind;
    for (const auto& name : listing(output)) EXPECT_EQ(name.find(".part"), std::string::npos) << kind << " " << name;
    // Takes the output folder away too; create_directories at the top of the loop makes it again
    // together with the album folder.
    std::filesystem::remove_all(output);
  }
  environment.file_fault = nullptr;

  // A raw file that comes back shorter than it was written.
  environment.after_raw_write = [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 100); };
  ImageDrive shortened(disc, {.cacheSectors = 0});
  const auto cut = rip(shortened, album, job());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "short read");
  environment.after_raw_write = nullptr;

  // A sink that throws: still exactly one error, and the temporary folder goes.
  ImageDrive throwing(disc, {.cacheSectors = 0});
  // Calls rip_disc directly because the fixture's rip() brings its own sink, and this case needs
  // one that throws on the first report.
  const auto thrown = rip_disc(throwing, disc.toc, album, std::nullopt, job(),
                               [](const RipProgress&) -> ProgressAnswer { throw std::runtime_error("sink broke"); },
                               environment);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, RipError::Kind::Io);
  EXPECT_EQ(thrown.error().text(), "The rip failed (sink broke)");
  EXPECT_TRUE(std::filesystem::is_empty(temp_root));
}

// The encoder fails on the first track: the rip ends with the encoder's own words, as an encoding
// error, and leaves neither a track nor a temporary file. LAME is loaded once per process, so this
// runs in a fresh process of its own.
TEST_F(RipDisc, AnEncodingErrorEndsTheRipWithTheEncodersWords) {
  // In this style the child runs the test program anew instead of going on from a fork, so it
  // doesn't inherit a LAME that an earlier test already loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("SONVELLA_LAME", SONVELLA_LAME_FAILING, 1);
        ::setenv("SONVELLA_LAME_STUB_FAILS", "encoding", 1);
        const DiscImage disc = image(91);
        ImageDrive drive(disc, {.cacheSectors = 0});
        RipJob mp3 = job();
        mp3.format = Format::mp3;
        const auto report = rip(drive, album_of(disc), mp3);
        bool whole = !report && report.error().kind == RipError::Kind::Encoding &&
                     report.error().text() == "MP3 encoding failed (-3)" && listing(temp_root).empty();
        for (const auto& name : listing(output)) whole = whole && !name.ends_with(".mp3") && !name.ends_with(".part");
        if (!whole) std::fprintf(stderr, "%s\n", report ? "the rip went through" : report.error().text().c_str());
        std::exit(whole ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RipDisc, ATemporaryNameSomeoneElseTookIsNotUsed) {
  const DiscImage disc = image(71);
  // The working folder's name is made of the process id and this clock, so a clock that stands
  // still lets the test know the first name the rip will try.
  environment.nanoseconds_since_1970 = [] { return std::uint64_t{42}; };
  const auto planted = temp_root / fmt::format("sonvella-rip-{}-42", ::getpid());
  std::filesystem::create_directories(planted / "track-01.raw");  // a folder where a raw file would go
  ImageDrive drive(disc, {.cacheSectors = 0});
  const auto report = rip(drive, album_of(disc), job());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(planted / "track-01.raw")) << "the planted folder was left alone";
  // One entry is left: the planted folder. The folder the rip made under another name has been
  // removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_root), std::filesystem::directory_iterator()), 1);
}

TEST_F(RipDisc, LossyFormatsGetAFolderOfTheirOwn) {
  const DiscImage disc = image(81);
  for (auto [format, folder, name] : {std::tuple{Format::mp3, "Ada Band - Blue Hours (MP3)", "01 Song 1.mp3"},
                                      {Format::aac, "Ada Band - Blue Hours (AAC)", "01 Song 1.m4a"}}) {
    ImageDrive drive(disc, {.cacheSectors = 0});
    RipJob lossy = job();
    lossy.format = format;
    lossy.tracks = {1};
    const auto report = rip(drive, album_of(disc), lossy);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->folder.filename(), folder);
    EXPECT_TRUE(listing(output).contains(std::string(folder) + "/" + name));
  }
}

TEST_F(RipDisc, DoubtfulAndUnreadableSectorsShowInTheReportAndTheLog) {
  const DiscImage disc = image(91);
  const std::int64_t second = disc.toc.tracks[1].lba;
  // Both the rip and the image use this clock, so the time spent on the failing sector passes
  // without a real wait.
  VirtualClock clock;
  environment.clock = &clock;
  // The unreadable sector is sector 20 of track 2, and the log gives its place within the track as
  // minutes, seconds and sectors: 0:00.20. Sectors 40 and 41 give another version on the first
  // read than on the next.
  ImageDrive drive(disc, {.faults = {{second + 20, {.kind = SectorFault::error, .times = -1}}},
                          .jitter = {{40, {1, 0}}, {41, {2, 0}}},
                          .cacheSectors = 0,
                          .clock = &clock});
  const auto report = rip(drive, album_of(disc), job());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(std::holds_alternative<ReadTwice>(report->tracks[0].outcome));
  // The two sectors that differed were settled by reading them again, so they count as fixed and
  // the track still ends as read twice, not as one with problems.
  EXPECT_EQ(report->tracks[0].stats.fixedSectors, 2u);
  EXPECT_TRUE(std::holds_alternative<Problems>(report->tracks[1].outcome));
  const auto log = platform::read_whole_file(report->log).value();
  EXPECT_NE(log.find("  2 sectors read differently and were re-read until they agreed\n"), std::string::npos) << log;
  // The first read gave silence there, which counts as one version of the sector: never confirmed.
  EXPECT_NE(log.find("  Uncertain at 0:00.20\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("1 of 3 tracks may have errors.\n")) << log;
}

TEST_F(RipDisc, AKilledRipLeavesOnlyWholeFilesUnderFinalNames) {
  const DiscImage disc = image(101);
  // The pipe tells the parent when the child has reached the second track, so the kill doesn't
  // depend on a guessed delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ImageDrive drive(disc, {.cacheSectors = 0});
    (void)rip_disc(drive, disc.toc, album_of(disc), std::nullopt, job(), [&](const RipProgress& progress) {
      // Killed while the second track is being written: its file may be under its temporary name.
      if (kind_of(progress) == "saving:2") {
        (void)::write(ready[1], "x", 1);
        ::usleep(2000);
      }
      // The child pauses 2 ms after writing its byte and then goes on with the saving, so the kill
      // can land at different points of the write from run to run.
      return ProgressAnswer::continue_;
    }, environment);
    ::sleep(30);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL gives the child no chance to clean up. Track 1 was finished before "saving:2" and has
  // to be there; a file under its temporary name may remain, and the loop passes over it.
  const auto names = listing(output);
  EXPECT_TRUE(names.contains("Ada Band - Blue Hours/01 Song 1.flac"));
  for (const auto& name : names) {
    if (!name.ends_with(".flac")) continue;
#ifdef SONVELLA_FLAC
    EXPECT_EQ(std::system(fmt::format("'{}' -s -t '{}'", SONVELLA_FLAC, (output / name).string()).c_str()), 0) << name;
#endif
  }
  // The killed rip couldn't remove its working folder, so the test does.
  std::filesystem::remove_all(temp_root);
  std::filesystem::create_directories(temp_root);
}

// A small tmpfs at `folder`, when this process may mount one (root, as CI runs); unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, const char* size) : folder_(folder) {
    // The folder has to exist already, as mount needs a mount point. Without root the command
    // isn't even tried, and mounted() tells the test to skip.
    mounted_ = ::geteuid() == 0 &&
               std::system(fmt::format("mount -t tmpfs -o size={} tmpfs '{}' 2>/dev/null", size, folder.string()).c_str()) == 0;
  }
  // Unmounts only what the constructor mounted. The tests keep the object in an inner block, so
  // the folder is an ordinary one again before TearDown removes it.
  ~SmallDisk() {
    if (mounted_) std::system(fmt::format("umount '{}'", folder_.string()).c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

TEST_F(RipDisc, AFullDiskEndsTheRipAndKeepsTheEarlierLog) {
  // A CD sector holds 2352 bytes, so each track is 700 * 2352 = 1,646,400 bytes raw. One track
  // alone is more than the 1 MiB disk used for the temporary root below.
  const DiscImage disc = DiscImageBuilder()
                             .track({.sectors = 700, .sound = {.seed = 3}})
                             .track({.sectors = 700, .sound = {.seed = 4}})
                             .build();
  AlbumMeta album = album_of(disc);
  {
    SmallDisk disk(output, "2m");
    // The return leaves the block through the destructor, which does nothing when the mount
    // failed.
    if (!disk.mounted()) GTEST_SKIP() << "can't mount a small disk here";
    const auto folder = output / "Ada Band - Blue Hours";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::replace_file(folder / "Rip log.txt", "an earlier log\n"));
    ImageDrive drive(disc, {.cacheSectors = 0});
    const auto report = rip(drive, album, job());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "No space left on device (os error 28)");
    EXPECT_EQ(platform::read_whole_file(folder / "Rip log.txt").value(), "an earlier log\n");
    for (const auto& name : listing(output)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_empty(temp_root));
  }
  {
    SmallDisk disk(temp_root, "1m");
    // An assertion here and not a skip: the first block got past its own mount, so this process is
    // known to be able to make one.
    ASSERT_TRUE(disk.mounted());
    ImageDrive drive(disc, {.cacheSectors = 0});
    const auto report = rip(drive, album, job());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "No space left on device (os error 28)");
    EXPECT_TRUE(std::filesystem::is_empty(temp_root)) << "no sonvella-rip-* folder stays";
  }
}

}  // namespace
}  // namespace sonvella::ripper
