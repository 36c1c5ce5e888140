// Removable drives from an injected /proc, /sys and /dev, mount points as drive roots, and the
// search for a card's sync state above a chosen folder.
#include <cstdlib>
#include <filesystem>

#include "apps/desktop/cards/card_choice.h"
#include "platform/removable_drives.h"
#include "tests/cards/card_fixture.h"

namespace sonvella {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

// sdz (removable) holds "MUSIC"; sdy is a fixed disk; mmcblk9 is an SD reader that says 0 but hangs
// off an MMC host. Each is mounted on a plain folder standing in for the card.
class DrivesTest : public testing::CardFixture {
 protected:
  void SetUp() override {
    root_ = top_ / "machine";
    for (const char* mount : {"media/MUSIC card", "media/fixed", "media/sd"}) fs::create_directories(top_ / mount);
    fs::create_directories(root_ / "proc/self");
    const auto media = (top_ / "media").string();
    write_file(root_ / "proc/self/mountinfo",
               "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
               "40 27 8:209 / " + media + "/sd rw - vfat /dev/mmcblk9p1 rw\n"
               "41 27 8:241 / " + media + "/MUSIC\\040card rw,nosuid shared:5 - vfat /dev/sdz1 rw\n"
               "42 27 8:225 / " + media + "/fixed rw - ext4 /dev/sdy1 rw\n"
               "43 27 8:241 / " + media + "/again rw - vfat /dev/sdz1 rw\n"
               "44 27 0:40 / " + media + "/tmp rw - tmpfs tmpfs rw\n");
    const auto disk = [&](const fs::path& folder, const char* removable, const char* partition) {
      fs::create_directories(folder / partition);
      write_file(folder / "removable", removable);
    };
    disk(root_ / "sys/block/sdz", "1\n", "sdz1");
    disk(root_ / "sys/block/sdy", "0\n", "sdy1");
    const auto mmc = root_ / "sys/devices/platform/mmc_host/mmc0/mmc0:0001/block/mmcblk9";
    disk(mmc, "0\n", "mmcblk9p1");
    fs::create_directory_symlink(mmc, root_ / "sys/block/mmcblk9");
    fs::create_directories(root_ / "dev/disk/by-label");
    fs::create_symlink("../../sdz1", root_ / "dev/disk/by-label/MUSIC");
    fs::create_symlink("../../sdy1", root_ / "dev/disk/by-label/DATA");
    ::setenv("SONVELLA_DRIVES_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SONVELLA_DRIVES_ROOT"); }

  fs::path root_;
};

TEST_F(DrivesTest, RemovableDrivesAreListedByMountPoint) {
  const auto drives = nlohmann::json::parse(run("card_drives", nlohmann::json::object()));
  ASSERT_EQ(drives.size(), 2u) << drives;
  EXPECT_EQ(drives[0]["path"], (top_ / "media/MUSIC card").string());
  EXPECT_EQ(drives[0]["name"], "MUSIC (sdz1)");
  EXPECT_EQ(drives[1]["path"], (top_ / "media/sd").string());
  EXPECT_EQ(drives[1]["name"], "mmcblk9p1");
  EXPECT_GT(drives[0]["total"].get<std::uint64_t>(), 0u);
  EXPECT_LE(drives[0]["free"].get<std::uint64_t>(), drives[0]["total"].get<std::uint64_t>());

  ::setenv("SONVELLA_DRIVES_ROOT", (top_ / "none").c_str(), 1);
  EXPECT_EQ(run("card_drives", nlohmann::json::object()), "[]");
}

TEST_F(DrivesTest, AMountPointHasNoParent) {
  const auto sd = (top_ / "media/sd").string();
  fs::create_directories(sd + "/Music");
  EXPECT_EQ(card_parent(sd + "/Music/"), sd);
  EXPECT_EQ(card_parent(sd), std::nullopt);
  EXPECT_EQ(card_parent(sd + "/"), std::nullopt);
  EXPECT_EQ(card_parent("/"), std::nullopt);
  EXPECT_EQ(card_parent("/a"), "/");
  EXPECT_EQ(card_parent("CARD"), std::nullopt);

  EXPECT_EQ(run("card_use_parent", {{"playerId", "p1"}}), "null");
  EXPECT_EQ(run("card_use", {{"playerId", "p1"}, {"path", sd + "/Music/"}}),
            nlohmann::ordered_json({{"path", sd + "/Music/"}, {"name", "Music"}}).dump());
  EXPECT_EQ(run("card_use_parent", {{"playerId", "p1"}}), nlohmann::ordered_json({{"path", sd}, {"name", "sd"}}).dump());
  EXPECT_EQ(run("card_use_parent", {{"playerId", "p1"}}), "null");
  EXPECT_EQ(run("card_get", {{"playerId", "p1"}}), nlohmann::ordered_json({{"path", sd}, {"name", "sd"}}).dump());
  const auto space = nlohmann::json::parse(run("fs_space", {{"root", sd}}));
  EXPECT_GT(space["total"].get<std::uint64_t>(), 0u);

  // A file system that tells no size (the kernel's /proc says 0 blocks) isn't a card with room.
  ASSERT_EQ(run("card_use", {{"playerId", "p2"}, {"path", "/proc/self"}}).substr(0, 8), "{\"path\":");
  EXPECT_EQ(run("fs_space", {{"root", "/proc/self"}}), "error: NotFoundError: Can't read the card's space");
}

TEST_F(DrivesTest, TheNearestSyncStateAboveTheCardIsFound) {
  const auto sd = (top_ / "media/sd").string();
  fs::create_directories(sd + "/Music/Rock/.sonvella");
  fs::create_directories(sd + "/.sonvella/sync.json");  // a folder of that name isn't the marker
  EXPECT_EQ(find_sync_root(sd + "/Music/Rock"), std::nullopt);
  write_file(sd + "/Music/Rock/.sonvella/sync.json", "{}");  // the folder itself is never tested
  EXPECT_EQ(find_sync_root(sd + "/Music/Rock"), std::nullopt);
  fs::create_directories(sd + "/Music/.sonvella");
  write_file(sd + "/Music/.sonvella/sync.json", "{}");
  EXPECT_EQ(find_sync_root(sd + "/Music/Rock//"), sd + "/Music");
  EXPECT_EQ(find_sync_root(sd + "/Music"), std::nullopt);

  EXPECT_EQ(run("card_parent_sync", {{"playerId", "p1"}}), "null");
  ASSERT_EQ(run("card_use", {{"playerId", "p1"}, {"path", sd + "/Music/Rock"}}).substr(0, 8), "{\"path\":");
  EXPECT_EQ(run("card_parent_sync", {{"playerId", "p1"}}), nlohmann::json(sd + "/Music").dump());
  fs::remove_all(sd + "/Music");
  EXPECT_EQ(run("card_parent_sync", {{"playerId", "p1"}}), "null");
}

// The folder dialog's choice becomes the card; a cancelled one stores nothing.
class CardPickTest : public testing::CardFixture {
 protected:
  CardPickTest() : testing::CardFixture(R"(["/nowhere/at/all"])") {}
};

TEST_F(CardPickTest, PickedFolderOrNothing) {
  EXPECT_EQ(run("card_pick", {{"playerId", "p1"}}), "error: NotFoundError: The card isn't there");
  EXPECT_EQ(run("card_pick", {{"playerId", "p1"}}), "null");
  EXPECT_FALSE(fs::exists(top_ / "data" / "cards.json"));
}

}  // namespace
}  // namespace sonvella
