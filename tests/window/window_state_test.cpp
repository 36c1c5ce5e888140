/*
 * Checks that a window's size, place and flags survive a trip through a JSON file, and that they
 * are then fitted to a monitor. The file tests work in a temporary folder made anew for each test,
 * saving or writing a file by hand and loading it back. Saving answers with an empty string on
 * success, and loading gives an empty result when no state can be read. The fitting tests need no
 * files: they run a table of states and work areas through fit_to_work_area.
 */
#include "platform/gtk/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace sonvella::platform {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/window-state-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

  std::filesystem::path folder_;
};

TEST_F(WindowStateTest, SavedStateComesBackWhole) {
  // The numbers all differ, so two swapped fields would show, and x is negative as on a monitor
  // left of the main one.
  const WindowState saved{.width = 1000, .height = 700, .x = -1500, .y = 40, .prev_x = 12, .prev_y = 34,
                          .maximized = true, .visible = false, .decorated = false, .fullscreen = true};
  // The "new" folder doesn't exist yet, so saving has to create it.
  const auto file = folder_ / "new" / ".window-state.json";
  ASSERT_EQ(save_window_state(file, saved), "");
  const auto loaded = load_window_state(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 1000);
  EXPECT_EQ(loaded->height, 700);
  EXPECT_EQ(loaded->x, -1500);
  EXPECT_EQ(loaded->y, 40);
  EXPECT_EQ(loaded->prev_x, 12);
  EXPECT_EQ(loaded->prev_y, 34);
  EXPECT_TRUE(loaded->maximized);
  EXPECT_FALSE(loaded->visible);
  EXPECT_FALSE(loaded->decorated);
  EXPECT_TRUE(loaded->fullscreen);
}

TEST_F(WindowStateTest, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
  const auto file = folder_ / ".window-state.json";
  write(file, "old");
  ASSERT_EQ(save_window_state(file, WindowState{.width = 800, .height = 600}), "");
  EXPECT_EQ(load_window_state(file)->width, 800);
  int entries = 0;
  // The iterator also lists dot files, so a leftover temporary file would make the count 2.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(WindowStateTest, SaveFailureIsReported) {
  // A regular file where the parent folder should be makes the save fail even for root, which
  // permission bits would not.
  const auto blocker = folder_ / "not-a-folder";
  write(blocker, "x");
  EXPECT_NE(save_window_state(blocker / ".window-state.json", WindowState{}), "");
}

TEST_F(WindowStateTest, UnreadableFilesGiveNoState) {
  EXPECT_FALSE(load_window_state(folder_ / "missing.json"));
  // "[1, 2]" and "42" are valid JSON but not objects; the others don't parse.
  for (const char* text : {"", "not json", "[1, 2]", "{\"width\": 3", "42"}) {
    write(folder_ / "bad.json", text);
    EXPECT_FALSE(load_window_state(folder_ / "bad.json")) << text;
  }
  // A pipe at its name answers at once rather than hold the window's start.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.json").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here.
  EXPECT_FALSE(load_window_state(folder_ / "pipe.json"));
}

TEST_F(WindowStateTest, MistypedFieldsKeepTheirDefaults) {
  // 600.5 isn't whole, 1e20 and 99999999999 are beyond a 32-bit integer, and 1 is a number, not a
  // boolean. The good fields among them, prev_x and fullscreen, must still be read.
  write(folder_ / "odd.json",
        R"({"width": "wide", "height": 600.5, "x": 1e20, "y": 99999999999, "prev_x": -5,
            "maximized": 1, "visible": null, "fullscreen": true, "extra": [1]})");
  const auto state = load_window_state(folder_ / "odd.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 0);
  EXPECT_EQ(state->height, 0);
  EXPECT_EQ(state->x, 0);
  EXPECT_EQ(state->y, 0);
  EXPECT_EQ(state->prev_x, -5);
  EXPECT_FALSE(state->maximized);
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->fullscreen);
}

// The first size and a restored one, against the work area of the monitor the window opens on.
TEST(FitToWorkArea, TheFramedWindowStaysOnTheWorkArea) {
  struct Case {
    const char* what;
    WindowState state;
    ScreenArea area;
    int width, height, x, y;
    FrameSize frame = kFrameAllowance;
  };
  // The default frame takes 16 by 48 in these rows: on 1280x800 the height is cut to 800 - 48 =
  // 752, and an 800x600 window moves back to x = 1280 - 800 - 16 = 464 and y = 800 - 600 - 48 =
  // 152. With the {2, 25} frame the lowest y for a height of 752 is 800 - 752 - 25 = 23. An empty
  // area changes nothing.
  const Case cases[] = {
      {"the first size on a 1280x800 screen", {.width = 1240, .height = 820}, {0, 0, 1280, 800}, 1240, 752, 0, 0},
      {"a size saved on a larger screen", {.width = 1900, .height = 1100, .x = 10, .y = 10}, {0, 0, 1366, 768}, 1350, 720, 0, 0},
      {"a panel at the top", {.width = 1000, .height = 900, .x = 50, .y = 0}, {0, 32, 1280, 768}, 1000, 720, 50, 32},
      {"a monitor to the right, place kept", {.width = 800, .height = 600, .x = 2000, .y = 100}, {1920, 0, 1280, 1024}, 800, 600, 2000, 100},
      {"past the right edge, moved back", {.width = 800, .height = 600, .x = 700, .y = 400}, {0, 0, 1280, 800}, 800, 600, 464, 152},
      {"a tiny screen keeps the minimum", {.width = 1240, .height = 820}, {0, 0, 640, 480}, 720, 560, 0, 0},
      {"no monitor known", {.width = 1240, .height = 820, .x = 5, .y = 6}, {}, 1240, 820, 5, 6},
      {"a window that fits in its real frame stays", {.width = 1240, .height = 752, .x = 20, .y = 23}, {0, 0, 1280, 800}, 1240, 752, 20, 23, {2, 25}},
      {"past the bottom in its real frame, moved up", {.width = 1240, .height = 752, .x = 20, .y = 40}, {0, 0, 1280, 800}, 1240, 752, 20, 23, {2, 25}},
  };
  for (const auto& c : cases) {
    WindowState state = c.state;
    // Changes the state in place, hence the copy above. 720 by 560 is the minimum size, which wins
    // over a smaller screen.
    fit_to_work_area(state, c.area, 720, 560, c.frame);
    EXPECT_EQ(state.width, c.width) << c.what;
    EXPECT_EQ(state.height, c.height) << c.what;
    EXPECT_EQ(state.x, c.x) << c.what;
    EXPECT_EQ(state.y, c.y) << c.what;
  }
}

}  // namespace
}  // namespace sonvella::platform
