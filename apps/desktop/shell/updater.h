// The background updater: looks for a newer signed package 20 s after start and then 3600 s after
// each check ends, asks the user, and installs it; `check_for_updates` asks at once.
//
// The manifest (JSON at the built-in service address + "/downloads/sonvella-latest.json"):
//   {"version": "0.4.75", "notes": "…", "platforms": {"linux-x86_64": {"url": "https://…",
//    "signature": "<Base64 of the package's .minisig file>"}}}
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/http_agent.h"

namespace sonvella {

class App;

struct UpdateConfig {
  std::string manifest_url;
  std::string public_key;  // Base64 of a minisign public-key file
  std::string platform;    // the manifest's key for this build, e.g. "linux-x86_64"
};

// The product's configuration: the fixed manifest address, which only the test-only variable
// SONVELLA_UPDATE_MANIFEST_URL replaces, and the build's public key.
UpdateConfig program_update_config();

struct AvailableUpdate {
  std::string version;
  std::string url;        // of the package
  std::string signature;  // the .minisig file's text
};

struct UpdateCheckOutcome {
  enum class Kind { not_found, found, failed };
  Kind kind = Kind::not_found;
  std::string error;  // for failed
  bool unreachable = false;  // failed before the manifest was read
  std::string version;       // for found: the version offered, empty when another check was running
};

// What a manual check tells the user: a title and one or two sentences; empty for an update that
// was found and offered (its own box has said so). A manifest that couldn't be read is "couldn't
// reach" the service's host; a failure after it (download, signature, install) says what failed.
struct UpdateCheckReport {
  std::string title, text;
};
UpdateCheckReport update_check_report(const UpdateCheckOutcome& outcome);

// Puts a verified package in place. Runs on the checking thread; on success it may end the process.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual std::expected<void, std::string> install(const AvailableUpdate& update, const std::string& package) = 0;
  // The confirmation box's last sentence: what "Update now" is about to do on this system, so
  // that the box never promises a restart that a saved package won't bring.
  virtual std::string what_update_now_does() const = 0;
};

// Linux: when the program runs from an AppImage (APPIMAGE), swaps that file for the package and
// starts it in place of this process (`restart`, normally platform::restart_as): "Sonvella closes
// for a moment while it updates."; otherwise saves the package into the Downloads folder and shows
// it in the file manager, and the box says so.
std::unique_ptr<UpdateInstaller> make_system_update_installer(
    App& app, std::function<std::string(const std::filesystem::path&)> restart = nullptr);

// The waits of the update loop. sleep_for answers false when the loop is to end instead.
class UpdateSleeper {
 public:
  virtual ~UpdateSleeper() = default;
  virtual bool sleep_for(std::chrono::seconds duration) = 0;
};

// Thread-safe: checks may start from any thread; at most one runs at a time.
class Updater {
 public:
  Updater(App& app, UpdateConfig config, std::unique_ptr<UpdateInstaller> installer);

  // One check: manifest, version, download, signature, confirmation box, install. A check that
  // finds another running answers found and does nothing. A background check (`manual` false)
  // skips a version it has already offered in this run.
  UpdateCheckOutcome check_and_install_update(bool manual);

  // After a manual check: "up to date" or "couldn't check" in a message box, and the same outcome
  // to the page as the event "update-check" {state: "none"|"found"|"failed", title, message}; a
  // failure's real cause also goes to standard error.
  void report_update_check(const UpdateCheckOutcome& outcome);

  // The background loop: wait 20 s, check, log a failure, wait 3600 s, check, … until the sleeper
  // answers false. Runs on the calling thread.
  void run_update_loop(UpdateSleeper& sleeper);

  // The command: runs a manual check as a task and reports it from another; returns at once.
  void check_for_updates();

  // Makes a running download give up, so that the program can end without waiting for it.
  void stop() { stopping_ = true; }

 private:
  std::expected<AvailableUpdate, std::string> fetch_manifest_update(bool& newer);
  std::expected<std::string, std::string> download_package(const AvailableUpdate& update);
  std::expected<void, std::string> verify_package(const AvailableUpdate& update, const std::string& package);
  std::expected<void, std::string> confirm_and_install_update(const AvailableUpdate& update, const std::string& package);

  App& app_;
  UpdateConfig config_;
  std::unique_ptr<UpdateInstaller> installer_;
  HttpAgent agent_;  // its own client: update requests carry no sign-in and skip the shared agent
  std::atomic<bool> update_check_running_{false};
  std::mutex last_offered_mutex_;
  std::optional<std::string> last_offered_version_;
  std::atomic<bool> stopping_{false};
};

// Whether `candidate` is a newer version than `current` ("1.2.3", pre-releases before their
// release); false when either isn't a version.
bool is_newer_version(std::string_view candidate, std::string_view current);

// The program's updater (created on first use, kept in the application's states).
Updater& program_updater(App& app);

// Starts the background loop on a thread of its own; it ends with the application. Once per process.
void start_update_loop(App& app);

}  // namespace sonvella
