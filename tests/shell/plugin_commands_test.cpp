// The shell's plugin commands: which calls the permission table lets through, and what the granted
// opener and dialog commands ask of the desktop.
#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/core/commands/command_table.h"
#include "apps/desktop/core/commands/dispatcher.h"
#include "apps/desktop/shell/plugin_commands.h"
#include "shell_test_support.h"

namespace sonvella {
namespace {

using test::TestApp;

// Builds a call the way the dispatcher receives it. The calling window is known only from a
// header, so a null window leaves the header out and gives a call from an unnamed window.
CommandCall plugin_call(std::string name, nlohmann::json arguments = nlohmann::json::object(), const char* window = "main") {
  CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(arguments);
  if (window) call.headers.emplace_back(std::string(window_label_header), window);
  return call;
}

TEST(PluginPermissions, TheTableItsWindowAndItsScopesDecide) {
  struct Case {
    const char* name;
    nlohmann::json arguments;
    const char* window;
    const char* refusal;  // the start of the refusal text, or null when the call may run
  };
  const Case cases[] = {
      {"plugin:app|version", {}, "main", nullptr},
      {"plugin:dialog|open", {{"options", {{"directory", true}}}}, "main", nullptr},
      {"plugin:window|set_fullscreen", {{"value", true}}, "main", nullptr},
      {"plugin:window|is_fullscreen", {}, "main", nullptr},
      {"plugin:opener|open_path", {{"path", "/etc"}}, "main", nullptr},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/etc/hosts"}}}, "main", nullptr},
      {"plugin:opener|open_url", {{"url", "https://musicbrainz.org/cdtoc/attach?id=x"}}, "main", nullptr},
      {"plugin:opener|open_url", {{"url", "mailto:help@sonvella.com"}}, "main", nullptr},
      {"plugin:opener|open_url", {{"url", "tel:+3545551234"}}, "main", nullptr},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "main", "plugin:opener|open_url isn't allowed for that address"},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, "main", "plugin:opener|open_url isn't allowed for that address"},
      {"plugin:opener|open_url", {{"url", "https://"}}, "main", "plugin:opener|open_url isn't allowed for that address"},
      {"plugin:dialog|save", {}, "main", "plugin:dialog|save isn't allowed: Sonvella's page can't call it"},
      {"plugin:dialog|message", {}, "main", "plugin:dialog|message isn't allowed"},
      {"plugin:dialog|ask", {}, "main", "plugin:dialog|ask isn't allowed"},
      {"plugin:dialog|confirm", {}, "main", "plugin:dialog|confirm isn't allowed"},
      {"plugin:window|set_size", {}, "main", "plugin:window|set_size isn't allowed"},
      {"plugin:window|close", {}, "main", "plugin:window|close isn't allowed"},
      {"plugin:updater|check", {}, "main", "plugin:updater|check isn't allowed"},
      {"plugin:window-state|save_window_state", {}, "main", "plugin:window-state|save_window_state isn't allowed"},
      {"plugin:app|version", {}, nullptr, "plugin:app|version isn't allowed: only Sonvella's main window may call it"},
      {"plugin:app|version", {}, "frame", "plugin:app|version isn't allowed: only Sonvella's main window"},
      {"get_settings", {}, nullptr, nullptr},  // the program's own commands are not the table's
  };
  for (const auto& c : cases) {
    const auto refused = refuse_plugin_call(plugin_call(c.name, c.arguments, c.window));
    if (!c.refusal) {
      EXPECT_FALSE(refused) << c.name << " " << c.arguments << ": " << refused.value_or("");
    } else {
      // This has to be an ASSERT: the next line reads the refusal text, which must exist.
      ASSERT_TRUE(refused) << c.name << " " << c.arguments;
      // Comparing only the start lets a row give just the part of the message that matters to it.
      EXPECT_TRUE(refused->starts_with(c.refusal)) << *refused;
    }
  }
}

TEST(PluginCommands, TheOpenerAndTheDialogAnswerThroughTheDispatcher) {
  TestApp test;
  CommandTable table;
  add_plugin_commands(table);
  // The permission check is handed to the dispatcher, so the calls below pass through the same
  // decision as in the test above before a command runs.
  Dispatcher dispatcher(*test.app, table, refuse_plugin_call);
  const auto run = [&](std::string name, nlohmann::json arguments, const char* window = "main") {
    // The result has two layers. The outer one is opened with * or ->, and the inner one holds the
    // command's answer or its error. ASSERT_TRUE(*run(...)) therefore checks that the command
    // itself succeeded, not merely that a result came back.
    return dispatcher.invoke_and_wait(plugin_call(std::move(name), std::move(arguments), window));
  };
  const auto folder = test.root.path() / "Rips";
  std::filesystem::create_directories(folder);
  // The file has to exist, because revealing a missing one fails, as the call for gone.flac shows
  // further down.
  std::ofstream(folder / "01.flac") << "x";

  EXPECT_EQ(std::get<nlohmann::ordered_json>((*run("plugin:app|version", {}))->value), "0.4.74");
  ASSERT_TRUE(*run("plugin:opener|open_path", {{"path", folder.string()}}));
  ASSERT_TRUE(*run("plugin:opener|reveal_item_in_dir", {{"paths", {(folder / "01.flac").string()}}}));
  ASSERT_TRUE(*run("plugin:opener|open_url", {{"url", "https://musicbrainz.org/"}}));
  EXPECT_EQ(test.opener.opened, (std::vector<std::string>{"file://" + folder.string(), "https://musicbrainz.org/"}));
  EXPECT_EQ(test.opener.revealed, (std::vector<std::filesystem::path>{folder / "01.flac"}));

  // Refused and failed calls reach nothing on the desktop.
  EXPECT_EQ(run("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})->error(),
            "plugin:opener|open_url isn't allowed for that address: Sonvella opens only mailto:, tel:, http:// and https:// addresses");
  // The address itself is allowed, so this refusal is about the "with" argument: the caller may
  // not choose the program.
  EXPECT_EQ(run("plugin:opener|open_url", {{"url", "https://a.example/"}, {"with", "xterm"}})->error(),
            "Sonvella opens things only with the program the system chooses");
  // Here the permission table lets the call through, and the command fails because the file is
  // missing.
  EXPECT_EQ(run("plugin:opener|reveal_item_in_dir", {{"paths", {(folder / "gone.flac").string()}}})->error(),
            (folder / "gone.flac").string() + " isn't there any more");
  // Still the two addresses from the successful calls above; the failed ones added none.
  EXPECT_EQ(test.opener.opened.size(), 2u);

  // The chooser's answer (none here: cancelled) is null; without a window full screen fails in words.
  EXPECT_EQ(std::get<nlohmann::ordered_json>((*run("plugin:dialog|open", {{"options", {{"directory", true}}}}))->value), nullptr);
  // The null answer alone could also come from a command that did nothing, so the record of shown
  // dialogs proves that the chooser was really asked for.
  EXPECT_EQ(test.dialogs->shown().back().kind, "open");
  EXPECT_EQ(run("plugin:window|set_fullscreen", {{"value", true}})->error(), "There's no window to fill the screen with");
  // Asking for the state without a window is no error, unlike changing it: the answer is simply
  // false.
  EXPECT_EQ(std::get<nlohmann::ordered_json>((*run("plugin:window|is_fullscreen", {}))->value), false);
}

TEST(PluginCommands, ScriptedDialogsAnswerOneOrSeveralPaths) {
  // Each call to open uses up one entry of the script, in order. An entry is either a single path
  // or a list of paths.
  auto dialogs = platform::make_scripted_dialogs(R"(["/music/a", ["/music/b", "/music/c"], ["/music/d", "/music/e"]])");
  platform::OpenDialogOptions several;
  several.multiple = true;
  EXPECT_EQ(dialogs->open({}), (std::vector<std::filesystem::path>{"/music/a"}));
  EXPECT_EQ(dialogs->open(several), (std::vector<std::filesystem::path>{"/music/b", "/music/c"}));
  // The third entry lists two paths, but this call doesn't allow several, so only the first,
  // /music/d, is returned and /music/e is dropped.
  EXPECT_EQ(dialogs->open({}), (std::vector<std::filesystem::path>{"/music/d"}));
  // With the script used up the answer is nullopt, the same as a cancelled dialog.
  EXPECT_EQ(dialogs->open({}), std::nullopt);
}

}  // namespace
}  // namespace sonvella
