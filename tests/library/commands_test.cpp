// The library commands through the command table, and the opening through the application.
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/library_commands.h"
#include "tests/library/library_fixture.h"

namespace sonvella {
namespace {

using test::copy_fixture;

// Looks the command up by name in a table built once, on the first call, and shared by the tests
// of this file. A name that isn't in the table comes back as an error result, so a mistyped name
// fails the comparison with a readable message.
CommandResult invoke(App& app, const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
  static const CommandTable table = [] {
    CommandTable built;
    add_library_commands(built);
    return built;
  }();
  const CommandSpec* spec = table.find(name);
  if (!spec) return std::unexpected("no command " + name);
  return spec->run(app, CommandCall{name, std::move(arguments), {}});
}

// Turns either outcome into one string, so that a test can compare an answer or an error with a
// single EXPECT_EQ. The JSON is ordered, so the order of an object's keys is part of what is
// compared. It expects a JSON answer: std::get throws if the result holds another kind of value.
std::string answer_text(const CommandResult& result) {
  if (!result) return "error: " + result.error();
  return std::get<nlohmann::ordered_json>(result->value).dump();
}

class Commands : public test::LibraryTest {
 protected:
  // One answer only: the first dialog picks the music folder, and a test that opens a second one
  // sees it cancelled.
  std::string dialog_answers() const override {
    return nlohmann::json::array({(dir_.path() / "music").string()}).dump();
  }
  std::filesystem::path music() const { return dir_.path() / "music"; }

  // Runs a command that starts a scan and waits for that scan's "library-changed".
  CommandResult invoke_and_scan(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    // Counted before the command runs, because the scan can end before invoke returns. A count
    // taken afterwards could already include its event, and the wait would then run out.
    const auto before = count_events("library-changed");
    auto result = invoke(*app_, name, std::move(arguments));
    // A command that failed is not waited for; its error goes back to the test as it is.
    if (result) {
      EXPECT_TRUE(wait_until([&] { return count_events("library-changed") > before; }));
    }
    return result;
  }
};

TEST_F(Commands, AddFolderFromTheDialogScansItAndListsIt) {
  copy_fixture("flac_tagged.flac", music() / "Artist/Album/01 a.flac");
  copy_fixture("mp3_v23.mp3", music() / "Artist/Other/01 b.mp3");
  EXPECT_EQ(answer_text(invoke_and_scan("library_add_folder")), "true");
  // Compared as text with the keys in this order. The two files lie in Album and Other, hence 2
  // tracks and 2 albums.
  EXPECT_EQ(answer_text(invoke(*app_, "library_folders")),
            nlohmann::ordered_json::array({{{"path", music().string()},
                                            {"name", "music"},
                                            {"available", true},
                                            {"tracks", 2},
                                            {"albums", 2}}})
                .dump());
  EXPECT_EQ(answer_text(invoke(*app_, "library_status")), R"({"scanning":false,"done":2,"total":2})");
  // The dialog has no more answers: cancelled.
  EXPECT_EQ(answer_text(invoke(*app_, "library_add_folder")), "false");
}

TEST_F(Commands, NestedFoldersAreAbsorbedAndKeepTheirTrackIds) {
  copy_fixture("flac_tagged.flac", music() / "Rock/a.flac");
  copy_fixture("flac_tagged.flac", music() / "Jazz/b.flac");
  // Begins with the same letters as the music folder but is a sibling of it. Adding it at the end
  // must succeed, which a plain comparison of text prefixes would refuse if letter case were
  // ignored.
  std::filesystem::create_directories(dir_.path() / "music Videos");
  // Each scan is waited for before the next folder is added, so both tracks have their rows, and
  // so their ids, before the parent folder takes them over.
  for (const char* sub : {"Rock", "Jazz"}) {
    const auto before = count_events("library-changed");
    ASSERT_TRUE(add_library_folder(*app_, music() / sub));
    ASSERT_TRUE(wait_until([&] { return count_events("library-changed") > before; }));
  }
  const auto ids = query_text("SELECT group_concat(id) FROM (SELECT id FROM tracks ORDER BY id)");
  const auto before = count_events("library-changed");
  // The parent folder is given with two slashes at its end: the nested folders must still be
  // recognised as lying inside it, and the text is stored as it was given.
  ASSERT_TRUE(add_library_folder(*app_, std::filesystem::path(music().string() + "//")));
  ASSERT_TRUE(wait_until([&] { return count_events("library-changed") > before; }));
  // group_concat joins the paths of all the rows, so this equality also shows that the rows for
  // Rock and Jazz are gone.
  EXPECT_EQ(query_text("SELECT group_concat(path) FROM folders"), music().string() + "//");
  EXPECT_EQ(query_text("SELECT count(*) FROM tracks WHERE folder = '" + music().string() + "//'"), "2");
  EXPECT_EQ(query_text("SELECT group_concat(id) FROM (SELECT id FROM tracks ORDER BY id)"), ids);

  EXPECT_EQ(add_library_folder(*app_, music() / "Rock").error(), "That folder is already in your library");
  EXPECT_EQ(add_library_folder(*app_, music()).error(), "That folder is already in your library");
  // This path lies inside a library folder but is a file. The answer shows that being a folder on
  // disk is checked ahead of being in the library already.
  EXPECT_EQ(add_library_folder(*app_, music() / "Rock/a.flac").error(), "That folder isn't there");
  EXPECT_EQ(add_library_folder(*app_, dir_.path() / "nowhere").error(), "That folder isn't there");
  const auto scans = count_events("library-changed");
  ASSERT_TRUE(add_library_folder(*app_, dir_.path() / "music Videos"));
  ASSERT_TRUE(wait_until([&] { return count_events("library-changed") > scans; }));
}

// Adding a folder while library.db can't be written says why in the program's words and what to do.
TEST_F(Commands, AddingAFolderToALibraryThatCantBeWrittenSaysWhyAndWhatToDo) {
  std::filesystem::create_directories(music());
  {
    // The library's disk full (SQLite's page limit stands in for it): its pages hold no more folders.
    auto hold = library_->conn.lock();
    // With the limit at the present page count the file can't grow, but its pages may still have
    // free room, which the loop below uses up.
    ASSERT_TRUE(hold->exec("PRAGMA max_page_count = " + std::to_string(*sql::query_integer(hold.db(), "PRAGMA page_count"))));
    auto insert = hold->prepare("INSERT INTO folders (path, added_at) VALUES (?1, 0)");
    int n = 0;
    // Long paths fill the pages quickly and shorter ones then fill the gaps left over. Each length
    // goes on until an insert fails. The number n isn't moved by the failed insert, but the next
    // path is still a new one since its run of x is shorter.
    for (const std::size_t length : {200, 20, 1})
      for (;; ++n) {
        insert->reset();
        insert->bind(1, "/elsewhere/" + std::string(length, 'x') + std::to_string(n));
        if (!insert->run()) break;
      }
  }
  const auto added = add_library_folder(*app_, music());
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(),
            "Couldn't add the folder: the disk that holds your library is full. Free some space on it and try again.");
  {
    auto hold = library_->conn.lock();
    // Empties the table and lifts the limit, so that the next failure can come only from the lock
    // taken below and not from a full file.
    ASSERT_TRUE(hold->exec("DELETE FROM folders; PRAGMA max_page_count = 1073741823"));
  }

  // A second connection to the same file plays the other program. Its exclusive transaction stays
  // open until the end of the test, so the write below finds the file locked.
  auto holder = *sql::Database::open(library_->conn.lock()->file());
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
  const auto held = add_library_folder(*app_, music());
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(),
            "Couldn't add the folder: another program is using your library file, library.db. Try again once it lets "
            "it go.");
}

// The first path is tested for lying in the second, whole name by whole name. A folder counts as
// within itself, and slashes at the end of either path make no difference.
TEST(FolderComponents, PosixComparison) {
  EXPECT_TRUE(folder_is_within("/music/rock", "/music"));
  EXPECT_TRUE(folder_is_within("/music//", "/music"));
  EXPECT_TRUE(folder_is_within("/music", "/music/"));
  // "/music" is a prefix of this text, but the first names, "music videos" and "music", differ.
  EXPECT_FALSE(folder_is_within("/music videos", "/music"));
  EXPECT_FALSE(folder_is_within("/Music/rock", "/music"));       // letter case counts
  EXPECT_FALSE(folder_is_within("/music\\rock", "/music"));      // a backslash is a name character
  EXPECT_FALSE(folder_is_within("music/rock", "/music"));        // relative is not absolute
  EXPECT_FALSE(folder_is_within("/music", "/music/rock"));
}

TEST_F(Commands, RemoveFolderMatchesTheStoredTextExactly) {
  copy_fixture("flac_tagged.flac", music() / "a.flac");
  ASSERT_TRUE(invoke_and_scan("library_add_folder"));
  const auto changed = count_events("library-changed");
  // One slash more than the stored text, so no row matches. The command still answers null and
  // announces a change, but the track stays.
  EXPECT_EQ(answer_text(invoke(*app_, "library_remove_folder", {{"path", music().string() + "/"}})), "null");
  // Read without waiting: the event has to be out by the time the command returns.
  EXPECT_EQ(count_events("library-changed"), changed + 1);
  EXPECT_EQ(count_rows(), 1);
  EXPECT_EQ(answer_text(invoke(*app_, "library_remove_folder", {{"path", music().string()}})), "null");
  EXPECT_EQ(count_rows(), 0);
  EXPECT_EQ(answer_text(invoke(*app_, "library_folders")), "[]");
  // Removing a folder takes its rows out of the library and leaves the music files on disk.
  EXPECT_TRUE(std::filesystem::exists(music() / "a.flac"));
  EXPECT_FALSE(invoke(*app_, "library_remove_folder", nlohmann::json::object()).has_value());
}

// In byte order "Z" (0x5A) comes before "a" (0x61), so Zeta is first; an order that ignored letter
// case would put alpha first.
TEST_F(Commands, FoldersListInByteOrderWithUnavailableOnes) {
  std::filesystem::create_directories(dir_.path() / "Zeta");
  add_folder_row(dir_.path() / "alpha");  // not there
  add_folder_row(dir_.path() / "Zeta");
  const auto list = std::get<nlohmann::ordered_json>(invoke(*app_, "library_folders")->value);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Zeta");
  EXPECT_EQ(list[1]["name"], "alpha");
  EXPECT_EQ(list[1]["available"], false);
}

// A folder that is there but can't be listed (no permission) has all its tracks marked missing by
// the scan: it is as unavailable as a folder that is gone.
TEST_F(Commands, AFolderThatCantBeListedIsNotAvailable) {
  const auto locked = dir_.path() / "locked";
  const auto open = dir_.path() / "open";
  std::filesystem::create_directories(locked / "Album");
  std::filesystem::create_directories(open);
  add_folder_row(locked);
  add_folder_row(open);
  ::chmod(locked.c_str(), 0);
  ::chmod(dir_.path().c_str(), 0755);
  // Root lists any folder: the check then runs on this thread as a user without those rights.
  const bool as_root = ::geteuid() == 0;
  // On Linux setfsuid changes the user for file access of the calling thread alone and returns the
  // one before, which is kept to be put back. Leaving 0 this way also takes away root's right to
  // pass over file permissions.
  const auto previous = as_root ? ::setfsuid(65534) : 0;
  const auto list = std::get<nlohmann::ordered_json>(invoke(*app_, "library_folders")->value);
  // Root's rights come back before the chmod, which the other user couldn't do on this folder.
  // Both come before the assertions, since a failed ASSERT leaves the test at once and would skip
  // them.
  if (as_root) ::setfsuid(static_cast<uid_t>(previous));
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "locked");
  EXPECT_EQ(list[0]["available"], false);
  EXPECT_EQ(list[1]["name"], "open");
  EXPECT_EQ(list[1]["available"], true);
}

TEST_F(Commands, RevealShowsTheTrackOrTheAlbumsFirstFile) {
  // The second file is copied first, so that the order of copying doesn't hand the album its
  // expected first file.
  copy_fixture("flac_tagged.flac", music() / "Album/02 b.flac");
  copy_fixture("flac_tagged.flac", music() / "Album/01 a.flac");
  ASSERT_TRUE(invoke_and_scan("library_add_folder"));
  // Both files are copies of one fixture in one folder and share an album, so any row gives its
  // id.
  const auto album = query_text("SELECT album_id FROM tracks LIMIT 1");
  const auto second = track_id_for_path((music() / "Album/02 b.flac").string());
  EXPECT_EQ(answer_text(invoke(*app_, "library_reveal", {{"id", album}})), "null");
  EXPECT_EQ(answer_text(invoke(*app_, "library_reveal", {{"id", second}})), "null");
  ASSERT_EQ(opener_.revealed.size(), 2u);
  EXPECT_EQ(opener_.revealed[0], music() / "Album/01 a.flac");
  EXPECT_EQ(opener_.revealed[1], music() / "Album/02 b.flac");
  EXPECT_EQ(answer_text(invoke(*app_, "library_reveal", {{"id", "loca000000000000000000000000"}})),
            "error: Not in your folders");
  std::filesystem::remove(music() / "Album/01 a.flac");
  // No scan has run since the file was removed, so its row is still there. The album's reveal then
  // fails instead of moving on to 02 b.flac, which still exists.
  EXPECT_FALSE(invoke(*app_, "library_reveal", {{"id", album}}).has_value());
}

TEST_F(Commands, RescanStartsAScanAtOnce) {
  // No folder was added here: a scan announces "library-changed" even with nothing to read.
  EXPECT_EQ(answer_text(invoke_and_scan("library_rescan")), "null");
}

// The opening through the application: a data folder that can't be made gives one line on
// standard error, the page is told why, and every library command answers that the library isn't
// ready, until the cause goes away: then the library opens by itself, without a restart.
TEST(LibraryOpening, FailureLeavesTheLibraryNotReadyUntilItsCausePasses) {
  test::TempDir dir;
  test::write_file(dir / "data");  // a file where the data folder should be
  test::RevealingOpener opener;
  auto app = test::make_app(dir / "data" / "sonvella", opener);
  // Capturing starts before the opening does, and the first try is waited for before the text is
  // taken, so the line it writes can't fall outside.
  testing::internal::CaptureStderr();
  const auto opening = open_library_db(*app);
  wait_for_first_library_try(*app, opening);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(error.starts_with("The local library couldn't open: ")) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
  // library_add_folder answers so before its dialog, which would otherwise take the folder and lose it.
  for (const char* name : {"library_add_folder", "library_folders", "library_status", "library_rescan"})
    EXPECT_EQ(answer_text(invoke(*app, name)), "error: The library isn't ready") << name;
  EXPECT_EQ(answer_text(invoke(*app, "library_remove_folder", {{"path", "/x"}})), "error: The library isn't ready");
  EXPECT_EQ(answer_text(invoke(*app, "library_reveal", {{"id", "x"}})), "error: The library isn't ready");
  // This command answers while the library isn't open, which is how the page can learn the reason.
  const auto told = nlohmann::json::parse(answer_text(invoke(*app, "library_opening")));
  EXPECT_EQ(told["open"], false);
  EXPECT_TRUE(told["problem"].get<std::string>().starts_with("Your local library couldn't be opened")) << told;

  std::atomic<int> announced_open{0};
  app->events().subscribe([&](const Event& event) {
    // Adds 1 only for an opening event that says open; an event without that field counts as not
    // open.
    announced_open += event.name == "library-opening" && event.payload.value("open", false);
  });
  // With the file out of the way the data folder can be made, and a later try succeeds without
  // another call from here.
  std::filesystem::remove(dir / "data");
  // The future from the first call is still the one to wait on: it becomes ready once the library
  // is open, not when a try fails. The time limit turns an opening that never comes into a failed
  // test.
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_NE(app->state<Library>(), nullptr);
  EXPECT_EQ(announced_open.load(), 1);
  EXPECT_EQ(answer_text(invoke(*app, "library_folders")), "[]");
  EXPECT_EQ(nlohmann::json::parse(answer_text(invoke(*app, "library_opening")))["problem"], nullptr);
}

TEST(LibraryOpening, OpensRegistersAndRunsTheFirstScan) {
  test::TempDir dir;
  test::RevealingOpener opener;
  auto app = test::make_app(dir / "data", opener);
  std::atomic<int> changed{0};
  // Subscribed before the opening starts, or the first scan's event could pass uncounted.
  app->events().subscribe([&](const Event& event) { changed += event.name == "library-changed"; });
  open_library_db(*app).wait();
  ASSERT_NE(app->state<Library>(), nullptr);
  EXPECT_EQ(changed.load(), 1);  // the first scan's events all come before the opening is ready
  EXPECT_EQ(answer_text(invoke(*app, "library_folders")), "[]");
}

}  // namespace
}  // namespace sonvella
