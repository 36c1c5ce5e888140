// Safe tag edits and their undo over a real library.db and real FLAC files: kept copies and rows,
// all-or-nothing rollbacks (a failing row insert, a read-only file, a failing rename, a failing
// restore), free space, planted links, and undo choosing the edit that is really the newest.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/edit/safe_write.h"
#include "apps/desktop/library/edit/tag_writer.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/tags/tag_reader.h"
#include "apps/ffmpeg/fingerprint.h"
#include "common/thread_stop.h"
#include "tests/library/edit/edit_support.h"
#include "tests/library/library_fixture.h"

namespace sonvella {
namespace {

using test::file_bytes;

class SafeWrite : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    music_ = dir_ / "music";
    for (const char* name : {"01.flac", "02.flac", "03.flac"}) {
      std::filesystem::create_directories(music_ / "Album");
      std::filesystem::copy_file(test::edit_fixtures() / "flac.flac", music_ / "Album" / name);
      // Different titles: three tracks of one album.
      ASSERT_EQ(std::system(("metaflac --set-tag=TITLE=" + std::string(name) + " '" +
                             (music_ / "Album" / name).string() + "'").c_str()),
                0);
    }
    add_folder_row(music_);
    scan();
    ids_ = track_ids();
    ASSERT_EQ(ids_.size(), 3u);
    for (const auto& id : ids_) before_.push_back(file_bytes(path_of(id)));
  }

  void TearDown() override {
    set_edit_file_hooks(real_edit_file_hooks());
    LibraryTest::TearDown();
  }

  // The tracks in file order.
  std::vector<std::string> track_ids() {
    std::vector<std::string> ids;
    auto hold = library_->conn.lock();
    auto query = hold->prepare("SELECT id FROM tracks ORDER BY path");
    while (*query->step()) ids.push_back(query->text(0));
    return ids;
  }
  std::string path_of(const std::string& id) {
    return query_text("SELECT path FROM tracks WHERE id = '" + id + "'");
  }
  std::int64_t versions(const std::string& where = "") {
    return std::stoll(query_text("SELECT count(*) FROM versions " + where));
  }
  EditList album_edit(const std::string& album) {
    EditList edits;
    for (const auto& id : ids_) {
      TagEdit edit;
      edit.album = FieldChange<std::string>::set(album);
      edits.push_back({id, edit});
    }
    return edits;
  }
  // Files other than the music: kept copies, temporary and restore files.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(music_)) {
      const auto name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.starts_with('.') || entry.path().string().find("/versions/") != std::string::npos))
        found.push_back(entry.path().string());
    }
    return found;
  }
  void expect_untouched() {
    for (std::size_t i = 0; i < ids_.size(); ++i) EXPECT_EQ(file_bytes(path_of(ids_[i])), before_[i]) << ids_[i];
    EXPECT_EQ(versions(), 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }

  std::filesystem::path music_;
  std::vector<std::string> ids_;
  std::vector<std::string> before_;
};

TEST_F(SafeWrite, AnAlbumEditKeepsEveryFileWholeUnderOneEdit) {
  const auto fingerprint = audio_fingerprint(path_of(ids_[0]));
  const auto edit_id = write_tags_safely(*library_, album_edit("New"));
  ASSERT_TRUE(edit_id) << edit_id.error();
  EXPECT_EQ(versions("WHERE edit_id = '" + *edit_id + "'"), 3);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    const auto path = path_of(ids_[i]);
    EXPECT_EQ(read_tags(path)->album, "New");
    const auto copy = music_ / ".sonvella" / "versions" / ids_[i] /
                      (*edit_id + "-" + std::filesystem::path(path).filename().string());
    EXPECT_EQ(file_bytes(copy), before_[i]);
    EXPECT_EQ(query_text("SELECT copy FROM versions WHERE track_id = '" + ids_[i] + "'"), copy.string());
  }
  EXPECT_EQ(audio_fingerprint(path_of(ids_[0])), fingerprint);
  EXPECT_EQ(query_text("SELECT DISTINCT album FROM tracks"), "New");

  // Undo puts the bytes back and leaves no copy, row or track folder; ".sonvella/versions" stays.
  const auto undone = undo_edit(*library_, ids_);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->size(), 3u);
  expect_untouched();
  EXPECT_TRUE(std::filesystem::is_directory(music_ / ".sonvella" / "versions"));
  EXPECT_FALSE(std::filesystem::exists(music_ / ".sonvella" / "versions" / ids_[0]));
  EXPECT_EQ(query_text("SELECT DISTINCT album FROM tracks"), "Old Album");
  EXPECT_EQ(undo_edit(*library_, ids_).error(), "Nothing to undo");
}

TEST_F(SafeWrite, AFailureAtAnyFilePutsBackEveryFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"the second row can't be written",
       [this] {
         auto hold = library_->conn.lock();
         ASSERT_TRUE(hold->exec("CREATE TRIGGER second BEFORE INSERT ON versions "
                                "WHEN (SELECT count(*) FROM versions) = 1 BEGIN SELECT RAISE(ABORT, 'no room'); END"));
       },
       "no room"},
      {"the third file is read-only",
       [this] { ::chmod(path_of(ids_[2]).c_str(), 0444); },
       "03.flac is read-only"},
      {"the second rename fails",
       [] {
         auto renames = std::make_shared<int>(0);
         auto hooks = real_edit_file_hooks();
         hooks.rename = [renames, real = hooks.rename](const std::filesystem::path& from, const std::filesystem::path& to) {
           return ++*renames == 2 ? EIO : real(from, to);
         };
         set_edit_file_hooks(hooks);
       },
       "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto failed = write_tags_safely(*library_, album_edit("New"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.expected);
    expect_untouched();
    EXPECT_EQ(query_text("SELECT DISTINCT album FROM tracks"), "Old Album");
    set_edit_file_hooks(real_edit_file_hooks());
    ::chmod(path_of(ids_[2]).c_str(), 0644);
    auto hold = library_->conn.lock();
    (void)hold->exec("DROP TRIGGER IF EXISTS second");
  }
}

// The program's stop reaches an edit's long reads of the files (the kept copy, the audio
// fingerprint) at their next piece: the edit ends there, and every file is as it was.
TEST_F(SafeWrite, AStopEndsAnEditsLongReadsAndChangesNothing) {
  {
    const StopOnThread stop(std::make_shared<std::atomic<bool>>(true));
    EXPECT_EQ(audio_fingerprint(path_of(ids_[0])), std::unexpected(std::string(read_stopped_text)));
    const auto copy = dir_ / "copy.flac";
    EXPECT_EQ(copy_to_new_file(path_of(ids_[0]), copy), std::unexpected(std::string(read_stopped_text)));
    EXPECT_FALSE(std::filesystem::exists(copy));
    const auto failed = write_tags_safely(*library_, album_edit("New"));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find(read_stopped_text), std::string::npos) << failed.error();
  }
  expect_untouched();
  EXPECT_EQ(query_text("SELECT DISTINCT album FROM tracks"), "Old Album");
}

TEST_F(SafeWrite, TheEditsOwnChecksRefuseAndChangeNothing) {
  // Another piece of music, for a writer that would change the audio along with the tags.
  const auto other_music = dir_ / "other.flac";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + other_music.string() + "' synth 1 sine 880 2>/dev/null").c_str()), 0);
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const TagEdit&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"the writer says it wrote, but the tags read back are the old ones",
       [](const std::filesystem::path&, const TagEdit&) { return std::expected<void, std::string>(); },
       "The file didn't keep the new tags"},
      {"the written file holds other music",
       [&](const std::filesystem::path& file, const TagEdit& edit) {
         std::filesystem::copy_file(other_music, file, std::filesystem::copy_options::overwrite_existing);
         return write_tags(file, edit);
       },
       "Writing the tags would have changed the music, so nothing was changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hooks = real_edit_file_hooks();
    hooks.write_tags = c.write;
    set_edit_file_hooks(hooks);
    const auto failed = write_tags_safely(*library_, album_edit("New"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.expected);
    expect_untouched();
    EXPECT_EQ(query_text("SELECT DISTINCT album FROM tracks"), "Old Album");
  }
}

TEST_F(SafeWrite, AFileChangedSinceTheScanIsReadAgainBeforeItIsEdited) {
  // Another program retitles the file after the scan: the edit of the album keeps that title, and
  // the row the undo puts back reads the file as it was just before the edit.
  const auto path = path_of(ids_[0]);
  ASSERT_EQ(std::system(("metaflac --remove-tag=TITLE --set-tag=TITLE=Outside '" + path + "'").c_str()), 0);
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET mtime = mtime - 100 WHERE id = '" + ids_[0] + "'"));
  }
  const auto outside = file_bytes(path);
  // The tag writer sees the row as it stands while the file is being edited: it must already hold
  // what the file says, not what the scan read.
  std::vector<std::string> titles_while_written;
  auto hooks = real_edit_file_hooks();
  hooks.write_tags = [&](const std::filesystem::path& file, const TagEdit& edit) {
    titles_while_written.push_back(query_text("SELECT title FROM tracks WHERE id = '" + ids_[0] + "'"));
    return write_tags(file, edit);
  };
  set_edit_file_hooks(hooks);
  ASSERT_TRUE(write_tags_safely(*library_, album_edit("New")));
  ASSERT_EQ(titles_while_written.size(), 3u);
  EXPECT_EQ(titles_while_written[0], "Outside");
  EXPECT_EQ(read_tags(path)->title, "Outside");
  EXPECT_EQ(query_text("SELECT title FROM tracks WHERE id = '" + ids_[0] + "'"), "Outside");
  ASSERT_TRUE(undo_edit(*library_, ids_));
  EXPECT_EQ(file_bytes(path), outside);
  EXPECT_EQ(query_text("SELECT title FROM tracks WHERE id = '" + ids_[0] + "'"), "Outside");
}

TEST_F(SafeWrite, AnUndoThatCantPutAFileBackStopsThereAndKeepsTheRest) {
  const auto edit_id = write_tags_safely(*library_, album_edit("New"));
  ASSERT_TRUE(edit_id) << edit_id.error();
  // The second file's kept copy is gone: the undo takes back the first file, then stops.
  const auto second_copy = query_text("SELECT copy FROM versions WHERE track_id = '" + ids_[1] + "'");
  std::filesystem::remove(second_copy);
  const auto undone = undo_edit(*library_, ids_);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), "No such file or directory");
  EXPECT_EQ(file_bytes(path_of(ids_[0])), before_[0]);
  EXPECT_EQ(versions("WHERE track_id = '" + ids_[0] + "'"), 0);
  EXPECT_EQ(versions(), 2) << "the rows of the files not taken back stay";
  EXPECT_EQ(read_tags(path_of(ids_[2]))->album, "New");
}

TEST_F(SafeWrite, AFileTheRollbackCantPutBackKeepsItsCopyForTheNextUndo) {
  ::chmod(path_of(ids_[2]).c_str(), 0444);
  auto hooks = real_edit_file_hooks();
  hooks.rename = [real = hooks.rename](const std::filesystem::path& from, const std::filesystem::path& to) {
    const bool first_put_back = !from.filename().string().starts_with(".01.sonvella-tmp") &&
                                to.filename().string() == "01.flac";
    return first_put_back ? EIO : real(from, to);
  };
  set_edit_file_hooks(hooks);
  EXPECT_EQ(write_tags_safely(*library_, album_edit("New")).error(),
            "03.flac is read-only. These files kept the new tags because they couldn't be put back: 01.flac. Use "
            "Undo on the album to put them back.");
  EXPECT_EQ(file_bytes(path_of(ids_[1])), before_[1]);
  EXPECT_NE(file_bytes(path_of(ids_[0])), before_[0]);
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(versions("WHERE track_id = '" + ids_[0] + "'"), 1);

  set_edit_file_hooks(real_edit_file_hooks());
  const auto undone = undo_edit(*library_, ids_);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, std::vector<std::string>{ids_[0]});
  ::chmod(path_of(ids_[2]).c_str(), 0644);
  expect_untouched();
}

TEST_F(SafeWrite, TooLittleFreeSpaceChangesNothing) {
  {
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE tracks SET size = 10000000"));
  }
  auto hooks = real_edit_file_hooks();
  hooks.free_bytes = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(9'000'000); };
  set_edit_file_hooks(hooks);
  EXPECT_EQ(write_tags_safely(*library_, album_edit("New")).error(),
            "Not enough free space on this disk to change these files safely: it needs about 250 MB and has 9 MB.");
  expect_untouched();
}

TEST_F(SafeWrite, ALinkPlantedUnderATemporaryNameIsNeverWrittenThrough) {
  const auto target = dir_ / "elsewhere.txt";
  test::write_file(target, "keep me");
  const auto path = std::filesystem::path(path_of(ids_[0]));
  std::filesystem::create_symlink(target, temporary_file_for(path));
  std::filesystem::create_symlink(target, restore_file_for(path));
  ASSERT_TRUE(write_tags_safely(*library_, album_edit("New")));
  ASSERT_TRUE(undo_edit(*library_, ids_));
  EXPECT_EQ(file_bytes(target), "keep me");
  EXPECT_EQ(file_bytes(path), before_[0]);

  // A link in place of the kept-copy folders stops the edit before any file changes.
  std::filesystem::remove_all(music_ / ".sonvella");
  std::filesystem::create_directories(dir_ / "other");
  std::filesystem::create_symlink(dir_ / "other", music_ / ".sonvella");
  EXPECT_EQ(write_tags_safely(*library_, album_edit("New")).error(), ".sonvella isn't a folder");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "other"));
}

TEST_F(SafeWrite, UndoTakesBackANewerEditOfTheSameFilesFirst) {
  ASSERT_TRUE(write_tags_safely(*library_, album_edit("First")));
  // A later edit of the second file alone, in the same second: its row has the higher id.
  TagEdit later;
  later.title = FieldChange<std::string>::set("Later");
  ASSERT_TRUE(write_tags_safely(*library_, {{ids_[1], later}}));
  const auto after_first = file_bytes(path_of(ids_[0]));

  // Asked over the first track only, the undo finds the album edit, whose second file has a newer
  // edit: that one goes first, so nothing of it is silently lost.
  auto undone = undo_edit(*library_, {ids_[0]});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, std::vector<std::string>{ids_[1]});
  EXPECT_EQ(read_tags(path_of(ids_[1]))->album, "First");
  EXPECT_EQ(file_bytes(path_of(ids_[0])), after_first);
  undone = undo_edit(*library_, {ids_[0]});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->size(), 3u);
  expect_untouched();
}

// The music's disk fills up while an album is edited (another program writes the rest of it): the
// files already changed are put back by moving their kept copies back, which needs no room. The
// failure is said in the program's words, as is a disk that can only be read.
TEST_F(SafeWrite, ADiskThatFillsMidwayLeavesEveryFileAsItWasAndOneReadOnlyIsSaidPlainly) {
  const auto small = dir_ / "small";
  std::filesystem::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=8m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::filesystem::path folder;
    ~Unmount() { (void)std::system(("umount -l '" + folder.string() + "'").c_str()); }
  } unmount{small};
  std::filesystem::copy(music_ / "Album", small / "Album");
  add_folder_row(small);
  scan();
  std::vector<std::string> ids;
  std::vector<std::string> before;
  {
    auto hold = library_->conn.lock();
    auto query = hold->prepare("SELECT id, path FROM tracks WHERE folder = ?1 ORDER BY path");
    query->bind(1, small.string());
    while (*query->step()) ids.push_back(query->text(0)), before.push_back(file_bytes(query->text(1)));
  }
  ASSERT_EQ(ids.size(), 3u);

  auto hooks = real_edit_file_hooks();
  // The up-front check would refuse so small a disk: it is what fills up after it that counts.
  hooks.free_bytes = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ull << 40); };
  hooks.rename = [renames = std::make_shared<int>(0), real = hooks.rename, small](const std::filesystem::path& from,
                                                                              const std::filesystem::path& to) {
    const int error = real(from, to);
    if (error == 0 && ++*renames == 2) {
      std::ofstream filler(small / "filler", std::ios::binary);
      const std::string block(1 << 16, 'x');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    return error;
  };
  set_edit_file_hooks(hooks);
  EditList edits;
  for (const auto& id : ids) {
    TagEdit edit;
    edit.album = FieldChange<std::string>::set("Full");
    edits.push_back({id, edit});
  }
  const auto failed = write_tags_safely(*library_, edits);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't keep a copy of 03.flac: the disk is full. Free some space on it and try again.");
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(file_bytes(path_of(ids[i])) == before[i]) << ids[i];
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(query_text("SELECT group_concat(DISTINCT album) FROM tracks WHERE folder = '" + small.string() + "'"),
            "Old Album");
  // The same disk made read-only: the edit says so in the program's words, naming the folder.
  auto plenty = real_edit_file_hooks();
  plenty.free_bytes = hooks.free_bytes;
  set_edit_file_hooks(plenty);
  std::filesystem::remove(small / "filler");
  ASSERT_EQ(std::system(("mount -o remount,ro '" + small.string() + "'").c_str()), 0);
  EXPECT_EQ(write_tags_safely(*library_, edits).error(),
            "Couldn't keep a copy of 01.flac: " + small.string() +
                " is on a disk that can only be read. Make it writable and try again.");
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(file_bytes(path_of(ids[i])) == before[i]) << ids[i];
}

TEST_F(SafeWrite, UndoGoesByTheOrderEditsWereMadeWhenTheClockWentBack) {
  ASSERT_TRUE(write_tags_safely(*library_, album_edit("First")));
  const auto after_first = file_bytes(path_of(ids_[0]));
  const auto latest = write_tags_safely(*library_, album_edit("Second"));
  ASSERT_TRUE(latest);
  {
    // The second edit was made after the clock went back a day.
    auto hold = library_->conn.lock();
    ASSERT_TRUE(hold->exec("UPDATE versions SET created_at = created_at - 86400 WHERE edit_id = '" + *latest + "'"));
  }
  auto undone = undo_edit(*library_, ids_);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->size(), 3u);
  EXPECT_EQ(file_bytes(path_of(ids_[0])), after_first) << "only the latest edit is taken back";
  EXPECT_EQ(versions("WHERE edit_id = '" + *latest + "'"), 0);
  EXPECT_EQ(versions(), 3);
  ASSERT_TRUE(undo_edit(*library_, ids_));
  expect_untouched();
}

TEST_F(SafeWrite, LongNamesAreShortenedAtACharacterBoundary) {
  const std::string long_name = std::string(250, 'a') + "\xC3\xA9" + ".flac";
  const auto shortened = temporary_file_for(std::filesystem::path("/m") / long_name).filename().string();
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_TRUE(shortened.ends_with(".sonvella-tmp.flac"));
  EXPECT_EQ(temporary_file_for("/m/noext").filename(), ".noext.sonvella-tmp.");
  const auto copy = kept_copy_for("/v", "1-2-3", std::filesystem::path("/m") / long_name).filename().string();
  EXPECT_LE(copy.size(), 255u);
  EXPECT_TRUE(copy.ends_with(".flac"));
}

}  // namespace
}  // namespace sonvella
