// The audio-CD AutoPlay handler: mimeapps.list edits that keep the rest of the file, the desktop
// entry, turning the program's handler on and off, and remembering the earlier handler first.
#include <gtest/gtest.h>

#include "apps/desktop/shell/autoplay.h"
#include "apps/desktop/shell/settings.h"
#include "platform/autoplay_registration.h"
#include "platform/program_file.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {
namespace {

using platform::cd_autoplay_handler_name;
using test::TestApp;

class Autoplay : public testing::Test {
 protected:
  TestApp app_;
  // Derived from app_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  platform::AutoplayPlaces places_ = autoplay_places(*app_.app);
  std::optional<std::filesystem::path> program_ = std::filesystem::path("/opt/Sonvella/sonvella");

  std::filesystem::path mimeapps() const { return places_.config_home / "mimeapps.list"; }
  // The marker makes a file that can't be read fail a comparison visibly, instead of passing for
  // an empty one.
  std::string mimeapps_text() const { return platform::read_whole_file(mimeapps()).value_or("<missing>"); }
};

TEST_F(Autoplay, PlacesAreTheUsersConfigAndDataHomes) {
  EXPECT_EQ(places_.config_home, app_.root.path() / "config");
  EXPECT_EQ(places_.data_home, app_.root.path() / "data");
}

TEST_F(Autoplay, HandlerEditsKeepTheRestOfMimeapps) {
  ASSERT_TRUE(platform::replace_file(mimeapps(),
                                     "# mine\n[Added Associations]\nx-content/audio-cdda=rhythmbox.desktop;\n\n"
                                     "[Default Applications]\ntext/html=firefox.desktop\n"
                                     "x-content/audio-cdda = vlc.desktop;\n\n[Other]\nkey=value\n"));
  // The spaces around the equals sign and the closing semicolon are not part of the name. The
  // rhythmbox line has the same key but stands in another section, so it doesn't count.
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "vlc.desktop");

  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, cd_autoplay_handler_name));
  // The line is replaced where it stood and written in the plain form, without spaces or
  // semicolon. Everything around it stays byte for byte, the comment and blank lines included.
  EXPECT_EQ(mimeapps_text(),
            "# mine\n[Added Associations]\nx-content/audio-cdda=rhythmbox.desktop;\n\n"
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-content/audio-cdda=sonvella-autoplay.desktop\n\n[Other]\nkey=value\n");
  // An empty name takes the line out. The same key under Added Associations has to survive this.
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, ""));
  EXPECT_EQ(mimeapps_text(),
            "# mine\n[Added Associations]\nx-content/audio-cdda=rhythmbox.desktop;\n\n"
            "[Default Applications]\ntext/html=firefox.desktop\n\n[Other]\nkey=value\n");
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "");
  // A section that doesn't hold the type yet gets it at its end, before the next section.
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, "vlc.desktop"));
  // The end of the section is right before the next heading, so the blank line that parted the two
  // sections now stands above the new entry.
  EXPECT_EQ(mimeapps_text(),
            "# mine\n[Added Associations]\nx-content/audio-cdda=rhythmbox.desktop;\n\n"
            "[Default Applications]\ntext/html=firefox.desktop\n\nx-content/audio-cdda=vlc.desktop\n[Other]\nkey=value\n");
}

TEST_F(Autoplay, MissingMimeappsIsCreatedOnlyWhenSomethingIsSet) {
  // Removing a choice that was never made succeeds and must not leave an empty file behind.
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, ""));
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, "vlc.desktop"));
  EXPECT_EQ(mimeapps_text(), "[Default Applications]\nx-content/audio-cdda=vlc.desktop\n");
}

TEST_F(Autoplay, DesktopEntryQuotesTheProgramPath) {
  ASSERT_TRUE(platform::register_cd_autoplay_entry(places_, "/opt/My \"Apps\"/50% $off\\sonvella"));
  const auto entry = platform::read_whole_file(platform::cd_autoplay_entry_path(places_)).value_or("");
  // Two layers of escaping meet here. Quoting for Exec puts a backslash before a quote, a dollar
  // sign or a backslash, and the string rules of desktop entries then double every backslash. In
  // the file a quote therefore has two backslashes before it, and the single backslash of the path
  // has become four. The percent sign is doubled because a single one starts a field code such as
  // %u.
  EXPECT_NE(entry.find("\nExec=\"/opt/My \\\\\"Apps\\\\\"/50%% \\\\$off\\\\\\\\sonvella\" %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-content/audio-cdda;\n"), std::string::npos);
  ASSERT_TRUE(platform::unregister_cd_autoplay_entry(places_));
  EXPECT_FALSE(std::filesystem::exists(platform::cd_autoplay_entry_path(places_)));
  EXPECT_TRUE(platform::unregister_cd_autoplay_entry(places_));  // already gone counts as removed
}

TEST_F(Autoplay, OnRemembersTheEarlierHandlerAndOffPutsItBack) {
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, "vlc.desktop"));
  // Turning on has three effects checked below: the handler is switched, the desktop entry is
  // written, and the earlier handler goes into the settings.
  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, true));
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), cd_autoplay_handler_name);
  EXPECT_TRUE(std::filesystem::exists(platform::cd_autoplay_entry_path(places_)));
  EXPECT_EQ(cd_autoplay(places_, program_), true);
  Settings settings = load_settings(*app_.app);
  EXPECT_EQ(settings.autoplay_before, (Choice{0, "vlc.desktop"}));
  EXPECT_TRUE(settings.autoplay_offered);

  // A second "on" never takes the program's own handler for the earlier one.
  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, true));
  EXPECT_EQ(load_settings(*app_.app).autoplay_before, (Choice{0, "vlc.desktop"}));

  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, false));
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "vlc.desktop");
  EXPECT_FALSE(std::filesystem::exists(platform::cd_autoplay_entry_path(places_)));
  EXPECT_EQ(cd_autoplay(places_, program_), false);
  settings = load_settings(*app_.app);
  // Turning off uses up the remembered handler, so the next "on" records whatever is set by then.
  // That the offer was made stays recorded.
  EXPECT_EQ(settings.autoplay_before, std::nullopt);
  EXPECT_TRUE(settings.autoplay_offered);
}

TEST_F(Autoplay, WithoutAnEarlierHandlerOffRemovesTheChoice) {
  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, true));
  // An empty name is remembered here, which is not the same as nullopt: it says that "on" ran and
  // found no handler.
  EXPECT_EQ(load_settings(*app_.app).autoplay_before, (Choice{0, ""}));
  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, false));
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "");
  // Only the entry goes; the heading that "on" created stays in the file.
  EXPECT_EQ(mimeapps_text(), "[Default Applications]\n");

  // Off with nothing remembered, or with the program's own name remembered, removes the choice.
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, cd_autoplay_handler_name));
  // This sets up a state in which putting back the remembered name would leave the program's
  // handler active after "off".
  ASSERT_TRUE(update_settings(*app_.app, [](Settings& s) { s.autoplay_before = Choice{0, std::string(cd_autoplay_handler_name)}; }));
  ASSERT_TRUE(set_cd_autoplay(*app_.app, places_, program_, false));
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "");
}

TEST_F(Autoplay, HandlerNameIsComparedExactly) {
  // The name differs from the program's own only in case, and it counts as another program's
  // handler.
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, "Sonvella-Autoplay.desktop"));
  EXPECT_EQ(cd_autoplay(places_, program_), false);
  // Without a program path the answer is neither on nor off but nullopt.
  EXPECT_EQ(cd_autoplay(places_, std::nullopt), std::nullopt);
}

TEST_F(Autoplay, WithoutAProgramPathNothingIsTouched) {
  auto result = set_cd_autoplay(*app_.app, places_, std::nullopt, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Install the app first");
  // Neither file may exist afterwards: the refusal comes before the earlier handler is saved and
  // before mimeapps.list is written.
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));
  EXPECT_FALSE(std::filesystem::exists(settings_path(*app_.app)));
}

TEST_F(Autoplay, EarlierHandlerIsSavedBeforeAnythingCanFail) {
  ASSERT_TRUE(platform::set_cd_autoplay_handler(places_, "vlc.desktop"));
  // The desktop entry can't be written: its folder is a file.
  ASSERT_TRUE(platform::replace_file(places_.data_home / "applications", "not a folder"));
  auto result = set_cd_autoplay(*app_.app, places_, program_, true);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  // The failed desktop entry leaves the old handler in force, so the system is not pointed at an
  // entry that doesn't exist.
  EXPECT_EQ(platform::read_cd_autoplay_handler(places_), "vlc.desktop");
  const Settings settings = load_settings(*app_.app);
  // The earlier handler is already in the settings although the command failed. Saving it first
  // means that no later step can replace the handler while its name is still unrecorded.
  EXPECT_EQ(settings.autoplay_before, (Choice{0, "vlc.desktop"}));
  EXPECT_FALSE(settings.autoplay_offered);  // the command didn't succeed
}

TEST_F(Autoplay, CommandsWorkThroughTheTable) {
  auto answer = test::run_command(*app_.app, "cd_autoplay");
  ASSERT_TRUE(answer);
  // False rather than null shows that the command found a program path by itself, since
  // cd_autoplay without one gives nullopt.
  EXPECT_EQ(test::answer_of(answer), false);
  ASSERT_TRUE(test::run_command(*app_.app, "set_cd_autoplay", {{"on", true}}));
  answer = test::run_command(*app_.app, "cd_autoplay");
  ASSERT_TRUE(answer);
  EXPECT_EQ(test::answer_of(answer), true);
  const auto entry = platform::read_whole_file(platform::cd_autoplay_entry_path(places_)).value_or("");
  // The command registers the running program, which is the test binary here. The path is searched
  // for unescaped, so this holds only where it has no character that the entry escapes, such as a
  // dollar or percent sign.
  EXPECT_NE(entry.find(platform::program_file_path()->string()), std::string::npos) << entry;
  // Text is not converted to a boolean; the refusal names the argument, the command and the type
  // it got.
  auto refused = test::run_command(*app_.app, "set_cd_autoplay", {{"on", "yes"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid args `on` for command `set_cd_autoplay`: invalid type: string \"yes\", expected a boolean");
}

}  // namespace
}  // namespace sonvella
