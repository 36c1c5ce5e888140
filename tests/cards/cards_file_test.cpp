// cards.json and the players' cards: what a damaged file reads as, the stored form, and that
// overlapping choices all survive.
#include <thread>
#include <vector>

#include "apps/desktop/cards/cards_file.h"
#include "tests/cards/card_fixture.h"

namespace sonvella {
namespace {

using testing::file_text;
using testing::write_file;

class CardsFileTest : public testing::CardFixture {
 protected:
  std::filesystem::path file() const { return top_ / "data" / "cards.json"; }
};

TEST_F(CardsFileTest, DamagedFilesReadAsEmptyAndStayUntilTheNextSave) {
  std::filesystem::create_directories(file().parent_path());
  for (const std::string& damaged : std::vector<std::string>{R"({"p1":"/a","p2":1})", "not json", R"({"p1":"/a"} x)", "\xEF\xBB\xBF{\"p1\":\"/a\"}",
                                    R"(["/a"])", "{\"p1\":\"\xff\"}", ""}) {
    write_file(file(), damaged);
    EXPECT_TRUE(load_cards(file()).empty()) << damaged;
    EXPECT_EQ(run("card_get", {{"playerId", "p1"}}), "null") << damaged;
    EXPECT_EQ(file_text(file()), damaged);
  }
  write_file(file(), " \r\n\t{\"p1\": \"/a\", \"p1\": \"/b\", \"p2\": \"/c\"} \n");
  EXPECT_EQ(load_cards(file()), (PlayerCards{{"p1", "/b"}, {"p2", "/c"}}));

  write_file(file(), R"({"p1":"/a","p2":1})");
  choose_card();
  EXPECT_EQ(file_text(file()), "{\n  \"p1\": \"" + card_.string() + "\"\n}");
}

TEST_F(CardsFileTest, ChoosingStoresAndAnswersTheCard) {
  EXPECT_EQ(run("card_get", {{"playerId", "p1"}}), "null");
  EXPECT_EQ(run("card_forget", {{"playerId", "p1"}}), "null");
  EXPECT_EQ(file_text(file()), "{}");

  const auto card = card_.string();
  EXPECT_EQ(run("card_use", {{"playerId", "p1"}, {"path", card + "/"}}),
            nlohmann::ordered_json({{"path", card + "/"}, {"name", "card"}}).dump());
  EXPECT_EQ(run("card_use", {{"playerId", "Ü ü"}, {"path", card}}), R"({"path":")" + card + R"(","name":"card"})");
  EXPECT_EQ(file_text(file()), "{\n  \"p1\": \"" + card + "/\",\n  \"Ü ü\": \"" + card + "\"\n}");

  // A file, nothing, or a NUL that would cut the path short: refused before anything changes.
  write_file(top_ / "a file", "x");
  for (const std::string& bad : std::vector<std::string>{(top_ / "a file").string(), (top_ / "none").string(), card + std::string("\0x", 2)})
    EXPECT_EQ(run("card_use", {{"playerId", "p9"}, {"path", bad}}), "error: NotFoundError: The card isn't there");
  EXPECT_EQ(load_cards(file()).size(), 2u);

  EXPECT_EQ(run("card_forget_all", nlohmann::json::object()), "null");
  EXPECT_EQ(file_text(file()), "{}");
  // Folders allowed before stay usable for the rest of the run.
  EXPECT_EQ(run("fs_kind", at("")), "\"directory\"");

  EXPECT_EQ(card_for_path("/").dump(), R"({"path":"/","name":"/"})");
  EXPECT_EQ(card_for_path("CARD").dump(), R"({"path":"CARD","name":"CARD"})");
  EXPECT_EQ(card_for_path("/media/ü/CARD//").dump(), R"({"path":"/media/ü/CARD//","name":"CARD"})");
}

TEST_F(CardsFileTest, OverlappingChoicesAreAllKept) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([this, i] {
      EXPECT_TRUE(use_card_folder(app_, *cards_, "player" + std::to_string(i), card_.string()));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_cards(file()).size(), 20u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(CardsFileTest, AFailedSaveIsTheSystemsTextAndTheFolderStaysAllowed) {
  // The data folder can't be made: a file stands where it would be.
  write_file(top_ / "data", "x");
  EXPECT_EQ(run("card_use", {{"playerId", "p1"}, {"path", card_.string()}}), "error: Not a directory (os error 20)");
  EXPECT_EQ(run("fs_kind", at("")), "\"directory\"");
}

}  // namespace
}  // namespace sonvella
