// page-settings.json: changes written key by key under one lock, a private file, a damaged file
// kept aside (never written over), and the two commands with the event the other pages hear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <thread>

#include "apps/desktop/shell/page_settings.h"
#include "platform/private_folders.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {
namespace {

using test::TestApp;

TEST(PageSettingsFile, ChangesOnlyTheKeysGivenAndKeepsTheFileTheUsersAlone) {
  TestApp app;
  ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.theme", "dark"}, {"sonvella.volume", "0.5"}}));
  // A page that never saw the theme change only sends its own key: the theme stays.
  ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.volume", "0.25"}, {"sonvella.never", std::nullopt}}));
  EXPECT_EQ(load_page_settings(*app.app), (PageSettings{{"sonvella.theme", "dark"}, {"sonvella.volume", "0.25"}}));
  ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.theme", std::nullopt}}));
  EXPECT_EQ(load_page_settings(*app.app), (PageSettings{{"sonvella.volume", "0.25"}}));

  struct stat info {};
  ASSERT_EQ(::stat(page_settings_path(*app.app).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(app.read_data_file("page-settings.json"), R"({"sonvella.volume":"0.25"})");
}

TEST(PageSettingsFile, ConcurrentChangesOfDifferentKeysAreAllKept) {
  TestApp app;
  constexpr int threads = 8, changes = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&app, t] {
      for (int i = 0; i < changes; ++i)
        ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.k" + std::to_string(t), std::to_string(i)}}));
    });
  for (auto& writer : writers) writer.join();
  const auto settings = load_page_settings(*app.app);
  ASSERT_EQ(settings.size(), std::size_t{threads});
  for (const auto& [key, value] : settings) EXPECT_EQ(value, std::to_string(changes - 1)) << key;
}

TEST(PageSettingsFile, ADamagedFileReadsAsEmptyAndIsKeptAsideUnderANewNameAtTheNextChange) {
  const std::string damaged_texts[] = {
      R"({"sonvella.queue":"{\"tracks\":[)",           // cut short
      R"(["sonvella.theme","dark"])",                  // not an object
      R"({"sonvella.volume":0.5})",                    // a value that isn't text
      R"({"sonvella.theme":"dark","sonvella.theme":"light"})",  // a key twice
  };
  TestApp app;
  std::vector<std::string> kept;
  for (const auto& damaged : damaged_texts) {
    app.write_data_file("page-settings.json", damaged);
    EXPECT_EQ(load_page_settings(*app.app), PageSettings{}) << damaged;
    EXPECT_EQ(app.read_data_file("page-settings.json"), damaged) << "reading alone changes nothing";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.theme", "light"}}));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("page-settings.json couldn't be read; it was kept as"), std::string::npos) << errors;
    EXPECT_EQ(load_page_settings(*app.app), (PageSettings{{"sonvella.theme", "light"}}));
    kept.push_back(damaged);
  }
  // Every damaged copy is still there, none written over by the next one.
  std::vector<std::string> found;
  for (const auto& path : app.kept_aside("page-settings.json")) found.push_back(app.read_data_file(path.filename().string()));
  std::sort(found.begin(), found.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(found, kept);
}

// Only a file as the program writes it is read: what else is at the name (put there by another user
// or program, to feed the page its settings or to learn them) is not, and is kept aside at the
// next change like a damaged file, the new file written in its place and nothing through it.
TEST(PageSettingsFile, AnythingButTheUsersOwnSingleFileIsNotReadAndIsKeptAside) {
  const std::string planted = R"({"sonvella.theme":"planted"})";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& elsewhere)> plant;
  };
  const Case cases[] = {
      {"a link to a file elsewhere", [](const auto& file, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, file); }},
      {"a second name of a file elsewhere", [](const auto& file, const auto& elsewhere) { std::filesystem::create_hard_link(elsewhere, file); }},
      {"another user's file",
       [&](const auto& file, const auto&) {
         ASSERT_TRUE(platform::replace_file(file, planted));
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    TestApp app;
    if (c.what == std::string_view("another user's file") && ::geteuid() != 0) continue;  // only root can give a file away
    const auto elsewhere = app.root.path() / "elsewhere.json";
    ASSERT_TRUE(platform::replace_file(elsewhere, planted));
    const auto file = page_settings_path(*app.app);
    ASSERT_TRUE(platform::make_folders(app.data()));
    c.plant(file, elsewhere);
    EXPECT_EQ(load_page_settings(*app.app), PageSettings{}) << c.what;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(change_page_settings(*app.app, {{"sonvella.volume", "0.5"}})) << c.what;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("page-settings.json couldn't be read; it was kept as"), std::string::npos) << c.what << errors;
    EXPECT_EQ(app.kept_aside("page-settings.json").size(), 1u) << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid()) << c.what;
    EXPECT_EQ(load_page_settings(*app.app), (PageSettings{{"sonvella.volume", "0.5"}})) << c.what;
    EXPECT_EQ(platform::read_whole_file(elsewhere).value_or(""), planted) << c.what << ": written through";
  }
}

TEST(PageSettingsCommands, ChangeWritesTheKeysAndTellsTheOtherPagesWhoChangedThem) {
  TestApp app;
  std::vector<nlohmann::ordered_json> heard;
  const auto subscription = app.app->events().subscribe([&heard](const Event& event) {
    if (event.name == "page-settings-changed") heard.push_back(event.payload);
  });
  const auto changes = nlohmann::json{{"sonvella.theme", "dark"}, {"sonvella.queue", nullptr}};
  ASSERT_TRUE(test::run_command(*app.app, "change_page_settings", {{"changes", changes}, {"page", "p1"}}));
  app.app->events().unsubscribe(subscription);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(nlohmann::json(heard[0]), (nlohmann::json{{"changes", changes}, {"page", "p1"}}));
  auto answer = test::run_command(*app.app, "page_settings");
  ASSERT_TRUE(answer);
  EXPECT_EQ(test::answer_of(answer).dump(), R"({"sonvella.theme":"dark"})");

  // What isn't text or null, or a key of no length, is refused, and nothing is written.
  for (const auto& bad : {nlohmann::json{{"sonvella.volume", 0.5}}, nlohmann::json{{"", "x"}},
                          nlohmann::json::array(), nlohmann::json{{std::string(201, 'k'), "x"}}}) {
    auto refused = test::run_command(*app.app, "change_page_settings", {{"changes", bad}});
    EXPECT_FALSE(refused) << bad.dump();
  }
  EXPECT_EQ(app.read_data_file("page-settings.json"), R"({"sonvella.theme":"dark"})");
}

}  // namespace
}  // namespace sonvella
