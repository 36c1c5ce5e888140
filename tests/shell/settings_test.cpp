// settings.json: the strict reader, the writer's form, keeping an unreadable file aside, the one
// lock around every change, and the two settings commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "apps/desktop/core/program_files.h"
#include "apps/desktop/shell/settings.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {

// Failures show the record as the file would hold it.
void PrintTo(const Settings& settings, std::ostream* out) { *out << settings_to_json(settings).dump(); }

namespace {

using test::TestApp;

// One row of the table. The text is written as settings.json, and the change is applied to a fresh
// default record to build what the reader must return.
struct FileCase {
  const char* name;
  // Raw bytes, not checked text, so a row can hold a byte-order mark or the stray \xff byte that
  // isn't UTF-8.
  std::string text;
  // Applied to the defaults to get the expected record; null: the whole file reads as the defaults.
  std::function<void(Settings&)> expect;
};

// Several rows pair a good folder with one bad member and still expect plain defaults: one value
// the rules refuse discards the whole record, not just that member. Unknown members are the
// exception and are skipped, even when repeated.
TEST(SettingsFile, ReadsOnlyWhatTheStrictRulesAllow) {
  // Number rows sit on both sides of a limit. readSpeed takes 65535 but not 65536 or -1, and an
  // offset takes -2147483648 but not 2147483648. A whole number written as 24.0 or 1e2 is refused
  // too, since only integer notation counts.
  const std::vector<FileCase> cases = {
      {"empty file", "", nullptr},
      {"white space only", " \n\t\r\n", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"format\":\"mp3\"}", nullptr},
      {"text after the object", "{\"format\":\"mp3\"} x", nullptr},
      {"second value", "{\"format\":\"mp3\"}{}", nullptr},
      {"white space after the object", "{\"format\":\"mp3\"}\n\n", [](Settings& s) { s.format = Format::mp3; }},
      {"only format", "{\"format\":\"mp3\"}", [](Settings& s) { s.format = Format::mp3; }},
      {"unknown variant discards good members", "{\"folder\":\"/x\",\"format\":\"ogg\"}", nullptr},
      {"variant in other case", "{\"format\":\"MP3\"}", nullptr},
      {"variant as object", "{\"format\":{\"aiff\":null}}", [](Settings& s) { s.format = Format::aiff; }},
      {"quality without aacKbps", "{\"folder\":\"/x\",\"quality\":{\"mp3\":\"320\"}}", nullptr},
      {"quality with a repeated member", "{\"quality\":{\"mp3\":\"320\",\"mp3\":\"v0\",\"aacKbps\":1}}", nullptr},
      {"quality as array", "{\"quality\":[\"v0\",128]}",
       [](Settings& s) { s.quality = {Mp3Quality::v0, 128}; }},
      {"quality array too short", "{\"quality\":[\"v0\"]}", nullptr},
      {"aacKbps 192.0", "{\"quality\":{\"mp3\":\"320\",\"aacKbps\":192.0}}", nullptr},
      {"aacKbps 1e2", "{\"quality\":{\"mp3\":\"320\",\"aacKbps\":1e2}}", nullptr},
      {"aacKbps at its top", "{\"quality\":{\"mp3\":\"192\",\"aacKbps\":4294967295}}",
       [](Settings& s) { s.quality = {Mp3Quality::cbr192, 4294967295u}; }},
      {"readSpeed 0", "{\"readSpeed\":0}", [](Settings& s) { s.read_speed = 0; }},
      {"readSpeed 65535", "{\"readSpeed\":65535}", [](Settings& s) { s.read_speed = 65535; }},
      {"readSpeed 65536", "{\"readSpeed\":65536}", nullptr},
      {"readSpeed -1", "{\"readSpeed\":-1}", nullptr},
      {"readSpeed 24.0", "{\"readSpeed\":24.0}", nullptr},
      {"readSpeed null", "{\"readSpeed\":null,\"ripOnInsert\":true}", [](Settings& s) { s.rip_on_insert = true; }},
      {"null folder", "{\"folder\":null}", nullptr},
      {"folder twice", "{\"folder\":\"/a\",\"folder\":\"/b\"}", nullptr},
      {"unknown members skipped, even repeated",
       "{\"extra\":{\"x\":[1,2]},\"extra\":[null],\"format\":\"wav\"}", [](Settings& s) { s.format = Format::wav; }},
      {"drive model twice keeps the later offset", "{\"offsets\":{\"A B\":6,\"A B\":-5}}",
       [](Settings& s) { s.offsets = {{"A B", -5}}; }},
      {"null offsets", "{\"offsets\":null}", nullptr},
      {"offset out of range", "{\"offsets\":{\"A\":2147483648}}", nullptr},
      {"offsetSeen pairs", "{\"offsetSeen\":{\"A B\":[[\"disc1\",6],[\"disc2\",-2147483648]]}}",
       [](Settings& s) { s.offset_seen = {{"A B", {{"disc1", 6}, {"disc2", -2147483648}}}}; }},
      {"offsetSeen pair of three", "{\"offsetSeen\":{\"A\":[[\"d\",6,7]]}}", nullptr},
      {"account without kestle", "{\"folder\":\"/x\",\"account\":{\"server\":\"s\",\"email\":\"e\",\"username\":\"u\"}}",
       nullptr},
      {"account with extra member",
       "{\"account\":{\"server\":\"s\",\"email\":\"e\",\"username\":\"u\",\"kestle\":true,\"token\":\"t\"}}",
       [](Settings& s) { s.account = AccountInfo{"s", "e", "u", true}; }},
      {"autoplayBefore", "{\"autoplayBefore\":{\"action\":0,\"url\":\"vlc.desktop\"}}",
       [](Settings& s) { s.autoplay_before = Choice{0, "vlc.desktop"}; }},
      {"autoplayBefore without action", "{\"autoplayBefore\":{\"url\":\"x\"}}", nullptr},
      {"top level as array", "[\"/music\",false]",
       [](Settings& s) {
         // An array fills the members by position, in the order the writer uses: folder first,
         // then ejectWhenDone. Members past the end of a short array keep their defaults. The next
         // row has 13 elements for a record of 12 members, so it is refused.
         s.folder = "/music";
         // The default is true, so this row would fail if the second element were ignored.
         s.eject_when_done = false;
       }},
      {"top level array too long", "[\"/m\",true,false,false,\"flac\",[\"320\",192],null,{},{},null,null,false,1]",
       nullptr},
      {"not UTF-8", "{\"folder\":\"/m\xff\"}", nullptr},
      {"not an object", "\"flac\"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own application and folder, so no file from an earlier case can be read
    // by a later one.
    TestApp app;
    app.write_data_file("settings.json", c.text);
    // The default folder depends on the environment, so the expected record is built in the same
    // process and surroundings as the one being loaded.
    Settings expected = default_settings();
    // Calling an empty std::function throws, so rows with a null change skip this and compare
    // against the untouched defaults.
    if (c.expect) c.expect(expected);
    EXPECT_EQ(load_settings(*app.app), expected);
  }
}

// Loading must have no side effect: a first start that only reads settings leaves no file behind.
TEST(SettingsFile, MissingFileReadsAsDefaultsAndStaysMissing) {
  TestApp app;
  EXPECT_EQ(load_settings(*app.app), default_settings());
  EXPECT_FALSE(std::filesystem::exists(settings_path(*app.app)));
}

TEST(SettingsFile, DefaultRecordIsWrittenIndentedAndReadsBackEqual) {
  TestApp app;
  Settings settings = default_settings();
  // A fixed folder keeps the expected text below independent of the HOME of whoever runs the test.
  settings.folder = "/home/me/Music/Sonvella";
  ASSERT_TRUE(write_settings(*app.app, settings));  // creates the missing data folder
  // The comparison is exact, so it pins the member order, the two-space indent, null for unset
  // values, {} for empty maps and the absence of a final newline. A change to any of these alters
  // files users already have.
  EXPECT_EQ(app.read_data_file("settings.json"),
            "{\n"
            "  \"folder\": \"/home/me/Music/Sonvella\",\n"
            "  \"ejectWhenDone\": true,\n"
            "  \"ripOnInsert\": false,\n"
            "  \"addToSonvella\": false,\n"
            "  \"format\": \"flac\",\n"
            "  \"quality\": {\n"
            "    \"mp3\": \"320\",\n"
            "    \"aacKbps\": 192\n"
            "  },\n"
            "  \"readSpeed\": null,\n"
            "  \"offsets\": {},\n"
            "  \"offsetSeen\": {},\n"
            "  \"account\": null,\n"
            "  \"autoplayBefore\": null,\n"
            "  \"autoplayOffered\": false\n"
            "}");
  // The text above shows the form. This shows that the strict reader accepts that very form,
  // including the nulls for readSpeed, account and autoplayBefore.
  EXPECT_EQ(load_settings(*app.app), settings);
}

TEST(SettingsFile, EveryMemberSurvivesARoundTrip) {
  TestApp app;
  Settings settings;
  // Covers the characters JSON must escape (backslash, quote, newline, a control character) and
  // text outside ASCII. The space after \x01 ends the hex escape, which would otherwise take in
  // any hex digits that followed.
  settings.folder = "C:\\Music \"quoted\"\n\x01 Ünïcode";
  settings.eject_when_done = false;
  settings.rip_on_insert = true;
  settings.add_to_sonvella = true;
  settings.format = Format::aac;
  // Both values differ from the written defaults of 320 and 192, so a member that was dropped and
  // then filled in from the defaults would show up as a mismatch.
  settings.quality = {Mp3Quality::cbr256, 160};
  settings.read_speed = 24;
  settings.offsets = {{"HL-DT-ST DVDRAM", 6}, {"ASUS", -1164}};
  settings.offset_seen = {{"ASUS", {{"disc-b", 30}, {"disc-a", -1164}}}};
  settings.account = AccountInfo{"https://kestle.sonvella.com", "a@b.c", "ann", true};
  settings.autoplay_before = Choice{0, "org.gnome.Rhythmbox3.desktop"};
  settings.autoplay_offered = true;
  ASSERT_TRUE(write_settings(*app.app, settings));
  EXPECT_EQ(load_settings(*app.app), settings);
  // Nothing but the file itself is left in the folder: the temporary name was renamed away.
  std::size_t entries = 0;
  // The iterator leaves out the dot entries and doesn't descend, so the count is exactly what lies
  // directly in the data folder.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(app.data())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, UnreadableFileIsKeptAsideBeforeTheNextWriteReplacesIt) {
  TestApp app;
  // Set up before the damaged file is met, because the kept_aside_files command further down is
  // expected to know about the copy that the first update makes.
  app.app->manage(std::make_shared<KeptAsideFiles>(app.app->events()));
  // This is well-formed JSON whose only flaw is the format: opus isn't one of the six known
  // variants. Nothing can be salvaged under the strict rules, yet the folder and account in it are
  // worth keeping, which is why the copy matters.
  const std::string damaged = "{\"folder\":\"/precious\",\"account\":{\"server\":\"s\",\"email\":\"e\",\"username\":\"u\","
                              "\"kestle\":true},\"format\":\"opus\"}";
  app.write_data_file("settings.json", damaged);
  // GoogleTest allows one capture of standard error at a time, so each capture has to be ended
  // before the next one starts.
  testing::internal::CaptureStderr();
  // An update reads the file, applies the change and writes the result. As the read fails here,
  // the change lands on the defaults, and the damaged text must have been copied before the write
  // replaces it.
  auto written = update_settings(*app.app, [](Settings& s) { s.autoplay_offered = true; });
  const std::string errors = testing::internal::GetCapturedStderr();
  // Checked only after the capture has ended, so that a failure here can't return from the test
  // with standard error still redirected.
  ASSERT_TRUE(written);
  auto copies = app.kept_aside("settings.json");
  ASSERT_EQ(copies.size(), 1u);
  // The copy must match byte for byte; a reformatted or partly parsed version would lose what the
  // user might want to recover.
  EXPECT_EQ(platform::read_whole_file(copies[0]), damaged);
  EXPECT_NE(errors.find("settings.json couldn't be read"), std::string::npos) << errors;
  // Counting newlines shows that the whole problem is reported as a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  // Neither the folder nor the account of the damaged file may turn up here: the new file is the
  // defaults plus the one change.
  Settings expected = default_settings();
  expected.autoplay_offered = true;
  EXPECT_EQ(load_settings(*app.app), expected);
  // The page is told once, naming the file and its copy.
  const auto told = test::answer_of(test::run_command(*app.app, "kept_aside_files"));
  ASSERT_EQ(told.size(), 1u) << told.dump();
  EXPECT_EQ(told[0]["file"], (app.data() / "settings.json").string());
  EXPECT_EQ(told[0]["copy"], copies[0].string());
  EXPECT_NE(told[0]["message"].get<std::string>().find(copies[0].string()), std::string::npos);
  // Answering the command empties the list, so a page that asks again isn't told of the same file
  // twice. Comparing the dumped text also tells an empty list from null.
  EXPECT_EQ(test::answer_of(test::run_command(*app.app, "kept_aside_files")).dump(), "[]");

  // A readable file is simply replaced; nothing more is kept aside.
  ASSERT_TRUE(update_settings(*app.app, [](Settings& s) { s.rip_on_insert = true; }));
  EXPECT_EQ(app.kept_aside("settings.json").size(), 1u);

  // Cut short, a second time in the same second: its whole members are read, and its own copy
  // is kept beside the first, which stays as it was.
  const std::string cut = "{\"folder\": \"/precious\", \"account\": {\"server\": \"s\", \"email\": \"e\", "
                          "\"username\": \"u\", \"kestle\": true}, \"format\": \"fl";
  app.write_data_file("settings.json", cut);
  // Loading already recovers the folder without an update. The two copies counted below show that
  // this load and the update after it add only one copy between them.
  EXPECT_EQ(load_settings(*app.app).folder, "/precious");
  testing::internal::CaptureStderr();
  written = update_settings(*app.app, [](Settings& s) { s.rip_on_insert = true; });
  // The text isn't examined here. The call ends the capture and keeps the expected warning out of
  // the test's output.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written);
  copies = app.kept_aside("settings.json");
  ASSERT_EQ(copies.size(), 2u);
  // kept_aside sorts by name, so the index checks also require the later copy's name to sort after
  // the first one's, even when both were made within the same second.
  EXPECT_EQ(platform::read_whole_file(copies[0]), damaged);
  EXPECT_EQ(platform::read_whole_file(copies[1]), cut);
  const Settings now = load_settings(*app.app);
  EXPECT_EQ(now.folder, "/precious");
  // Stops the test before the account is dereferenced below if it wasn't recovered.
  ASSERT_TRUE(now.account);
  EXPECT_EQ(now.account->email, "e");
  // The change is applied on top of the recovered members, so both must be present in the file
  // that was written.
  EXPECT_TRUE(now.rip_on_insert);
}

// Each thread repeats a read, a change and a write. If two of them read the same count before
// either wrote, one increment would vanish, so the total is right only when the lock covers the
// whole sequence and not just the write.
TEST(SettingsFile, ConcurrentChangesAreNeverLost) {
  TestApp app;
  constexpr int threads = 8, changes = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&app] {
      // The constant needs no capture because only its value is used. A failed ASSERT leaves just
      // this thread's lambda; the other threads go on, and the total then falls short as well.
      // Looking up a missing key inserts 0, so the first change yields 1.
      for (int i = 0; i < changes; ++i)
        ASSERT_TRUE(update_settings(*app.app, [](Settings& s) { s.offsets["count"] += 1; }));
    });
  // All writers must have finished before the count is read, and a std::thread destroyed while
  // still joinable would end the program.
  for (auto& writer : writers) writer.join();
  // 8 threads with 25 changes each must give 200.
  EXPECT_EQ(load_settings(*app.app).offsets["count"], threads * changes);
}

TEST(DefaultMusicFolder, FallsBackToHomeAndThenTheCurrentFolder) {
  // Without a configured Music folder (no user-dirs file below this HOME) the profile's Music is used.
  test::TempFolder home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  // The temporary path lives until the end of the statement and setenv copies the value, so the
  // pointer isn't needed afterwards.
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  EXPECT_EQ(default_music_folder(), home.path() / "Music" / "Sonvella");
  {
    // With HOME unset the result has no Music part at all, just Sonvella below the current folder.
    // The inner scope puts HOME back, which the $HOME in the file written next depends on.
    test::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(default_music_folder(), std::filesystem::path(".") / "Sonvella");
  }
  // A Music folder named in the user's folder settings comes first.
  ASSERT_TRUE(platform::replace_file(home.path() / "config" / "user-dirs.dirs",
                                     "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
  // The same process gets a new answer once the file exists, so the folder has to be looked up on
  // each call and not remembered from the first.
  EXPECT_EQ(default_music_folder(), home.path() / "Tunes" / "Sonvella");
}

TEST(SettingsCommands, GetAnswersDefaultsWithoutWriting) {
  TestApp app;
  auto answer = test::run_command(*app.app, "get_settings");
  ASSERT_TRUE(answer);
  // Compares the dumped text, so the order of the members in the answer is checked along with
  // their values.
  EXPECT_EQ(test::answer_of(answer).dump(), settings_to_json(default_settings()).dump());
  EXPECT_FALSE(std::filesystem::exists(settings_path(*app.app)));
}

TEST(SettingsCommands, SaveKeepsTheMembersOtherPartsOwn) {
  TestApp app;
  Settings stored = default_settings();
  stored.offsets = {{"ASUS", 6}};
  stored.offset_seen = {{"ASUS", {{"d", 6}}}};
  stored.account = AccountInfo{"https://s", "e", "u", false};
  stored.autoplay_before = Choice{0, "vlc.desktop"};
  // Written directly, not through save_settings, because the command keeps the stored offsets,
  // account and autoplayBefore and so couldn't put them there.
  ASSERT_TRUE(write_settings(*app.app, stored));

  // The page tries to clear the offsets and the account and to replace autoplayBefore. Those
  // values must be ignored, while autoplayOffered, which looks closely related, is taken from the
  // page.
  const auto page = nlohmann::json::parse(R"({"folder": "/rips", "format": "aac",
      "quality": {"mp3": "v0", "aacKbps": 160}, "readSpeed": 8, "ejectWhenDone": false,
      "offsets": {}, "offsetSeen": {}, "account": null,
      "autoplayBefore": {"action": 1, "url": "other.desktop"}, "autoplayOffered": true})");
  ASSERT_TRUE(test::run_command(*app.app, "save_settings", {{"settings", page}}));
  // Starting from the stored record makes each assignment below a member the page may change;
  // whatever isn't assigned must come through untouched.
  Settings expected = stored;
  expected.folder = "/rips";
  expected.format = Format::aac;
  expected.quality = {Mp3Quality::v0, 160};
  expected.read_speed = 8;
  expected.eject_when_done = false;
  expected.autoplay_offered = true;
  EXPECT_EQ(load_settings(*app.app), expected);

  auto answer = test::run_command(*app.app, "get_settings");
  ASSERT_TRUE(answer);
  EXPECT_EQ(test::answer_of(answer)["quality"].dump(), R"({"mp3":"v0","aacKbps":160})");

  // Members the page leaves out take their defaults.
  ASSERT_TRUE(test::run_command(*app.app, "save_settings", {{"settings", {{"format", "wav"}}}}));
  const Settings saved = load_settings(*app.app);
  EXPECT_EQ(saved.folder, default_settings().folder);
  EXPECT_EQ(saved.quality, Quality{});
  EXPECT_EQ(saved.account, stored.account);
}

TEST(SettingsCommands, SaveRefusesWhatDoesNotReadAndLeavesTheFile) {
  TestApp app;
  // Puts a known file in place first, so that a refused save which rewrote or damaged it would be
  // noticed.
  ASSERT_TRUE(write_settings(*app.app, default_settings()));
  const std::string before = app.read_data_file("settings.json");
  // The texts are prefixes of the full messages. Where several members are missing, the first one
  // in order is named: an account holding only a server complains of email, not of username or
  // kestle.
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {nlohmann::json::object(), "command save_settings missing required key settings"},
      {{{"settings", nullptr}}, "invalid args `settings` for command `save_settings`: invalid type: null"},
      {{{"settings", "flac"}}, "invalid args `settings` for command `save_settings`: invalid type: string"},
      {{{"settings", 3}}, "invalid args `settings` for command `save_settings`: invalid type: integer `3`"},
      {{{"settings", {{"quality", {{"aacKbps", 160}}}}}},
       "invalid args `settings` for command `save_settings`: missing field `mp3`"},
      {{{"settings", {{"format", "ogg"}}}},
       "invalid args `settings` for command `save_settings`: unknown variant `ogg`, expected one of `flac`, `alac`, "
       "`wav`, `aiff`, `mp3`, `aac`"},
      {{{"settings", {{"readSpeed", 70000}}}}, "invalid args `settings` for command `save_settings`: invalid value"},
      {{{"settings", {{"account", {{"server", "s"}}}}}},
       "invalid args `settings` for command `save_settings`: missing field `email`"},
  };
  for (const auto& [arguments, text] : cases) {
    SCOPED_TRACE(arguments.dump());
    auto result = test::run_command(*app.app, "save_settings", arguments);
    // Has to stop here on an unexpected success, since the next line reads the error of the
    // result.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(text)) << result.error();
  }
  // Checked once after all the cases: none of the refused saves may have changed a byte.
  EXPECT_EQ(app.read_data_file("settings.json"), before);
}

TEST(SettingsCommands, FirstSaveCreatesTheFolderAndFile) {
  TestApp app;
  ASSERT_FALSE(std::filesystem::exists(app.data()));
  ASSERT_TRUE(test::run_command(*app.app, "save_settings", {{"settings", {{"ripOnInsert", true}}}}));
  // The first save has to make the folder and the file, and the second has to replace a file that
  // is already there. Both paths must succeed with the same arguments.
  ASSERT_TRUE(test::run_command(*app.app, "save_settings", {{"settings", {{"ripOnInsert", true}}}}));
  Settings expected = default_settings();
  expected.rip_on_insert = true;
  EXPECT_EQ(load_settings(*app.app), expected);
}

TEST(SettingsCommands, AFailedWriteAnswersTheSystemsWords) {
  TestApp app;
  // A file where the program's data folder should be: no folder, and so no settings.json, can be made.
  std::filesystem::create_directories(app.data().parent_path().parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is on disk before the command runs.
  std::ofstream(app.data().parent_path()) << "in the way";
  auto result = test::run_command(*app.app, "save_settings", {{"settings", {{"ripOnInsert", true}}}});
  ASSERT_FALSE(result);
  // The whole error is the system's text for a path that runs through a regular file, with no
  // prefix added.
  EXPECT_EQ(result.error(), "Not a directory");
}

}  // namespace
}  // namespace sonvella
