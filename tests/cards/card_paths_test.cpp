// Resolving (`root`, `rel`), the error names, and that nothing a link on the card does leads a
// command outside it, while links inside the card still work.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "apps/desktop/cards/card_paths.h"
#include "tests/cards/card_fixture.h"

namespace sonvella {
namespace {

using testing::file_text;
using testing::write_file;
namespace fs = std::filesystem;

// Sends root and rel pairs through the card commands' handlers and compares the whole answer text,
// so an error's wording counts as much as its name. The fixture leaves the card unchosen: a test
// that needs it calls choose_card itself, which lets the first test see the refusal before the
// choice. The link tests also look at the disk, since an answer alone wouldn't show what happened
// outside the card.
class CardPathsTest : public testing::CardFixture {};

TEST_F(CardPathsTest, OnlyChosenPresentCardsAndPlainNamesPass) {
  // This path is bad too, but the root is judged first: an unchosen folder is refused before rel
  // is looked at.
  EXPECT_EQ(run("fs_kind", at("../x")), "error: NotAllowedError: That folder wasn't chosen for a player");
  choose_card();
  const std::string bad = "error: NotAllowedError: Bad path";
  // The last text is built with its length, 8, to keep the NUL and the /x after it; without the
  // length it would end at Music, a plain name. Backslashes count as separators, so a\..\b holds a
  // .. part.
  for (const std::string& rel : std::vector<std::string>{"../x", "a/../b", "/etc/passwd", "\\\\srv\\s", "C:x", "a/C:/b", "a\\..\\b",
                                std::string("Music\0/x", 8)})
    EXPECT_EQ(run("fs_kind", at(rel)), bad) << rel;

  fs::create_directories(card_ / "a" / "b");
  // Empty and . parts are dropped: ./a//b/ comes down to a/b, and a rel with nothing left is the
  // card itself.
  for (const std::string& rel : std::vector<std::string>{"", ".", "./a//b/", "a\\b", "a/./b"})
    EXPECT_EQ(run("fs_kind", at(rel)), "\"directory\"") << rel;
  for (const std::string& root : std::vector<std::string>{card_.string() + "/", card_.string() + "//.", card_.parent_path().string() + "//card"})
    EXPECT_EQ(run("fs_kind", {{"root", root}, {"rel", "a"}}), "\"directory\"") << root;
  EXPECT_EQ(run("fs_kind", {{"root", (top_ / "Card").string()}, {"rel", ""}}),
            "error: NotAllowedError: That folder wasn't chosen for a player");
  EXPECT_EQ(run("fs_kind", {{"rel", ""}}), "error: command fs_kind missing required key root");

  // Gone, and back under the same path: no need to choose it again.
  fs::rename(card_, top_ / "away");
  // The same bad path again: the card's presence is also checked before rel.
  EXPECT_EQ(run("fs_kind", at("../x")), "error: NotFoundError: The card isn't there");
  fs::rename(top_ / "away", card_);
  EXPECT_EQ(run("fs_kind", at("a")), "\"directory\"");
}

TEST_F(CardPathsTest, ErrorsAreNamedByTheirKind) {
  // The numbers and texts are Linux's. ENOTEMPTY gets the general NotReadableError here, while
  // fs_remove answers InvalidModificationError for a folder that isn't empty, so the two must not
  // be expected to match.
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "NotFoundError: No such file or directory (os error 2)"},
      {EACCES, "NoModificationAllowedError: Permission denied (os error 13)"},
      {EPERM, "NoModificationAllowedError: Operation not permitted (os error 1)"},
      {EROFS, "NoModificationAllowedError: Read-only file system (os error 30)"},
      {ENOTDIR, "TypeMismatchError: Not a directory (os error 20)"},
      {EISDIR, "TypeMismatchError: Is a directory (os error 21)"},
      {ENOSPC, "QuotaExceededError: No space left on device (os error 28)"},
      {EDQUOT, "QuotaExceededError: Disk quota exceeded (os error 122)"},
      {ENOTEMPTY, "NotReadableError: Directory not empty (os error 39)"},
      {EIO, "NotReadableError: Input/output error (os error 5)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(io_error_name(error), text);
}

// Music -> the folder outside; .x.flac.sonvella-swap -> a file outside.
TEST_F(CardPathsTest, LinksLeadingOutOfTheCardAreRefused) {
  choose_card();
  write_file(outside_ / "keep.flac", "outside");
  fs::create_directory_symlink(outside_, card_ / "Music");
  fs::create_symlink(outside_ / "keep.flac", card_ / ".x.flac.sonvella-swap");
  fs::create_symlink("/etc/passwd", card_ / "passwd");

  const std::string bad = "error: NotAllowedError: Bad path";
  EXPECT_EQ(run("fs_kind", at("Music")), bad);
  EXPECT_EQ(run("fs_kind", at("passwd")), bad);
  EXPECT_EQ(run("fs_list", at("Music")), bad);
  EXPECT_EQ(run("fs_size", at("Music/keep.flac")), bad);
  EXPECT_EQ(run("fs_read", at("Music/keep.flac")), bad);
  EXPECT_EQ(run("fs_tags", at("Music/keep.flac")), bad);
  EXPECT_EQ(run("fs_mkdir", at("Music/new/deeper")), bad);
  EXPECT_EQ(run("fs_touch", at("Music/new.flac")), bad);
  EXPECT_EQ(run("fs_write_open", at("Music/new.flac")), bad);
  // No x.flac exists; the link at its temporary name is what gets refused. Opening through that
  // link would cut keep.flac to nothing.
  EXPECT_EQ(run("fs_write_open", at("x.flac")), bad);
  EXPECT_EQ(run("fs_remove", {{"root", card_.string()}, {"rel", "Music/keep.flac"}, {"recursive", false}}), bad);
  EXPECT_EQ(file_text(outside_ / "keep.flac"), "outside");
  // Still one entry, keep.flac: the refused mkdir, touch and open made nothing here.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), {}), 1);

  // Removing the link, or a folder holding one, removes links and never what they lead to.
  fs::create_directories(card_ / "Old");
  fs::create_directory_symlink(outside_, card_ / "Old" / "link");
  EXPECT_EQ(run("fs_remove", {{"root", card_.string()}, {"rel", "Old"}, {"recursive", true}}), "null");
  // A path through this link was refused above, yet the link itself can be removed: the last part
  // isn't followed, even when written with a trailing slash.
  EXPECT_EQ(run("fs_remove", {{"root", card_.string()}, {"rel", "Music/"}, {"recursive", true}}), "null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(card_ / "Music")));
  EXPECT_EQ(file_text(outside_ / "keep.flac"), "outside");
}

TEST_F(CardPathsTest, LinksInsideTheCardStillWork) {
  choose_card();
  fs::create_directories(card_ / "Music" / "A");
  write_file(card_ / "Music" / "A" / "01.flac", "abc");
  fs::create_directory_symlink("Music", card_ / "Shortcut");
  // A link's target counts from the folder holding it, so Up in Music/A leads to Music. Unlike in
  // rel, a .. is allowed here as long as it stays on the card.
  fs::create_directory_symlink("..", card_ / "Music" / "A" / "Up");
  fs::create_symlink("A/01.flac", card_ / "Music" / "first.flac");
  fs::create_symlink("missing.flac", card_ / "Music" / "dangling.flac");

  EXPECT_EQ(run("fs_kind", at("Shortcut")), "\"directory\"");
  EXPECT_EQ(run("fs_kind", at("Music/first.flac")), "\"file\"");
  EXPECT_EQ(run("fs_kind", at("Music/dangling.flac")), "null");
  // Two links in a row: Up leads to Music, then first.flac to A/01.flac with its 3 bytes.
  EXPECT_EQ(run("fs_size", at("Music/A/Up/first.flac")), "3");
  EXPECT_EQ(run("fs_size", at("Shortcut")), "error: TypeMismatchError: That's a folder");
  EXPECT_EQ(run("fs_read", at("Shortcut/A/01.flac")), "bytes:3");
  EXPECT_EQ(run("fs_mkdir", at("Shortcut/A/Up/B")), "null");
  EXPECT_TRUE(fs::is_directory(card_ / "Music" / "B"));
  // A listing shows a link as a file, whatever it leads to.
  auto listed = nlohmann::json::parse(run("fs_list", at("Shortcut/A")));
  // Directory order isn't fixed, so the entries are sorted before the texts are compared.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(listed.dump(), R"([{"kind":"file","name":"01.flac"},{"kind":"file","name":"Up"}])");
}

}  // namespace
}  // namespace sonvella
