// The rip worker in one process: `start_rip` and its refusals, the worker's one "rip-finished" on
// every way out, the drive's learned offset in settings.json, the tray it locks and ejects, stop and
// skip through the progress sink, and the JSON of the rip's events.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/program_ripper.h"
#include "apps/desktop/shell/settings.h"
#include "apps/ripper/commands/rip_events.h"
#include "apps/ripper/commands/rip_worker.h"
#include "apps/ripper/core/crc32.h"
#include "apps/ripper/core/ctdb_check.h"
#include "apps/ripper/core/disc_id.h"
#include "apps/ripper/core/drive/image.h"
#include "platform/atomic_file.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "tests/ripper/temp_folder.h"

namespace sonvella::ripper {
namespace {

// Three audio tracks and no data track. The seed changes the sound only; another first_sectors
// changes the layout and with it the disc id.
DiscImage small_disc(std::uint64_t seed, std::int64_t first_sectors = 40) {
  return DiscImageBuilder()
      .track({.sectors = first_sectors, .sound = {.seed = seed}})
      .track({.sectors = 50, .sound = {.seed = seed + 1}})
      .track({.sectors = 45, .sound = {.seed = seed + 2}})
      .build();
}

// The start of the disc id in the title gives discs with different ids folders of their own.
AlbumMeta album_of(const DiscImage& disc) {
  AlbumMeta album = manual_album_meta(disc.toc);
  album.artist = "Ada Band";
  album.title = fmt::format("Disc {}", album.discId.substr(0, 6));
  return album;
}

// The database's entry of an accurate rip of the true audio.
std::vector<CtdbEntry> true_entries(const DiscImage& disc) {
  const auto plan = plan_tracks(disc.toc, album_of(disc), RipJob{});
  const auto audio = audio_tracks(disc.toc);
  // Counted in sample frames from the start of the first audio track to the end of the audio.
  CtdbDisc ctdb{.audioTracks = audio.size(), .audioLength = (audio_end_lba(disc.toc) - audio.front().get().lba) * kSectorFrames};
  CtdbEntry entry{.id = "pressing", .confidence = 5};
  for (const auto& track : plan) {
    // The window is relative to the track's start and counted in frames of 4 bytes, hence the
    // times 4 for the place and length in the image's audio.
    const auto window = ctdb_window(ctdb, track);
    entry.trackcrcs.push_back(crc32_of(std::span(disc.audio).subspan(
        static_cast<std::size_t>((track.start + window.begin) * 4), static_cast<std::size_t>((window.end - window.begin) * 4))));
  }
  return {entry};
}

// An event as the app sent it, with the payload kept as its written text, so tests can compare the
// exact JSON or parse it.
struct SeenEvent {
  std::string name;
  std::string payload;
};

// Runs the worker against an app with its own folders, an image in place of the drive and a tray
// the test can look at. load() puts a disc in the state, rip() starts the worker and waits for its
// "rip-finished", and the subscriber collects the events that tests read afterwards.
class RipWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp("rip-worker");
    app = std::make_unique<App>(AppFolders{root / "data", root / "config", root / "cache"},
                                platform::make_scripted_dialogs("[]"), platform::system_opener(), 2);
    // Called on the thread that sends the event, which during a rip is not the test's, so events
    // is touched under the mutex and the waiting test is woken through the condition variable.
    app->events().subscribe([this](const Event& event) {
      std::lock_guard lock(mutex);
      events.push_back({event.name, event.payload_text()});
      if (event.name == "rip-finished") finished.notify_all();
    });
    host = std::make_shared<ProgramRipperHost>(*app);
    // The Music folder is only named here, not made, so a test can tell from its absence that a
    // rip wrote nothing. Ejecting is off unless a test turns it on.
    ASSERT_TRUE(update_settings(*app, [this](Settings& settings) {
      settings.folder = (root / "Music").string();
      settings.eject_when_done = false;
    }));
    // One tray for the opened drive and for options.eject: a lock taken by the rip's drive is then
    // seen by an eject that comes from elsewhere.
    tray = std::make_shared<ImageTray>();
    // Builds a new drive from disc and drive_options each time the worker opens one, so what a
    // test changes in them between rips takes effect at the next rip.
    options.open = [this](const Drive& drive) -> std::expected<std::unique_ptr<CdDrive>, std::string> {
      ImageDriveOptions image_options = drive_options;
      image_options.tray = tray;
      return std::unique_ptr<CdDrive>(std::make_unique<ImageDrive>(disc, image_options, drive));
    };
    options.eject = [this](const Drive&) -> std::expected<void, std::string> {
      if (auto ejected = tray->eject(); !ejected) return std::unexpected(ejected.error().text());
      return {};
    };
    // Answers "no cover" through a future that is ready at once, so a rip never spends cover_wait
    // unless a test puts in a lookup of its own.
    options.cover_lookup = [](AlbumMeta) {
      std::promise<std::optional<ImageBytes>> none;
      none.set_value(std::nullopt);
      return none.get_future();
    };
    options.environment.temporary_root = root / "tmp";
    options.environment.clock = &clock;
    std::filesystem::create_directories(root / "tmp");
    load(small_disc(11));
  }
  void TearDown() override {
    std::filesystem::remove_all(root);
  }

  // What a successful load_disc leaves in AppState.
  void load(DiscImage image, bool with_entries = true) {
    disc = std::move(image);
    // state->disc is shared with the worker and the commands, and is read and replaced under this
    // mutex.
    std::lock_guard lock(state->mutex);
    // The blanks around the vendor and product are meant: the settings have to file the drive as
    // "ACME CDRW-9". Without entries nothing can confirm the first read, so the tracks are read
    // twice.
    state->disc = CurrentDisc{.drive = {.id = "image:test", .vendor = " ACME ", .product = "CDRW-9 ", .hasDisc = true},
                              .toc = disc.toc,
                              .ctdb = with_entries ? true_entries(disc) : std::vector<CtdbEntry>{},
                              .covers = {}};
  }

  // Starts a rip of the loaded disc and waits for its "rip-finished"; answers that payload.
  std::string rip(std::vector<std::uint8_t> tracks = {}, std::optional<AlbumMeta> album = std::nullopt) {
    // Counted before the start, because the worker may finish before this thread gets to the wait;
    // the wait then sees the higher count and returns at once.
    const std::size_t before = finished_count();
    auto started = start_rip(host, state, album ? *album : album_of(disc), std::move(tracks), options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return "";
    std::unique_lock lock(mutex);
    // The wait holds the mutex while it runs the condition, so it has to use the _locked count;
    // finished_count() would lock the same mutex again.
    EXPECT_TRUE(finished.wait_for(lock, std::chrono::seconds(60), [&] { return finished_count_locked() > before; }));
    // Relies on "rip-finished" being the newest event when the wait ends. The text is copied while
    // the lock is still held.
    return events.back().payload;
  }
  // For callers that already hold the mutex; finished_count() below is for those that don't.
  std::size_t finished_count_locked() const {
    return static_cast<std::size_t>(std::ranges::count(events, std::string("rip-finished"), &SeenEvent::name));
  }
  std::size_t finished_count() {
    std::lock_guard lock(mutex);
    return finished_count_locked();
  }
  // The "type" (and step) of every "rip" event, repeats of one kind folded.
  std::vector<std::string> rip_kinds() {
    // Gives texts such as "spinningUp" or "track:reading:1"; events other than "rip" appear under
    // their own name, as "rip-finished" does. Repeats are folded only when they follow each other,
    // so the order of the steps stays visible. Covers the events since the last clear, not just
    // the latest rip.
    std::lock_guard lock(mutex);
    std::vector<std::string> kinds;
    for (const auto& event : events) {
      const auto payload = nlohmann::json::parse(event.payload);
      std::string kind = event.name == "rip" ? payload["type"].get<std::string>() : event.name;
      if (payload.contains("step")) kind += fmt::format(":{}:{}", payload["step"].get<std::string>(), payload["number"].get<int>());
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    return kinds;
  }

  std::filesystem::path root;
  std::unique_ptr<App> app;
  std::shared_ptr<RipperHost> host;
  // Shared with the worker, which holds it while a rip runs. Tests set stop, skip and busy on it
  // directly, as the page's commands would.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  DiscImage disc;
  VirtualClock clock;  // failed reads cost virtual time, so retry budgets end at once
  // Takes the address of clock, which is declared just above and so already exists. The 6 is the
  // offset the rips in these tests are expected to learn.
  ImageDriveOptions drive_options{.readOffset = 6, .cacheSectors = 0, .clock = &clock};
  std::shared_ptr<ImageTray> tray;
  RipWorkerOptions options;
  // Guards events, which the worker's thread fills while the test reads.
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<SeenEvent> events;
  // The number of "rip-finished" events before the rip under way, not of events of all kinds. The
  // upload test uses it to see that an upload starts before the end is told.
  std::size_t events_before_this_rip = 0;
};

TEST(RipPayloads, EveryRecordIsWrittenAsThePageReadsIt) {
  // Values that are easy to write wrongly: 255, the largest 8-bit number, which must come out as
  // digits and not as a character; a control character in the title; and a byte in the path that
  // isn't valid UTF-8.
  RipTrackResult track{.number = 255, .title = "Tå\x01", .file = "/m/a\xff.flac", .crc = "0A0B0C0D",
                       .outcome = Verified{0}, .stats = {}, .preEmphasis = true, .dr = 12.0, .bytes = 4096};
  // JSON has no NaN, so this copy has to be written with "dr":null. Its sector lists hold a
  // negative number and 9,000,000,000, which doesn't fit in 32 bits.
  RipTrackResult nan_track = track;
  nan_track.dr = std::numeric_limits<double>::quiet_NaN();
  nan_track.outcome = Unchecked{};
  nan_track.stats = {.fixedSectors = 2, .suspiciousSectors = {-1, 9'000'000'000}, .unreadableSectors = {7}, .rereads = 3};
  RipReport report{.folder = "/m", .tracks = {}, .cover = std::nullopt, .log = "/m/Rip log.txt", .offset = -30,
                   .learnedOffset = -30, .dr = 11};
  // The stray byte of the path is expected as EF BF BD, the UTF-8 form of the replacement
  // character U+FFFD, and the control character as an escape, while the letter å stays as it is.
  const std::string track_json =
      "{\"number\":255,\"title\":\"Tå\\u0001\",\"file\":\"/m/a\xEF\xBF\xBD.flac\",\"crc\":\"0A0B0C0D\","
      "\"outcome\":{\"kind\":\"verified\",\"matches\":0},"
      "\"stats\":{\"fixedSectors\":0,\"suspiciousSectors\":[],\"unreadableSectors\":[],\"rereads\":0},"
      "\"preEmphasis\":true,\"dr\":12.0,\"bytes\":4096}";
  // The fractions are floats written in their shortest form: 0.1f as 0.1 and not as the longer
  // double it turns into, 2.7e-6 with an exponent, and whole values keeping their ".0".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {rip_progress_json(TrackProgress{3, TrackStep::rereading, 1.0f, false}),
       R"({"type":"track","number":3,"step":"rereading","fraction":1.0,"slow":false})"},
      {rip_progress_json(TrackProgress{1, TrackStep::reading, 0.0f, true}),
       R"({"type":"track","number":1,"step":"reading","fraction":0.0,"slow":true})"},
      {rip_progress_json(TrackProgress{2, TrackStep::checking, 0.1f, false}),
       R"({"type":"track","number":2,"step":"checking","fraction":0.1,"slow":false})"},
      {rip_progress_json(TrackProgress{2, TrackStep::reading, 2.7e-6f, false}),
       R"({"type":"track","number":2,"step":"reading","fraction":2.7e-6,"slow":false})"},
      {rip_progress_json(SpinningUp{}), R"({"type":"spinningUp"})"},
      {rip_progress_json(Verifying{}), R"({"type":"verifying"})"},
      {rip_progress_json(Plan{{2, 7}}), R"({"type":"plan","recheck":[2,7]})"},
      {rip_progress_json(Plan{}), R"({"type":"plan","recheck":[]})"},
      {rip_progress_json(TrackDone{track}), "{\"type\":\"trackDone\",\"track\":" + track_json + "}"},
      {[&] { std::string out; serialize_rip_track_result(out, nan_track); return out; }(),
       "{\"number\":255,\"title\":\"Tå\\u0001\",\"file\":\"/m/a\xEF\xBF\xBD.flac\",\"crc\":\"0A0B0C0D\","
       "\"outcome\":{\"kind\":\"unchecked\"},"
       "\"stats\":{\"fixedSectors\":2,\"suspiciousSectors\":[-1,9000000000],\"unreadableSectors\":[7],\"rereads\":3},"
       "\"preEmphasis\":true,\"dr\":null,\"bytes\":4096}"},
      {rip_finished_json(RipDone{report}),
       R"({"type":"done","report":{"folder":"/m","tracks":[],"cover":null,"log":"/m/Rip log.txt","offset":-30,"learnedOffset":-30,"dr":11}})"},
      {rip_finished_json(RipFailed{"The drive is gone \"now\""}), R"({"type":"failed","message":"The drive is gone \"now\""})"},
      {rip_finished_json(RipStopped{}), R"({"type":"stopped"})"},
  };
  // Compared as text, so the order of the fields and the form of the numbers count too; the parse
  // then shows that the expected text is itself valid JSON.
  for (const auto& [written, expected] : cases) {
    EXPECT_EQ(written, expected);
    EXPECT_FALSE(nlohmann::json::parse(written, nullptr, false).is_discarded()) << written;
  }
  // The other side of each optional: the offset and dr go from a value to null, the cover from
  // null to a path, and the list of tracks from empty to one.
  report.learnedOffset.reset();
  report.dr.reset();
  report.cover = "/m/cover.jpg";
  report.tracks = {track};
  EXPECT_EQ(rip_report_json(report), R"({"folder":"/m","tracks":[)" + track_json +
                                         R"(],"cover":"/m/cover.jpg","log":"/m/Rip log.txt","offset":-30,"learnedOffset":null,"dr":null})");
}

TEST(RipOffsets, TheStartingOffsetAndWhatARipLearns) {
  // Works on the settings value alone, without an app or a file. offset_seen holds one pair of
  // disc and offset per disc, and offsets the value adopted for the drive.
  ReadOffsets settings;
  EXPECT_EQ(starting_read_offset(settings, "ACME CDRW-9", "disc-a"), 0);
  record_learned_offset(settings, "ACME CDRW-9", "disc-a", 6);
  record_learned_offset(settings, "ACME CDRW-9", "disc-a", 12);  // a disc counts once
  EXPECT_EQ(settings.offset_seen["ACME CDRW-9"], (std::vector<std::pair<std::string, std::int32_t>>{{"disc-a", 6}}));
  EXPECT_FALSE(settings.offsets.contains("ACME CDRW-9")) << "one disc never sets the drive's offset";
  // A second disc agrees on 6, and with two sightings the drive's offset is adopted.
  record_learned_offset(settings, "ACME CDRW-9", "disc-b", 6);
  EXPECT_EQ(settings.offsets["ACME CDRW-9"], 6);
  record_learned_offset(settings, "ACME CDRW-9", "disc-c", 30);
  record_learned_offset(settings, "ACME CDRW-9", "disc-d", 30);
  // The third disc at 30 outnumbers the two at 6, so the adopted offset moves from 6 to 30. The
  // checks below count on that order of calls.
  record_learned_offset(settings, "ACME CDRW-9", "disc-e", 30);
  EXPECT_EQ(settings.offsets["ACME CDRW-9"], 30);
  // A disc with its own sighting is read with it, whatever the drive's adopted offset says.
  EXPECT_EQ(starting_read_offset(settings, "ACME CDRW-9", "disc-a"), 6);
  // A disc without a sighting of its own falls back to the drive's adopted offset.
  EXPECT_EQ(starting_read_offset(settings, "ACME CDRW-9", "disc-z"), 30);
  // A drive that gives no name is filed under the empty text, and a disc seen there gets its own
  // offset back.
  record_learned_offset(settings, "", "disc-a", -4);
  EXPECT_EQ(starting_read_offset(settings, "", "disc-a"), -4);

  // The vendor and product are trimmed and joined with one blank, and an empty part adds none.
  // U+3000 is the ideographic space, so trimming has to know more than the ASCII blanks.
  const std::vector<std::pair<Drive, std::string>> models = {
      {Drive{.vendor = " ACME ", .product = "CDRW-9 "}, "ACME CDRW-9"},
      {Drive{.vendor = "", .product = "CDRW-9"}, "CDRW-9"},
      {Drive{.vendor = "\u3000", .product = ""}, ""},
  };
  for (const auto& [drive, model] : models) EXPECT_EQ(drive_model_text(drive), model);
}

TEST_F(RipWorker, ARipLearnsTheOffsetOncePerDiscAndKeepsWhatWasSavedMeanwhile) {
  // A settings change made while the rip reads, as save_settings would make it.
  options.environment.after_raw_write = [this](const std::filesystem::path&) {
    (void)update_settings(*app, [](Settings& settings) { settings.rip_on_insert = true; });
  };
  // The hook above changes the settings while the rip is running. The worker therefore has to add
  // its offset to the settings as they are at the end; writing back a copy from the start would
  // undo rip_on_insert.
  const auto first = nlohmann::json::parse(rip());
  ASSERT_EQ(first["type"], "done") << first.dump();
  EXPECT_EQ(first["report"]["learnedOffset"], 6);
  EXPECT_EQ(first["report"]["offset"], 6);
  const std::string disc_a = album_of(disc).discId;
  Settings settings = load_settings(*app);
  EXPECT_TRUE(settings.rip_on_insert) << "the change made during the rip survives";
  EXPECT_EQ(settings.offset_seen["ACME CDRW-9"], (std::vector<std::pair<std::string, std::int32_t>>{{disc_a, 6}}));
  // One disc is recorded as a sighting but doesn't yet set the offset for the drive.
  EXPECT_TRUE(settings.offsets.empty());
  EXPECT_EQ(rip_kinds().front(), "spinningUp");
  // Read without a wait: busy has to be cleared by the time "rip-finished" is sent, or a page that
  // starts the next rip on that event would be refused.
  EXPECT_FALSE(state->busy);

  // The second rip of this disc learns the same 6, and the list must stay at one pair.
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "done");
  EXPECT_EQ(load_settings(*app).offset_seen["ACME CDRW-9"].size(), 1u) << "the same disc adds no pair";

  load(small_disc(40, 41));  // another layout: another disc id
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "done");
  settings = load_settings(*app);
  EXPECT_EQ(settings.offset_seen["ACME CDRW-9"].size(), 2u);
  // Two discs with the same offset, so now it is adopted for the drive.
  EXPECT_EQ(settings.offsets["ACME CDRW-9"], 6);
}

TEST_F(RipWorker, ACachedCoverIsUsedAsItIsAndASlowLookupIsNotWaitedFor) {
  // The smallest valid PNG: one transparent pixel.
  const ImageBytes png = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x18, 0x05, 0xF8, 0x0F, 0x00, 0x02, 0x87, 0x01, 0x80,
      0xEB, 0x47, 0xBA, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // Atomic because the lookup may be called on the worker's thread while the test reads the count.
  std::atomic<int> lookups{0};
  // A lookup that never answers; its promise outlives the rip.
  auto never = std::make_shared<std::promise<std::optional<ImageBytes>>>();
  options.cover_lookup = [&](AlbumMeta) {
    ++lookups;
    // A promise gives out its future once and throws on a second call, so this also relies on a
    // single lookup in the whole test.
    return never->get_future();
  };
  // Bounds the wait for a cover; with the promise never kept, the rip goes on without one after 50
  // ms.
  options.cover_wait = std::chrono::milliseconds(50);
  // Finds files called "cover" whatever their extension, in folders whose name starts with the
  // given text. It throws if the Music folder doesn't exist, so it is called after a rip that made
  // it.
  const auto covers_in = [this](const std::string& album_title) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "Music"))
      if (entry.path().parent_path().filename().string().starts_with(album_title) && entry.path().stem() == "cover")
        found.push_back(entry.path());
    return found;
  };

  AlbumMeta cached = album_of(disc);
  cached.title = "Cached";
  cached.releaseId = "rel-cached";
  {
    std::lock_guard lock(state->mutex);
    // Puts the cover under the album's releaseId, the key by which the worker looks for one the
    // page already fetched.
    state->disc->covers["rel-cached"] = png;
  }
  ASSERT_EQ(nlohmann::json::parse(rip({1}, cached))["type"], "done");
  EXPECT_EQ(lookups, 0) << "the cover the page fetched is used without a lookup";
  const auto kept = covers_in("Ada Band - Cached");
  ASSERT_EQ(kept.size(), 1u);
  // The file holds the cached bytes unchanged, so the picture wasn't encoded again on its way to
  // the folder.
  EXPECT_EQ(platform::read_whole_file(kept[0]).value(), std::string(png.begin(), png.end()));

  // A release whose cover isn't cached and whose lookup doesn't answer in time: no cover.
  AlbumMeta slow = album_of(disc);
  slow.title = "Slow";
  slow.releaseId = "rel-slow";
  ASSERT_EQ(nlohmann::json::parse(rip({1}, slow))["type"], "done");
  // Still one in total: the cached release asked for none and this one asked once, then ran out of
  // its wait.
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(covers_in("Ada Band - Slow").empty());
}

TEST_F(RipWorker, EveryWayOutClearsBusyAndSendsOneOutcome) {
  // arrange breaks one thing in the settings or the options just before the rip; message_start is
  // how the failure text must begin, and an empty one accepts any beginning.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message_start;
  };
  const auto file = root / "a file";
  { std::ofstream(file) << "x"; }
  const std::vector<Case> cases = {
      {"the folder setting names a file",
       [&] { (void)update_settings(*app, [&](Settings& settings) { settings.folder = file.string(); }); }, ""},
      {"the drive doesn't open",
       [&] { options.open = [](const Drive&) -> std::expected<std::unique_ptr<CdDrive>, std::string> {
               return std::unexpected(std::string("No medium found (os error 123)"));
             }; },
       "No medium found (os error 123)"},
      {"opening throws",
       [&] { options.open = [](const Drive&) -> std::expected<std::unique_ptr<CdDrive>, std::string> {
               throw std::runtime_error("bad open");
             }; },
       "The rip broke off: bad open"},
      {"a fault hook throws inside the rip",
       [&] { options.environment.file_fault = [](std::string_view, const std::filesystem::path&) -> std::optional<IoError> {
               throw std::runtime_error("hook");
             }; },
       ""},
  };
  // Taken before the loop because each arrange leaves its change in options. Both the options and
  // the folder setting are put back at the top of each round, so one failure doesn't carry over to
  // the next case.
  const auto saved = options;
  for (const auto& item : cases) {
    options = saved;
    ASSERT_TRUE(update_settings(*app, [this](Settings& settings) { settings.folder = (root / "Music").string(); }));
    item.arrange();
    const std::size_t before = finished_count();
    const auto outcome = nlohmann::json::parse(rip());
    EXPECT_EQ(outcome["type"], "failed") << item.name << ": " << outcome.dump();
    EXPECT_TRUE(outcome["message"].get<std::string>().starts_with(item.message_start)) << item.name << ": " << outcome.dump();
    // For the cases with an empty message_start this is the check that counts, since any text
    // starts with an empty one.
    EXPECT_FALSE(outcome["message"].get<std::string>().empty()) << item.name;
    // Gives a second "rip-finished" a moment to arrive, which the count on the next line would
    // then show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(finished_count(), before + 1) << item.name;
    EXPECT_FALSE(state->busy) << item.name;
  }
  options = saved;
  ASSERT_TRUE(update_settings(*app, [this](Settings& settings) { settings.folder = (root / "Music").string(); }));
  EXPECT_EQ(nlohmann::json::parse(rip())["type"], "done") << "a next rip starts";
}

// A cause the worker writes to standard error may carry a drive's or the system's bytes: none of
// them reaches the terminal as a control character.
TEST_F(RipWorker, ItsLinesOnStandardErrorEscapeControlCharacters) {
  // The disc's tracks are verified, so with this setting on the worker does call eject, and the
  // failing eject below gets its line on standard error.
  ASSERT_TRUE(update_settings(*app, [](Settings& settings) { settings.eject_when_done = true; }));
  options.eject = [](const Drive&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("tray \x1b[2J stuck"));
  };
  testing::internal::CaptureStderr();
  // An eject that fails is reported on standard error only; the rip itself is still done.
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "done");
  options.open = [](const Drive&) -> std::expected<std::unique_ptr<CdDrive>, std::string> {
    throw std::runtime_error("bad \x1b]0;owned\x07 open\nnext");
  };
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "failed");
  // The escape, the bell and the line break inside the causes come out as \x1b, \x07 and \x0a.
  // Each cause thus stays on one line, and the real line breaks here are the worker's own.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The disc couldn't be ejected after the rip: tray \\x1b[2J stuck\n"
            "The rip broke off: bad \\x1b]0;owned\\x07 open\\x0anext\n");
}

// The program's host with a signed-in account of its own, so that a finished rip may go up.
class SignedInHost final : public RipperHost {
 public:
  // Forwards events, settings, state and threads to the program's host, so the fixture sees them
  // as usual, and answers the account questions itself.
  explicit SignedInHost(std::shared_ptr<RipperHost> program) : program_(std::move(program)) {}
  void emit(std::string name, nlohmann::ordered_json payload) override { program_->emit(std::move(name), std::move(payload)); }
  void emit_written(std::string name, std::string written) override { program_->emit_written(std::move(name), std::move(written)); }
  RipSettings rip_settings() override { return program_->rip_settings(); }
  std::expected<RipSettings, std::string> update_read_offsets(const std::function<void(ReadOffsets&)>& change) override {
    return program_->update_read_offsets(change);
  }
  std::optional<AccountInfo> stored_account() override { return std::nullopt; }
  // Always signed in, with a server address on this machine. The upload test replaces
  // start_upload, so the address isn't needed for a real transfer.
  std::optional<Session> signed_in_account() override { return Session{.server = "http://127.0.0.1:9", .token = "t"}; }
  std::expected<std::optional<AccountInfo>, std::string> refresh_sign_in(const Session&, const Session&) override {
    return std::nullopt;
  }
  void forget_account_if_current(const Session&) override {}
  std::shared_ptr<AppState> ripper_state() override { return program_->ripper_state(); }
  bool start_thread(std::function<void(std::stop_token)> body) override { return program_->start_thread(std::move(body)); }

 private:
  std::shared_ptr<RipperHost> program_;
};

TEST_F(RipWorker, TheRecordHoldsWhatEachEventSaysBeforeItIsSentAndTheOutcomeAfter) {
  EXPECT_TRUE(state->record.json().is_null()) << "no rip yet";
  // The subscriber below runs on the worker's thread, while the test reads the list at the end.
  std::mutex seen_mutex;
  std::vector<std::string> behind;  // events whose news the record didn't hold when they were sent
  const auto subscription = app->events().subscribe([&](const Event& event) {
    // Read inside the subscriber, so it is the record as it stands at the moment of sending. A
    // page that asks for the record on hearing an event must not get older news than the event
    // itself.
    const auto record = state->record.json();
    const auto payload = nlohmann::json::parse(event.payload_text());
    std::lock_guard lock(seen_mutex);
    // Both sides are parsed from text, so they are compared as values and the order of the fields
    // doesn't matter.
    if (event.name == "rip-finished" && nlohmann::json::parse(record["finished"].dump()) != payload)
      behind.push_back(event.payload_text());
    if (event.name != "rip" || payload["type"] != "trackDone") return;
    // Looks for the progress entry with the same track number and outcome. Finding it ends the
    // subscriber; falling out of the loop means the record was behind, and the event is noted.
    for (const auto& entry : record["progress"])
      if (entry["number"] == payload["track"]["number"] &&
          nlohmann::json::parse(entry["outcome"].dump()) == payload["track"]["outcome"])
        return;
    behind.push_back(event.payload_text());
  });
  const auto finished = nlohmann::json::parse(rip({1, 3}));
  // The subscriber refers to local variables of this test, so it has to go before they do and
  // before the second rip below.
  app->events().unsubscribe(subscription);
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(behind, std::vector<std::string>{});
  }
  ASSERT_EQ(finished["type"], "done") << finished.dump();
  // Written out and parsed again, so that the comparisons below are between plain JSON values and
  // don't depend on the order in which the record lists its fields.
  auto record = nlohmann::json::parse(state->record.json().dump());
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(record["finished"], finished);
  EXPECT_EQ(record["tracks"], nlohmann::json::array({1, 3}));
  EXPECT_EQ(record["drive"]["id"], "image:test");
  EXPECT_EQ(record["album"]["title"], album_of(disc).title);
  EXPECT_EQ(record["settings"], nlohmann::json::parse(fmt::format(
                                    R"({{"folder":{},"format":"flac","quality":{{"mp3":"320","aacKbps":192}}}})",
                                    nlohmann::json((root / "Music").string()).dump())));
  EXPECT_EQ(record["phase"], "after");
  EXPECT_EQ(record["upload"], nlohmann::json::parse(R"({"kind":"idle"})")) << "not asked to go up";
  // One entry for each chosen track, 1 and 3, not for the three tracks on the disc.
  ASSERT_EQ(record["progress"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(record["progress"][i]["number"], finished["report"]["tracks"][i]["number"]);
    EXPECT_EQ(record["progress"][i]["step"], "saving");
    EXPECT_EQ(record["progress"][i]["read"], 1.0);
    EXPECT_EQ(record["progress"][i]["outcome"], finished["report"]["tracks"][i]["outcome"]);
  }

  // A disc loaded after the end says the screen no longer stands for the drive; the next rip starts afresh.
  state->record.disc_loaded();
  EXPECT_EQ(state->record.json()["discLoadedSince"], true);
  // The capture copies the old function before options.open is replaced; calling options.open from
  // inside the new one would call itself without end. The checks run when the worker opens the
  // drive, so the record has to be started afresh before that.
  options.open = [this, opened = options.open](const Drive& drive) {
    EXPECT_EQ(state->record.json()["running"], true);
    EXPECT_EQ(state->record.json()["discLoadedSince"], false);
    return opened(drive);
  };
  rip({2});
  record = nlohmann::json::parse(state->record.json().dump());
  // The rips are numbered, and nothing of the first one's tracks or progress remains in the
  // second's record.
  EXPECT_EQ(record["rip"], 2);
  EXPECT_EQ(record["tracks"], nlohmann::json::array({2}));
  EXPECT_EQ(record["progress"].size(), 1u);
}

TEST_F(RipWorker, AFinishedRipGoesUpOnceFromTheProgramWhenAskedAndTheRecordFollowsItsUpload) {
  struct Case {
    const char* name;
    bool add_to_sonvella;
    std::expected<void, std::string> start;
    std::vector<std::string> uploads;  // folders started
    std::string record_upload;
    std::string upload_event;  // the "upload-finished" sent when the start fails; empty: none
  };
  const std::string folder = (root / "Music").string();
  // Wraps the fixture's own host, so the events still reach the fixture while the worker now finds
  // an account.
  host = std::make_shared<SignedInHost>(host);
  for (auto item : std::vector<Case>{
           {"off", false, {}, {}, R"({"kind":"idle"})", ""},
           {"on", true, {}, {"upload"}, R"({"kind":"sending","sent":0,"total":1})", ""},
           {"on, but no thread", true, std::unexpected(std::string("Sonvella is closing")), {"upload"},
            R"({"kind":"failed","message":"Sonvella is closing"})", R"({"type":"failed","message":"Sonvella is closing"})"},
       }) {
    ASSERT_TRUE(update_settings(*app, [&](Settings& settings) { settings.add_to_sonvella = item.add_to_sonvella; }));
    std::vector<std::string> started;
    FolderUploadWatch watch;
    options.start_upload = [&](const std::shared_ptr<RipperHost>&, std::string upload_folder, FolderUploadWatch given) {
      // Runs inside the start of the upload. The count of finished rips must not have risen yet:
      // the record then already says "sending" when a page hears of the end.
      EXPECT_EQ(finished_count(), events_before_this_rip) << item.name << ": started after the end was told";
      EXPECT_TRUE(upload_folder.starts_with(folder)) << upload_folder;
      started.push_back("upload");
      // Kept so that the test can play the upload's part and send its reports itself.
      watch = std::move(given);
      return item.start;
    };
    // Set before the rip, since start_upload compares against it from within the rip.
    events_before_this_rip = finished_count();
    // Marks where this case's events begin; the fixture's list still holds those of the cases
    // before it.
    const std::size_t events_before = [&] { std::lock_guard lock(mutex); return events.size(); }();
    const auto finished = nlohmann::json::parse(rip({1}));
    ASSERT_EQ(finished["type"], "done") << item.name;
    EXPECT_EQ(started, item.uploads) << item.name;
    EXPECT_EQ(nlohmann::json::parse(state->record.json()["upload"].dump()), nlohmann::json::parse(item.record_upload)) << item.name;
    std::vector<std::string> upload_events;
    {
      std::lock_guard lock(mutex);
      for (std::size_t i = events_before; i < events.size(); ++i)
        if (events[i].name == "upload-finished") upload_events.push_back(events[i].payload);
    }
    // A failed start sends one "upload-finished" of its own, because no upload exists that could
    // report the failure.
    EXPECT_EQ(upload_events, item.upload_event.empty() ? std::vector<std::string>{} : std::vector<std::string>{item.upload_event}) << item.name;
    // In the "off" case nothing was started, so the watch has no functions to call; in the failed
    // case there is no upload to report.
    if (item.start && watch.progress) {
      // The upload's own reports land in the record, until the next rip begins.
      watch.progress(5, 10);
      EXPECT_EQ(state->record.json()["upload"].dump(), R"({"kind":"sending","sent":5,"total":10})");
      watch.finished(nlohmann::ordered_json::parse(R"({"type":"done","added":1,"skipped":0,"rejected":[],"trackIds":["t1"]})"));
      // The record keeps the kind and the two counts and leaves out the lists of rejected files
      // and track ids.
      EXPECT_EQ(state->record.json()["upload"].dump(), R"({"kind":"done","added":1,"skipped":0})");
      ASSERT_TRUE(update_settings(*app, [&](Settings& settings) { settings.add_to_sonvella = false; }));
      options.start_upload = nullptr;
      rip({2});
      // This watch belongs to the rip before. The new rip has reset the record's upload to idle,
      // and a report that comes in late must not change it.
      watch.finished(nlohmann::ordered_json::parse(R"({"type":"failed","message":"late"})"));
      EXPECT_EQ(state->record.json()["upload"].dump(), R"({"kind":"idle"})") << "a late report of the last rip's upload";
    }
  }
}

TEST_F(RipWorker, StartRefusesWithoutADiscAndWhileBusy) {
  {
    std::lock_guard lock(state->mutex);
    state->disc.reset();
  }
  auto refused = start_rip(host, state, album_of(disc), {}, options);
  EXPECT_EQ(refused.error(), "Insert a CD first");
  // A refused start leaves busy clear; otherwise no later rip could begin.
  EXPECT_FALSE(state->busy);

  load(small_disc(11));
  // Plays a rip already under way, with a stop and a skip that the user asked of it. The refused
  // start must not clear them.
  state->busy = true;
  state->stop = true;
  state->skip = 2;
  EXPECT_EQ(start_rip(host, state, album_of(disc), {}, options).error(), "Already ripping");
  EXPECT_TRUE(state->stop) << "the running rip keeps its stop and skip";
  EXPECT_EQ(state->skip, 2);
  state->busy = false;
  // stop and skip are still set from above when this rip starts, so it reaches "done" only because
  // an accepted start clears both.
  EXPECT_EQ(nlohmann::json::parse(rip())["type"], "done") << "stop and skip asked while idle don't reach the next rip";
}

TEST_F(RipWorker, StopAndSkipActWhereTheSinkLooks) {
  // A stop asked before the first report (during the cover wait) ends the rip at spinningUp.
  options.cover_lookup = [this](AlbumMeta) {
    // Set from within the lookup, because the start clears stop: set before start_rip, it would be
    // lost. The rip then finds it at its first report.
    state->stop = true;
    std::promise<std::optional<ImageBytes>> none;
    none.set_value(std::nullopt);
    return none.get_future();
  };
  AlbumMeta album = album_of(disc);
  album.releaseId = "r1";
  const std::size_t before = finished_count();
  ASSERT_TRUE(start_rip(host, state, album, {}, options));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(60), [&] { return finished_count_locked() > before; }));
  }
  // The first report is still sent, and the stop takes effect in the answer to it, before a sector
  // of track 1 is read.
  EXPECT_EQ(rip_kinds(), (std::vector<std::string>{"spinningUp", "rip-finished"}));
  EXPECT_EQ(events.back().payload, R"({"type":"stopped"})");
  EXPECT_FALSE(std::filesystem::exists(root / "Music")) << "nothing written, no rip log";

  // A skip of a jittery track acts at its checking and leaves it unchecked; the others are saved.
  events.clear();
  // Rebuilt from the parts to keep, with a lookup that no longer asks for a stop. The fields not
  // named here go back to their defaults.
  options = RipWorkerOptions{options.open, options.eject, [](AlbumMeta) {
                               std::promise<std::optional<ImageBytes>> none;
                               none.set_value(std::nullopt);
                               return none.get_future();
                             }, options.cover_wait, options.environment};
  load(small_disc(11), false);  // nothing in the database: every track is read twice
  const std::int64_t jittery = disc.toc.tracks[1].lba + 3;
  // The fourth sector of track 2 alternates between two versions over eight reads, so it doesn't
  // agree from one read to the next and the track stays in doubt until it is skipped.
  drive_options.jitter[jittery] = {1, 2, 1, 2, 1, 2, 1, 2};
  // Asked from the hook after a raw file is written: the rip is running, so the start can't clear
  // the skip any more, and the second read of track 2 is still to come.
  options.environment.after_raw_write = [this](const std::filesystem::path&) { state->skip = 2; };
  const auto outcome = nlohmann::json::parse(rip());
  ASSERT_EQ(outcome["type"], "done") << outcome.dump();
  std::vector<std::string> kinds;
  for (const auto& track : outcome["report"]["tracks"]) kinds.push_back(track["outcome"]["kind"]);
  // The skipped track is reported as unchecked and not left out; tracks 1 and 3 finish their
  // second read as usual.
  EXPECT_EQ(kinds, (std::vector<std::string>{"readTwice", "unchecked", "readTwice"}));
}

TEST_F(RipWorker, TheTrayIsLockedWhileARipReadsAndEjectedOnlyAfterAVerifiedRip) {
  const auto log = root / "tray.log";
  // The tray writes a line for each lock, unlock, eject and refusal, which lets the test check
  // their order as well as the final state.
  tray->set_log(log);
  // An eject asked mid-rip is refused; the rip goes on to a clean end.
  std::optional<std::string> refusal;
  options.environment.after_raw_write = [&](const std::filesystem::path&) {
    // Tries once, although the hook runs for more than one raw file, so the log below holds a
    // single refusal.
    if (!refusal)
      if (auto ejected = options.eject(Drive{}); !ejected) refusal = ejected.error();
  };
  const auto outcome = nlohmann::json::parse(rip());
  ASSERT_EQ(outcome["type"], "done");
  EXPECT_EQ(refusal, std::string(kEjectRefusedText));
  for (const auto& track : outcome["report"]["tracks"]) EXPECT_EQ(track["outcome"]["kind"], "verified");
  EXPECT_FALSE(tray->is_open()) << "ejectWhenDone is off";
  // The refusal stands between lock and unlock: the tray was locked while the rip was at work and
  // released at its end. No eject follows, as the setting is off.
  EXPECT_EQ(platform::read_whole_file(log).value_or(""), "lock\neject refused\nunlock\n");

  options.environment.after_raw_write = nullptr;
  ASSERT_TRUE(update_settings(*app, [](Settings& settings) { settings.eject_when_done = true; }));
  // An error in the sixth sector of track 3. The rip still ends as done, but not with all tracks
  // verified, and that is what holds the eject back.
  drive_options.faults[disc.toc.tracks[2].lba + 5] = {.kind = SectorFault::error};
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "done");
  EXPECT_FALSE(tray->is_open()) << "a track with problems leaves the disc in";

  drive_options.faults.clear();
  ASSERT_EQ(nlohmann::json::parse(rip())["type"], "done");
  EXPECT_TRUE(tray->is_open()) << "an all-verified rip ejects";
  // The unlock has to come first, since an eject on a locked tray is refused, as seen above.
  EXPECT_TRUE(platform::read_whole_file(log).value_or("").ends_with("unlock\neject\n"));
}

}  // namespace
}  // namespace sonvella::ripper
