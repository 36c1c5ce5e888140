/*
 * Compares the running program's version with an online manifest, downloads the platform's package
 * when the manifest names a newer one, checks its signature, asks the user and installs it. A
 * background thread runs this check hourly, and the page's command runs the same check as a task,
 * with its outcome reported in a window event. An atomic flag shared by both lets one check run at
 * a time, and a mutex guards the version last offered. One service object kept in the
 * application's state owns the updater, the sleeper and the thread, and must stop the first two
 * before it joins the thread.
 */
#include "apps/desktop/shell/updater.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "apps/desktop/core/app.h"
#include "apps/desktop/shell/download_names.h"
#include "apps/desktop/shell/minisign.h"
#include "apps/desktop/shell/update_key.h"
#include "common/strict_json.h"
#include "common/text.h"
#include "common/url.h"
#include "common/version.h"
#include "platform/atomic_file.h"
#include "platform/program_file.h"

namespace sonvella {
namespace {

// Counts from the start of the loop; a stop within this time ends the loop without a check.
constexpr std::chrono::seconds first_check_delay{20};
constexpr std::chrono::seconds check_interval{3600};
// A package is held in memory to be checked before it touches the disk; anything larger is not ours.
constexpr std::size_t largest_package = 1024u * 1024u * 1024u;

#if defined(__x86_64__)
// Looked up as a member name under "platforms" in the manifest, so it must match the manifest's
// spelling exactly.
constexpr std::string_view build_platform = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_platform = "linux-aarch64";
#else
constexpr std::string_view build_platform = "linux-other";
#endif

// A view without a copy: the string must outlive the span and stay unchanged meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string builtin_host() {
  const auto parsed = parse_url(builtin_server_url);
  return parsed ? parsed->host : std::string(builtin_server_url);
}

// A version: numeric major.minor.patch, an optional pre-release after "-" and build after "+".
struct Version {
  // Holds exactly three numbers once parse_version has succeeded, major first, so comparing two
  // vectors compares the versions.
  std::vector<unsigned long long> numbers;
  std::vector<std::string> pre_release;
};

// Gives nothing for text that isn't a version. "1.4.0-rc.2+b7" becomes the numbers 1, 4, 0 and the
// identifiers "rc", "2"; the build part is dropped and never takes part in a comparison.
std::optional<Version> parse_version(std::string_view text) {
  // The build part goes first because it may hold a dash itself: in "1.2.3+a-b" the search for "-"
  // would otherwise find a pre-release that isn't there.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version version;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // At most 18 digits, so stoull below can't overflow 64 bits and throw. An empty part, as in
    // "1..3", is refused here too.
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    version.numbers.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (version.numbers.size() != 3) return std::nullopt;
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    version.pre_release.emplace_back(pre.substr(0, dot));
    if (version.pre_release.back().empty()) return std::nullopt;
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return version;
}

// True for empty text as well; parse_version never stores an empty identifier, so that case
// doesn't reach it.
bool is_number(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

// Pre-release identifiers: numbers compare numerically and come before words.
int compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release ranks above its own pre-releases: with a empty and b "rc.1" the answer is 1, and two
  // releases without identifiers are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool a_number = is_number(a[i]), b_number = is_number(b[i]);
    // Compares digits by length first and then as text, so no number is too long to compare: "9"
    // against "10" gives -1 by length, "12" against "15" gives -1 by text.
    if (a_number && b_number)
      return a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : (a[i] < b[i] ? -1 : 1);
    if (a_number != b_number) return a_number ? -1 : 1;
    return a[i] < b[i] ? -1 : 1;
  }
  // All shared identifiers were equal, so the longer list is the later version: "rc" comes before
  // "rc.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Waits on a condition variable so that the program's end interrupts the hour at once.
class StoppableSleeper final : public UpdateSleeper {
 public:
  // Answers true when the whole time has passed and false when stopped. The predicate is tested
  // before waiting too, so a stop that came earlier, while a check was running, ends the next
  // sleep at once.
  bool sleep_for(std::chrono::seconds duration) override {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopped_; });
  }
  // The flag changes under the mutex so that a sleeper between testing it and starting to wait
  // can't miss the wake-up. It is never reset: a stopped sleeper stays stopped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// Has two ways to install, chosen by whether the program runs as an AppImage: replace that file
// and restart, or save the package in the downloads folder and show it there.
class SystemUpdateInstaller final : public UpdateInstaller {
 public:
  // An empty `restart` selects the platform's own restart; passing a function replaces that step
  // alone.
  SystemUpdateInstaller(App& app, std::function<std::string(const std::filesystem::path&)> restart)
      : app_(app), restart_(restart ? std::move(restart) : platform::restart_as) {}

  std::expected<void, std::string> install(const AvailableUpdate& update, const std::string& package) override {
    if (const auto appimage = running_appimage()) return swap_appimage(*appimage, package);
    return save_to_downloads(update, package);
  }

  // Makes the same test as install, so the sentence in the confirmation box matches what the
  // button then does.
  std::string what_update_now_does() const override {
    if (running_appimage()) return "Sonvella closes for a moment while it updates.";
    return "Update now saves it in your Downloads folder and shows it in Files, ready to install.";
  }

 private:
  // A relative or empty APPIMAGE counts as not set, and the package then goes to the downloads
  // folder.
  static std::optional<std::filesystem::path> running_appimage() {
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage == '/') return std::filesystem::path(appimage);
    return std::nullopt;
  }

  // The new image takes the running file's place under a temporary name; the running program
  // keeps its open copy until it starts the new one.
  std::expected<void, std::string> swap_appimage(const std::filesystem::path& appimage, const std::string& package) {
    struct stat status {};
    // Keeps the permissions of the file being replaced, or takes 0755 when they can't be read. The
    // owner's execute bit is added below, so 0644 becomes 0744 and the new image can be started.
    const unsigned mode = ::stat(appimage.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0755;
    auto file = platform::AtomicFile::open(appimage, ".sonvella-swap");
    if (!file) return std::unexpected(file.error());
    if (auto step = file->write(package); !step) return step;
    if (auto step = file->set_mode(mode | 0100); !step) return step;
    if (auto step = file->commit(); !step) return step;
    // Coming back from this call at all is taken as a failed restart. The file has already been
    // replaced by then, which is why the message says the update itself was made.
    const std::string error = restart_(appimage);
    return std::unexpected("Sonvella was updated but couldn't restart: " + error);
  }

  std::expected<void, std::string> save_to_downloads(const AvailableUpdate& update, const std::string& package) {
    // The fallback name, for an address whose path has no last part. A path of
    // "/files/Sonvella-2.0.0.AppImage" gives "Sonvella-2.0.0.AppImage", while "/files/" keeps
    // "Sonvella-2.0.0".
    std::string name = fmt::format("Sonvella-{}", update.version);
    if (const auto url = parse_url(update.url)) {
      const auto slash = url->path.rfind('/');
      if (slash != std::string::npos && slash + 1 < url->path.size()) name = url->path.substr(slash + 1);
    }
    const auto folder = downloads_folder();
    // Not examined: if the folder can't be made, creating the file in it fails next and gives the
    // reason.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Never over a file of the same name, even one that appears while the package is written.
    auto file = DownloadFile::create(folder, safe_file_name(name));
    if (!file) return std::unexpected(file.error());
    if (auto step = file->write(package); !step) return step;
    // A verified AppImage is ready to run; other packages keep ordinary file permissions.
    if (std::filesystem::path(name).extension() == ".AppImage")
      if (auto step = file->set_mode(0755); !step) return step;
    auto path = file->publish();
    if (!path) return std::unexpected(path.error());
    app_.opener().reveal(*path);
    return {};
  }

  App& app_;
  std::function<std::string(const std::filesystem::path&)> restart_;
};

// The application's updater with the thread of its background loop; ends both with the application.
struct UpdateService {
  explicit UpdateService(App& app)
      : updater(app, program_update_config(), make_system_update_installer(app)) {}
  // The sleeper must be stopped before the join, or the join could wait out the rest of the hour.
  // A thread that was never started isn't joinable and is passed over.
  ~UpdateService() {
    updater.stop();
    sleeper.stop();
    if (loop.joinable()) loop.join();
  }
  Updater updater;
  StoppableSleeper sleeper;
  std::once_flag started;
  std::thread loop;
};

// Creates the service on first use, so a manual check works even when the background loop was
// never started.
std::shared_ptr<UpdateService> update_service(App& app) {
  if (auto service = app.state<UpdateService>()) return service;
  app.manage(std::make_shared<UpdateService>(app));
  return app.state<UpdateService>();
}

}  // namespace

// False when either text isn't a version, so an unreadable one never leads to an update. Parts
// compare as numbers: 1.10.0 is newer than 1.9.3, and 2.0.0 is newer than 2.0.0-rc.1.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  if (!a || !b) return false;
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
  return compare_pre_release(a->pre_release, b->pre_release) > 0;
}

// The environment variable changes the manifest's address alone; the key and the platform name
// stay those of the build.
UpdateConfig program_update_config() {
  UpdateConfig config;
  config.manifest_url = std::string(builtin_server_url) + "/downloads/sonvella-latest.json";
  // Tests only: the product's address is fixed and follows neither SONVELLA_SERVER nor set_server.
  if (const char* test_url = std::getenv("SONVELLA_UPDATE_MANIFEST_URL"); test_url && *test_url)
    config.manifest_url = test_url;
  config.public_key = std::string(update_public_key);
  config.platform = std::string(build_platform);
  return config;
}

std::unique_ptr<UpdateInstaller> make_system_update_installer(
    App& app, std::function<std::string(const std::filesystem::path&)> restart) {
  return std::make_unique<SystemUpdateInstaller>(app, std::move(restart));
}

Updater::Updater(App& app, UpdateConfig config, std::unique_ptr<UpdateInstaller> installer)
    : app_(app), config_(std::move(config)), installer_(std::move(installer)), agent_(http_agent_config()) {}

// `newer` tells the caller whether the answer is worth downloading. When it is false the update
// carries a version but no address or signature, so test it before using them.
std::expected<AvailableUpdate, std::string> Updater::fetch_manifest_update(bool& newer) {
  HttpRequest request;
  request.url = config_.manifest_url;
  request.headers = {{"Accept", "application/json"}};
  request.cancelled = [this] { return stopping_.load(); };
  auto response = agent_.fetch(request);
  if (!response) return std::unexpected("The update manifest couldn't be fetched: " + response.error());
  if (response->status != 200)
    return std::unexpected(fmt::format("The update manifest answered HTTP {}", response->status));
  auto parsed = parse_strict_json(response->body);
  if (!parsed) return std::unexpected("The update manifest isn't JSON: " + parsed.error());
  const auto& manifest = parsed->value;
  const auto bad = [](std::string_view why) { return std::unexpected(fmt::format("The update manifest {}", why)); };
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    return bad("has no version");
  AvailableUpdate update;
  update.version = manifest["version"].get<std::string>();
  if (!parse_version(update.version)) return bad(fmt::format("names no version: {}", update.version));
  newer = is_newer_version(update.version, app_version);
  // Returns before looking at the packages, so a manifest without one for this platform is no
  // failure while the program is up to date.
  if (!newer) return update;
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(config_.platform))
    return bad(fmt::format("has no package for {}", config_.platform));
  const auto& entry = (*platforms)[config_.platform];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string())
    return bad(fmt::format("has no package address and signature for {}", config_.platform));
  update.url = entry["url"].get<std::string>();
  const auto url = parse_url(update.url);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return bad("names no web address for the package");
  auto signature = decode_base64(entry["signature"].get<std::string>());
  if (!signature) return bad("holds a signature that isn't Base64");
  update.signature = std::move(*signature);
  return update;
}

std::expected<std::string, std::string> Updater::download_package(const AvailableUpdate& update) {
  HttpRequest request;
  request.url = update.url;
  request.cancelled = [this] { return stopping_.load(); };
  std::string package;
  bool too_large = false;
  auto head = agent_.send(request, nullptr, [&](std::string_view data) {
    // Sets the flag and answers false in one expression, refusing the data before it is appended.
    // The flag is tested ahead of `head` below, so the size is named as the reason whatever the
    // transfer answered.
    if (package.size() + data.size() > largest_package) return !(too_large = true);
    package.append(data);
    return true;
  });
  if (too_large) return std::unexpected(std::string("The update package is too large"));
  if (!head) return std::unexpected("The update package couldn't be downloaded: " + head.error());
  if (head->status != 200) return std::unexpected(fmt::format("The update package answered HTTP {}", head->status));
  if (auto verified = verify_package(update, package); !verified) return std::unexpected(verified.error());
  return package;
}

std::expected<void, std::string> Updater::verify_package(const AvailableUpdate& update, const std::string& package) {
  auto key_file = decode_base64(config_.public_key);
  if (!key_file) return std::unexpected(std::string("The update key isn't Base64"));
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  if (auto verified = verify_minisign(*key, bytes_of(package), update.signature); !verified)
    return std::unexpected("The update package isn't signed by Sonvella: " + verified.error());
  return {};
}

std::expected<void, std::string> Updater::confirm_and_install_update(const AvailableUpdate& update,
                                                                     const std::string& package) {
  const bool now = app_.dialogs().confirm(
      "Update Sonvella", fmt::format("Sonvella {} is ready. {}", update.version, installer_->what_update_now_does()),
      "Update now", "Later");
  // Counts as success, so check_and_install_update still answers found with the version.
  if (!now) return {};  // "Later", or the box was closed: the package is dropped
  // Checked again right before it is installed, as the bytes are about to become the program.
  if (auto verified = verify_package(update, package); !verified) return verified;
  return installer_->install(update, package);
}

UpdateCheckOutcome Updater::check_and_install_update(bool manual) {
  using Kind = UpdateCheckOutcome::Kind;
  // The exchange answers the earlier value, so of two simultaneous callers one proceeds. The other
  // gets found without a version, which update_check_report words as a check already under way.
  if (update_check_running_.exchange(true)) return {Kind::found, {}};
  // Clears the flag on every return below. It must stay after the exchange, or a caller turned
  // away would clear the flag of the check still running.
  struct ClearRunning {
    std::atomic<bool>& flag;
    ~ClearRunning() { flag = false; }
  } clear_running{update_check_running_};

  bool newer = false;
  auto update = fetch_manifest_update(newer);
  // Every manifest failure is marked unreachable, a malformed manifest included; failures after
  // this point aren't.
  if (!update) return {Kind::failed, update.error(), true};
  if (!newer) return {Kind::not_found, {}};
  {
    std::lock_guard lock(last_offered_mutex_);
    // The loop offers a version once per run of the program, so "Later" isn't followed by the same
    // question an hour on. A manual check passes this test and asks again.
    if (!manual && last_offered_version_ == update->version) return {Kind::found, {}};
    last_offered_version_ = update->version;
  }
  auto package = download_package(*update);
  if (!package) return {Kind::failed, package.error()};
  if (auto installed = confirm_and_install_update(*update, *package); !installed) return {Kind::failed, installed.error()};
  return {Kind::found, {}, false, update->version};
}

UpdateCheckReport update_check_report(const UpdateCheckOutcome& outcome) {
  using Kind = UpdateCheckOutcome::Kind;
  switch (outcome.kind) {
    case Kind::not_found:
      return {"Sonvella is up to date", fmt::format("Sonvella {} is the newest version.", app_version)};
    case Kind::found:
      if (outcome.version.empty()) return {"Checking for updates", "Sonvella is already looking for an update."};
      return {"Update Sonvella", fmt::format("Sonvella {} was found.", outcome.version)};
    case Kind::failed:
      // Only an address that couldn't be read is a matter of reaching the service; a package that
      // didn't download, verify or install would be misreported as a connection problem.
      if (outcome.unreachable)
        return {"Couldn't check for updates", fmt::format("Sonvella couldn't reach {}. Try again in a minute.", builtin_host())};
      return {"Couldn't update Sonvella", outcome.error + "."};
  }
  return {};
}

void Updater::report_update_check(const UpdateCheckOutcome& outcome) {
  using Kind = UpdateCheckOutcome::Kind;
  const auto report = update_check_report(outcome);
  // Indexed by the numeric value of Kind, so the order here must follow the enum's.
  static constexpr const char* states[] = {"none", "found", "failed"};
  app_.emit("update-check", nlohmann::ordered_json{{"state", states[static_cast<int>(outcome.kind)]},
                                                   {"title", report.title},
                                                   {"message", report.text}});
  if (outcome.kind == Kind::failed) {
    // The box names no cause; whoever looks into it finds the real one here.
    std::fprintf(stderr, "Update check: %s\n", printable_text(outcome.error).c_str());
  }
  // A found update shows no box here: the user has already answered the confirmation, or another
  // check is still busy with it. The event above is sent in either case.
  if (outcome.kind != Kind::found) app_.dialogs().message(report.title, report.text);
}

void Updater::run_update_loop(UpdateSleeper& sleeper) {
  if (!sleeper.sleep_for(first_check_delay)) return;
  while (true) {
    const auto outcome = check_and_install_update(false);
    // Failures of the background check go to the error stream alone; no box or event disturbs the
    // user.
    if (outcome.kind == UpdateCheckOutcome::Kind::failed) std::fprintf(stderr, "Update check: %s\n", printable_text(outcome.error).c_str());
    // The hour counts from the end of the check, confirmation box included.
    if (!sleeper.sleep_for(check_interval)) return;
  }
}

// Returns at once. The report runs as a task of its own, so the check's task ends without waiting
// for it; both use this updater, which must outlive them.
void Updater::check_for_updates() {
  app_.tasks().spawn([this] {
    auto outcome = check_and_install_update(true);
    app_.tasks().spawn([this, outcome = std::move(outcome)] { report_update_check(outcome); });
  });
}

Updater& program_updater(App& app) { return update_service(app)->updater; }

void start_update_loop(App& app) {
  auto service = update_service(app);
  std::call_once(service->started, [&service] {
    // The thread gets a plain pointer because a shared one would keep the service alive from
    // inside its own loop, and the destructor that ends the loop would not run. The join there
    // keeps the pointer valid for as long as the thread lives.
    UpdateService* raw = service.get();
    raw->loop = std::thread([raw] { raw->updater.run_update_loop(raw->sleeper); });
  });
}

}  // namespace sonvella
