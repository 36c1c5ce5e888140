// The updater against the fake update host, with packages signed at test time by minisign: what
// each check shows, what it downloads, which signatures it refuses, the loop's schedule on a fake
// clock, and the one-check-at-a-time rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>

#include "apps/desktop/shell/minisign.h"
#include "apps/desktop/shell/updater.h"
#include "tests/shell/fake_update_server.h"
#include "tests/shell/shell_test_support.h"

namespace sonvella {
namespace {

using test::TestApp;
using Kind = UpdateCheckOutcome::Kind;

// Gives the raw status from std::system, which is 0 when the command ran and exited with 0.
// Callers compare it with 0 and nothing else.
int run(const std::string& command) { return std::system(command.c_str()); }

// Packs three bytes into 24 bits and cuts them into four digits of 6 bits, padding a short last
// group with =. The single byte M (77) gives n = 0x4D0000, whose first digits are 19 and 16, so
// the result is TQ==. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or above from becoming negative and setting
    // all the higher bits. Bytes past the end count as 0.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    // The third digit holds bits of the second byte and the fourth belongs to the third byte
    // alone, so each becomes padding when its byte is absent.
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// A key pair made by minisign for this test.
struct SigningKey {
  std::filesystem::path secret, public_file;
  // The folder must already exist. The paths go to the shell unquoted, so they must hold no spaces
  // or other characters that the shell treats specially.
  SigningKey(const std::filesystem::path& dir, const std::string& name) {
    secret = dir / (name + ".key");
    public_file = dir / (name + ".pub");
    // -G makes a key pair and -W leaves the secret key without a password, so that signing later
    // doesn't stop to ask for one. EXPECT is used because GoogleTest's ASSERT macros can't return
    // from a constructor.
    EXPECT_EQ(run(std::string(SONVELLA_MINISIGN) + " -G -W -q -p " + public_file.string() + " -s " + secret.string() +
                  " > /dev/null"),
              0);
  }
  // Encodes the whole .pub file, its comment line included, because that is the form in which the
  // updater's configuration carries a key. A file that can't be read gives an empty string.
  std::string public_key_base64() const { return base64(platform::read_whole_file(public_file).value_or("")); }
  // The .minisig text for `file`; `legacy` makes the pure "Ed" form instead of the prehashed one.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const {
    EXPECT_EQ(run(std::string(SONVELLA_MINISIGN) + (legacy ? " -S -l" : " -S") + " -s " + secret.string() + " -m " +
                  file.string() + " -t 'Sonvella release' > /dev/null"),
              0);
    return platform::read_whole_file(file.string() + ".minisig").value_or("");
  }
};

class RecordingInstaller final : public UpdateInstaller {
 public:
  // The packages handed over, in order. An empty list shows that no update got as far as being
  // installed.
  std::vector<std::string> installed;
  // Reports success without replacing or restarting anything, so the test process lives on to
  // inspect what was handed over.
  std::expected<void, std::string> install(const AvailableUpdate&, const std::string& package) override {
    installed.push_back(package);
    return {};
  }
  // Its own words, so that a box that doesn't ask the installer shows.
  std::string what_update_now_does() const override { return "The recorder keeps it."; }
};

// Time stands still except when the loop sleeps or a test moves it.
class FakeClockSleeper final : public UpdateSleeper {
 public:
  std::chrono::seconds now{0};
  std::vector<std::pair<std::chrono::seconds, std::chrono::seconds>> sleeps;  // (when, how long)
  // How many sleeps succeed before one is refused. Left at 0, a loop is stopped at its very first
  // sleep.
  std::size_t allowed_sleeps = 0;
  bool sleep_for(std::chrono::seconds duration) override {
    // Recorded before the limit is tested, so the refused sleep is in the list too: with 3 allowed
    // sleeps the list ends up with 4 entries.
    sleeps.emplace_back(now, duration);
    // A refused sleep is what ends the update loop. Without it run_update_loop would not return to
    // the test.
    if (sleeps.size() > allowed_sleeps) return false;
    now += duration;
    return true;
  }
};

class UpdaterTest : public testing::Test {
 protected:
  // The order of the members matters. The server and the key are built from the path of work_, and
  // updater_ refers to the application, so it comes later and is destroyed first.
  TestApp app_;
  test::TempFolder work_;
  test::FakeUpdateServer server_{work_.path() / "host"};
  SigningKey key_{work_.path(), "release"};
  // Borrowed from updater_, which owns the installer. It is valid until the next make_updater call
  // replaces both.
  RecordingInstaller* installer_ = nullptr;
  std::unique_ptr<Updater> updater_;
  const std::string package_ = std::string(300000, 'P') + "the new Sonvella";

  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without a server.
    ASSERT_NE(server_.port(), 0);
    make_updater(key_.public_key_base64());
  }
  // Builds an updater with no memory of earlier offers or failed downloads. Tests call it again to
  // start a round afresh, while the server and the recorded dialogs carry on from before.
  void make_updater(const std::string& public_key) {
    auto installer = std::make_unique<RecordingInstaller>();
    // Taken before the move below, after which the local pointer is empty.
    installer_ = installer.get();
    updater_ = std::make_unique<Updater>(*app_.app, UpdateConfig{server_.manifest_url(), public_key, "linux-x86_64"},
                                         std::move(installer));
  }
  // Publishes `bytes` as version `version`, signed by `signer` (after `edit` changes the signature).
  void publish(const std::string& version, const std::string& bytes, const SigningKey& signer,
               const std::function<void(std::string&)>& edit = nullptr, bool legacy = false) {
    const auto file = server_.dir() / "packages" / "Sonvella-x86_64.AppImage";
    ASSERT_TRUE(platform::replace_file(file, bytes));
    // Signs the file as it lies on the server, so the bytes must be written first. The edit then
    // works on the plain .minisig text, before it is encoded for the manifest.
    std::string signature = signer.sign(file, legacy);
    if (edit) edit(signature);
    server_.set_manifest({{"version", version},
                          {"notes", "Faster scans"},
                          {"platforms",
                           {{"linux-x86_64", {{"url", "{base}/packages/Sonvella-x86_64.AppImage"},
                                              {"signature", base64(signature)}}}}}});
  }
  std::size_t confirmations() {
    std::size_t n = 0;
    // Adds the comparison as 0 or 1, so message boxes and other dialogs aren't counted.
    for (const auto& shown : app_.dialogs->shown()) n += shown.kind == "confirm";
    return n;
  }
};

TEST_F(UpdaterTest, NoNewerVersionIsQuietInTheBackgroundAndSaidOnRequest) {
  publish("0.4.74", package_, key_);
  EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::not_found);
  EXPECT_TRUE(app_.dialogs->shown().empty());
  // The check only returns an outcome; the box comes from report_update_check. The background
  // check above is never reported, which is why it stays silent.
  const auto outcome = updater_->check_and_install_update(true);
  updater_->report_update_check(outcome);
  const auto shown = app_.dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Sonvella is up to date");
  EXPECT_EQ(shown[0].text, "Sonvella 0.4.74 is the newest version.");
  // The manifest alone settles that nothing is newer, so the package must not be fetched.
  EXPECT_EQ(server_.count("/packages/"), 0u);
}

TEST_F(UpdaterTest, LaterSilencesBackgroundChecksButNotAManualOne) {
  publish("0.4.75", package_, key_);
  // Used up in order by the boxes that really open: the first background check, the manual check,
  // then the offer of 0.4.76. The second background check opens none and so must not use one.
  app_.dialogs->answers = {false, false, true};
  EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::found);
  const auto shown = app_.dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Update Sonvella");
  EXPECT_EQ(shown[0].text, "Sonvella 0.4.75 is ready. The recorder keeps it.");

  // The outcome is still found, but the version has already been declined in this run. Neither the
  // box nor the download is repeated, so both counts stay at 1.
  EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::found);
  EXPECT_EQ(confirmations(), 1u);
  EXPECT_EQ(server_.count("/packages/"), 1u);

  // A check the user asks for ignores the earlier answer: it downloads the package again and shows
  // the box again.
  EXPECT_EQ(updater_->check_and_install_update(true).kind, Kind::found);  // "Later" again
  EXPECT_EQ(confirmations(), 2u);
  EXPECT_EQ(server_.count("/packages/"), 2u);
  EXPECT_TRUE(installer_->installed.empty());

  // A version other than the one offered is offered at the next background check.
  publish("0.4.76", package_ + "!", key_);
  EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::found);  // "Update now"
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0], package_ + "!");
}

TEST_F(UpdaterTest, FailedDownloadIsNotRetriedInTheBackground) {
  publish("0.4.75", package_, key_);
  for (const nlohmann::json& fault : {nlohmann::json(404), nlohmann::json("truncate")}) {
    SCOPED_TRACE(fault.dump());
    // The second round publishes the same version. The updater of the first round would remember
    // its failed download and skip the attempt this round needs to see.
    make_updater(key_.public_key_base64());
    server_.set_faults({{"package", fault}});
    // The server's count runs on across the rounds, so the checks below are relative to its value
    // here.
    const std::size_t before = server_.count("/packages/");
    const auto first = updater_->check_and_install_update(false);
    EXPECT_EQ(first.kind, Kind::failed);
    EXPECT_TRUE(first.error.starts_with("The update package")) << first.error;
    // The version is still reported as found, but the package isn't fetched again. Otherwise a
    // broken package would be downloaded anew at every background check.
    EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::found);
    EXPECT_EQ(server_.count("/packages/"), before + 1);
    // A manual check tries the download again in spite of the remembered failure, hence the second
    // request.
    EXPECT_EQ(updater_->check_and_install_update(true).kind, Kind::failed);
    EXPECT_EQ(server_.count("/packages/"), before + 2);
  }
  EXPECT_EQ(confirmations(), 0u);
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyAreNeverOffered) {
  SigningKey stranger(work_.path(), "stranger");
  struct Case {
    const char* name;
    std::function<void()> publish_it;
  };
  // Each row spoils one thing and leaves the rest valid. In the last one, the first newline ends
  // the comment line, so the character 20 places on lies in the signature line, and flipping its
  // lowest bit is enough to have it refused.
  const std::vector<Case> cases = {
      {"package changed after signing",
       [&] {
         publish("0.4.75", package_, key_);
         // Runs after publish, so the manifest still carries the signature of the bytes that were
         // there before.
         platform::replace_file(server_.dir() / "packages" / "Sonvella-x86_64.AppImage", package_ + "tampered");
       }},
      {"signed with another key", [&] { publish("0.4.75", package_, stranger); }},
      {"trusted comment edited",
       [&] {
         publish("0.4.75", package_, key_, [](std::string& signature) {
           // The replacement has the same 16 characters' length and differs only in case. The
           // signature over the package itself still matches, so only the check of minisign's
           // second signature, which also covers this comment, can refuse it.
           const auto at = signature.find("Sonvella release");
           signature.replace(at, 16, "Sonvella RELEASE");
         });
       }},
      {"signature line damaged",
       [&] { publish("0.4.75", package_, key_, [](std::string& signature) { signature[signature.find('\n') + 20] ^= 1; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_updater(key_.public_key_base64());
    c.publish_it();
    const auto outcome = updater_->check_and_install_update(true);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.error.starts_with("The update package isn't signed by Sonvella")) << outcome.error;
  }
  // The program's key differs from the one that signed: refused as well.
  make_updater(stranger.public_key_base64());
  // Here the package and its signature belong together, and it is the program that holds another
  // key. The message names that cause, which sets it apart from a damaged signature.
  publish("0.4.75", package_, key_);
  EXPECT_EQ(updater_->check_and_install_update(true).error,
            "The update package isn't signed by Sonvella: The signature was made with another key");
  // The dialogs belong to the application and so cover every case above, while installer_ only
  // knows the last updater's packages.
  EXPECT_EQ(confirmations(), 0u);
  EXPECT_TRUE(installer_->installed.empty());
}

TEST_F(UpdaterTest, BothSignatureFormsAreAccepted) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    // Both rounds offer the same version. A new updater hasn't offered it yet, and its new
    // installer makes the expected count 1 in each round.
    make_updater(key_.public_key_base64());
    publish("0.4.75", package_, key_, nullptr, legacy);
    app_.dialogs->answers.push_back(true);
    EXPECT_EQ(updater_->check_and_install_update(false).kind, Kind::found);
    ASSERT_EQ(installer_->installed.size(), 1u);
    EXPECT_EQ(installer_->installed[0], package_);
  }
}

TEST_F(UpdaterTest, ManualFailureShowsTheBoxAndLogsTheCause) {
  struct Case {
    nlohmann::json faults;
    std::string cause;
  };
  publish("0.4.75", package_, key_);
  // The first text ends in a newline and so pins the complete line. The second stops earlier and
  // leaves open what follows, such as the JSON parser's own words.
  const std::vector<Case> cases = {
      {{{"manifest", 500}}, "Update check: The update manifest answered HTTP 500\n"},
      {{{"manifest", "garbage"}}, "Update check: The update manifest isn't JSON"},
  };
  for (const auto& c : cases) {
    server_.set_faults(c.faults);
    testing::internal::CaptureStderr();
    updater_->report_update_check(updater_->check_and_install_update(true));
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(c.cause));
    // Boxes pile up over the cases, so the last one is the one this case produced.
    const auto shown = app_.dialogs->shown().back();
    EXPECT_EQ(shown.title, "Couldn't check for updates");
    // Both manifest failures give the user the same plain text. The real cause appears only on
    // standard error.
    EXPECT_EQ(shown.text, "Sonvella couldn't reach kestle.sonvella.com. Try again in a minute.");
  }
}

// The cause on standard error may quote the manifest's own text: it reaches the terminal with its
// control characters escaped, from a check asked for and from the loop alike.
TEST_F(UpdaterTest, TheCauseOnStandardErrorEscapesControlCharacters) {
  // Escape, ]0; and a closing bell form the sequence with which many terminals let a program set
  // the window title. Printed as it stands, the manifest could act on the user's terminal.
  publish("1\x1b]0;owned\x07", package_, key_);
  // The doubled backslashes stand for visible text: the line must show \x1b as four ordinary
  // characters.
  const std::string line = "Update check: The update manifest names no version: 1\\x1b]0;owned\\x07\n";
  testing::internal::CaptureStderr();
  updater_->report_update_check(updater_->check_and_install_update(true));
  FakeClockSleeper clock;
  // One sleep succeeds and is followed by one check; the next sleep is refused. The loop therefore
  // adds exactly one line to the one from the manual check.
  clock.allowed_sleeps = 1;
  updater_->run_update_loop(clock);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}

TEST_F(UpdaterTest, ManualCheckPastTheManifestSaysWhatFailedAndTellsThePage) {
  std::vector<nlohmann::json> told;
  // The handler writes into a local vector, so it must be unsubscribed before the test ends: the
  // application belongs to the fixture and outlives that vector.
  const auto subscription = app_.app->events().subscribe([&told](const Event& event) {
    if (event.name == "update-check") told.push_back(nlohmann::json::parse(event.payload_text()));
  });
  // A package that doesn't verify is no connection problem: the box and the page say what failed.
  SigningKey stranger(work_.path(), "stranger");
  publish("0.4.75", package_, stranger);
  testing::internal::CaptureStderr();
  // The manifest was read and the package fetched, so the box names the actual failure and not the
  // connection text used when the manifest can't be had.
  updater_->report_update_check(updater_->check_and_install_update(true));
  testing::internal::GetCapturedStderr();
  const auto shown = app_.dialogs->shown().back();
  EXPECT_EQ(shown.title, "Couldn't update Sonvella");
  EXPECT_TRUE(shown.text.starts_with("The update package isn't signed by Sonvella")) << shown.text;
  // Up to date: the box and the page alike.
  publish("0.4.74", package_, key_);
  updater_->report_update_check(updater_->check_and_install_update(true));
  app_.app->events().unsubscribe(subscription);
  // Nothing waits for the events, so both must have been delivered by the time report_update_check
  // returned. The check also guards the indexing below.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["state"], "failed");
  // The page must receive the very text the box showed, so that the two can't tell the user
  // different things.
  EXPECT_EQ(told[0]["message"], shown.text);
  EXPECT_EQ(told[1], (nlohmann::json{{"state", "none"}, {"title", "Sonvella is up to date"}, {"message", "Sonvella 0.4.74 is the newest version."}}));
}

TEST_F(UpdaterTest, LoopChecksAfterTwentySecondsThenAnHourAfterEachCheckEnds) {
  publish("0.4.75", package_, key_);
  FakeClockSleeper clock;
  // Three sleeps succeed and each is followed by a check; the fourth is refused and ends the loop.
  clock.allowed_sleeps = 3;
  // The user leaves the confirmation box open for 50 s before choosing "Later".
  app_.dialogs->on_confirm = [&clock] { clock.now += std::chrono::seconds(50); };
  testing::internal::CaptureStderr();
  updater_->run_update_loop(clock);
  using std::chrono::seconds;
  // The first sleep runs from 0 to 20, and the box moves the clock to 70. The next sleep therefore
  // starts at 70 and ends at 3670, and the one after ends at 7270. Counting the hour from the
  // start of a check would give 20 in place of 70.
  const std::vector<std::pair<seconds, seconds>> expected = {
      {seconds(0), seconds(20)}, {seconds(70), seconds(3600)}, {seconds(3670), seconds(3600)}, {seconds(7270), seconds(3600)}};
  EXPECT_EQ(clock.sleeps, expected);
  EXPECT_EQ(server_.count("/downloads/"), 3u);
  EXPECT_EQ(confirmations(), 1u);  // the version was offered once in this run

  // A background failure is one line on standard error, and the loop goes on.
  server_.set_faults({{"manifest", 503}});
  // Resets the time, the list of sleeps and the limit in one go.
  clock = FakeClockSleeper{};
  clock.allowed_sleeps = 2;
  updater_->run_update_loop(clock);
  // The capture began before the first run, so this also shows that the successful checks printed
  // nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Update check: The update manifest answered HTTP 503\nUpdate check: The update manifest answered HTTP 503\n");
  EXPECT_EQ(app_.dialogs->shown().size(), 1u);
}

TEST_F(UpdaterTest, TwoChecksNeverRunAtOnce) {
  publish("0.4.75", package_, key_);
  std::promise<void> box_open, user_answers;
  // Runs on the background check's thread and holds its box open. RecordingDialogs calls it
  // without holding its lock, so the other thread can still use the dialogs meanwhile.
  app_.dialogs->on_confirm = [&] {
    box_open.set_value();
    user_answers.get_future().wait();
  };
  // std::launch::async forces a separate thread. A deferred call would only start at get(), and
  // the wait for the box on the next line would never end.
  auto background = std::async(std::launch::async, [&] { return updater_->check_and_install_update(false); });
  box_open.get_future().wait();
  // Must return while the other check is still held open: waiting for it would hang the test,
  // because the box is released only further down.
  const auto manual = updater_->check_and_install_update(true);
  EXPECT_EQ(manual.kind, Kind::found);
  updater_->report_update_check(manual);  // shows nothing
  // One request for the manifest and one for the package: the manual call left the work to the
  // check already running.
  EXPECT_EQ(server_.count("/downloads/"), 1u);
  EXPECT_EQ(server_.count("/packages/"), 1u);
  // Has to come before get(), which waits for the background check to finish. No answers are
  // queued, so the box then returns false, meaning "Later".
  user_answers.set_value();
  EXPECT_EQ(background.get().kind, Kind::found);
  EXPECT_EQ(app_.dialogs->shown().size(), 1u);
  // Once it has ended, the next check runs.
  app_.dialogs->on_confirm = nullptr;
  EXPECT_EQ(updater_->check_and_install_update(true).kind, Kind::found);
  EXPECT_EQ(server_.count("/downloads/"), 2u);
}

TEST(UpdateInstall, AppImageIsSwappedAndStartedAgain) {
  TestApp app;
  const auto appimage = app.root.path() / "Sonvella.AppImage";
  ASSERT_TRUE(platform::replace_file(appimage, "old program"));
  ::chmod(appimage.c_str(), 0750);
  // With APPIMAGE naming the running file, the installer replaces that file in place instead of
  // saving a download.
  test::ScopedEnv env("APPIMAGE", appimage.c_str());
  std::vector<std::filesystem::path> restarted;
  // A restart that works never comes back, so the callback returns only to say why it failed. This
  // one always fails, which keeps the test process running and lets the path be checked.
  auto installer = make_system_update_installer(*app.app, [&](const std::filesystem::path& program) {
    restarted.push_back(program);
    return std::string("exec refused");
  });
  EXPECT_EQ(installer->what_update_now_does(), "Sonvella closes for a moment while it updates.");
  auto result = installer->install({"0.4.75", "https://x/Sonvella.AppImage", ""}, "new program");
  // The result is an error although the file was replaced: the failure concerns the restart alone,
  // and the message tells the user that the update itself is done.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sonvella was updated but couldn't restart: exec refused");
  EXPECT_EQ(restarted, std::vector<std::filesystem::path>{appimage});
  EXPECT_EQ(platform::read_whole_file(appimage), "new program");
  struct stat status {};
  ASSERT_EQ(::stat(appimage.c_str(), &status), 0);
  // The mask drops the file type and leaves the permission bits. 0750 is an unusual mode for a
  // program, so finding it again shows that it was carried over from the old file.
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  // The application hasn't created its data, config or cache folders here, so the swapped file
  // must be the only entry. A leftover temporary file would fail this.
  for (const auto& entry : std::filesystem::directory_iterator(app.root.path()))
    EXPECT_EQ(entry.path(), appimage) << "left behind";
}

TEST(UpdateInstall, OtherwiseThePackageIsSavedToDownloadsAndShown) {
  TestApp app;
  test::ScopedEnv no_appimage("APPIMAGE", nullptr);
  test::ScopedEnv home("HOME", app.root.path().c_str());
  test::ScopedEnv config("XDG_CONFIG_HOME", (app.root.path() / "config").c_str());
  ASSERT_TRUE(platform::replace_file(app.root.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n"));
  // The restart must not be asked for on this path. If it were, its text would come back as an
  // error and fail the installs below.
  auto installer = make_system_update_installer(*app.app, [](const std::filesystem::path&) { return std::string("no"); });
  // Nothing restarts here, so the box mustn't say that Sonvella closes.
  EXPECT_EQ(installer->what_update_now_does(),
            "Update now saves it in your Downloads folder and shows it in Files, ready to install.");
  // The file name is the last part of the address without the query ?x=1. The second round finds
  // that name taken and must save under a numbered one, leaving the first download alone.
  for (int round = 0; round < 2; ++round)
    ASSERT_TRUE(installer->install({"0.4.75", "https://h/packages/Sonvella-x86_64.AppImage?x=1", ""}, "package"));
  const std::vector<std::filesystem::path> expected = {app.root.path() / "Dl" / "Sonvella-x86_64.AppImage",
                                                       app.root.path() / "Dl" / "Sonvella-x86_64 (2).AppImage"};
  EXPECT_EQ(app.opener.revealed, expected);
  EXPECT_EQ(platform::read_whole_file(expected[1]), "package");
  // A saved AppImage must be runnable by its owner, and a freshly written file normally has no
  // execute bit.
  EXPECT_NE(std::filesystem::status(expected[0]).permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(UpdateVersions, NewerMeansAHigherVersion) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers: 0.4.9 is below 0.4.74 because 9 is less than 74, and rc.10 is above
  // rc.9. A pre-release ranks below its release, and build text after + doesn't count. A candidate
  // that isn't three plain numbers, such as v0.4.75 or 0.4, is never newer.
  const Case cases[] = {
      {"0.4.75", "0.4.74", true},    {"0.4.74", "0.4.74", false}, {"0.4.9", "0.4.74", false},
      {"0.10.0", "0.4.74", true},    {"1.0.0", "0.99.99", true},  {"0.4.75-beta.1", "0.4.74", true},
      {"0.4.74-rc.1", "0.4.74", false}, {"0.4.74", "0.4.74-rc.1", true}, {"0.4.74-rc.10", "0.4.74-rc.9", true},
      {"0.4.74+build.7", "0.4.74", false}, {"v0.4.75", "0.4.74", false}, {"0.4", "0.4.74", false},
      {"0.4.75.1", "0.4.74", false}, {"", "0.4.74", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate;
}

TEST(UpdateCommand, ManualCheckAnswersAtOnceAndReportsLater) {
  test::TempFolder work;
  test::FakeUpdateServer server(work.path() / "host");
  // No platforms are listed: a version that isn't newer settles the check before a package would
  // be looked up.
  server.set_manifest({{"version", "0.4.74"}});
  // Must be set before the command runs, so that its updater asks the local server and not the
  // real address.
  test::ScopedEnv manifest("SONVELLA_UPDATE_MANIFEST_URL", server.manifest_url().c_str());
  TestApp app;
  std::promise<void> reported;
  app.dialogs->on_message = [&reported] { reported.set_value(); };
  auto answer = test::run_command(*app.app, "check_for_updates");
  ASSERT_TRUE(answer);
  // The answer is null because the command doesn't wait for the check; the result arrives later as
  // a box.
  EXPECT_TRUE(test::answer_of(answer).is_null());
  // Limits the wait, so a check that never reports fails the test instead of hanging it. The box
  // is recorded before the handler runs, so it can be read as soon as this returns.
  ASSERT_EQ(reported.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(app.dialogs->shown().back().title, "Sonvella is up to date");
}

TEST(UpdateConfiguration, ProductAddressAndKey) {
  test::ScopedEnv no_override("SONVELLA_UPDATE_MANIFEST_URL", nullptr);
  // A user may work with a server of their own, but that setting must not redirect where updates
  // come from.
  test::ScopedEnv server("SONVELLA_SERVER", "https://elsewhere.example");
  const auto config = program_update_config();
  EXPECT_EQ(config.manifest_url, "https://kestle.sonvella.com/downloads/sonvella-latest.json");
  EXPECT_EQ(config.public_key.size(), 152u);
  auto key_file = decode_base64(config.public_key);
  // Stops before the dereference below if the built-in key doesn't decode. Parsing it as well
  // catches a key that was damaged while its length stayed the same.
  ASSERT_TRUE(key_file);
  EXPECT_TRUE(parse_minisign_public_key(*key_file));
}

}  // namespace
}  // namespace sonvella
