#include "apps/desktop/program.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "apps/desktop/program_core.h"
#include "apps/desktop/service/navigation.h"
#include "apps/desktop/service/origin/access.h"
#include "apps/desktop/service/origin/entry_file.h"
#include "apps/desktop/service/origin/origin_server.h"
#include "apps/desktop/service/origin/page_host.h"
#include "apps/desktop/shell/plugin_commands.h"
#include "apps/desktop/shell/updater.h"
#include "platform/display.h"
#include "platform/main_loop.h"
#include "platform/single_instance.h"

#ifdef SONVELLA_HAS_WINDOW
#include "platform/window.h"
#endif

namespace sonvella {
namespace {

// The window, once it exists; the single-instance listener asks it to come forward.
struct WindowHolder {
#ifdef SONVELLA_HAS_WINDOW
  std::unique_ptr<platform::Window> window;
#endif
  void bring_forward() {
#ifdef SONVELLA_HAS_WINDOW
    if (window) window->bring_forward();
#endif
  }
};

// What a later start is told. With a window, nothing: the window comes forward. Without one, what
// the first start printed: the private file's address (for a click) and a fresh one-time address
// (for pasting), since the first start's worked once.
class HandOver {
 public:
  explicit HandOver(WindowHolder& holder) : holder_(holder) {}
  // Listener thread of the single-instance claim.
  std::string answer() {
    std::lock_guard lock(mutex_);
    if (windowed_) {
      platform::MainLoop::post([this] { holder_.bring_forward(); });
      return {};
    }
    if (!access_) return {};
    return (file_url_.empty() ? std::string() : file_url_ + "\n") + access_->spare_entry_address() + "\n";
  }
  void windowed() {
    std::lock_guard lock(mutex_);
    windowed_ = true;
  }
  void headless(OriginAccess& access, std::string file_url) {
    std::lock_guard lock(mutex_);
    access_ = &access;
    file_url_ = std::move(file_url);
  }

 private:
  WindowHolder& holder_;
  std::mutex mutex_;
  bool windowed_ = false;
  OriginAccess* access_ = nullptr;  // the origin's, from the headless start's first line on
  std::string file_url_;
};

}  // namespace

int app_main() {
  // From the first moment: a SIGTERM during start-up ends the program as cleanly as a later one
  // (the loop quits as soon as it runs) rather than by the signal's default action.
  platform::MainLoop::quit_on_termination_signals();
  auto core = build_program_core();
  App& app = *core->app;

  WindowHolder holder;
  HandOver hand_over(holder);
  // A second start hands over to the running one (which comes forward, or gives an address to
  // open), prints what it was given and ends with 0.
  constexpr auto hand_over_wait = std::chrono::seconds(30);
  auto claim = platform::claim_single_instance(app.folders().data, [&hand_over] { return hand_over.answer(); }, hand_over_wait);
  if (!claim.instance) {
    if (claim.still_ending) {
      std::fprintf(stderr, "Sonvella is still running or closing, and didn't answer within %lld seconds. Start it again in a moment.\n",
                   static_cast<long long>(hand_over_wait.count()));
      return 1;
    }
    // Only addresses of the program's own form reach the terminal, never other bytes.
    std::string_view answer = claim.handed_over;
    bool printed = false;
    while (!answer.empty()) {
      const auto end = answer.find('\n');
      const std::string_view line = answer.substr(0, end);
      answer = end == std::string_view::npos ? std::string_view{} : answer.substr(end + 1);
      if (!is_entry_file_url(line) && !is_entry_address(line)) continue;
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
      printed = true;
    }
    if (!printed && !claim.handed_over.empty()) std::fprintf(stderr, "Sonvella is already running.\n");
    std::fflush(stdout);
    return 0;
  }

  std::string error;
  OriginOptions options;
  // A host name of this run's own: a tab, cookie or service worker of an earlier run reaches nothing here.
  options.host_name = fresh_page_host_name();
  const auto configured_port = configured_origin_port();
  options.port = configured_port.port;
  // The fixed port may be held by someone else (another user of the computer): the page's host
  // name is this run's own, so whatever answers there learns nothing, and the program runs on
  // another port rather than not at all.
  options.free_port_if_taken = !configured_port.chosen;
  auto origin = OriginServer::start(app, core->context, *core->dispatcher, options, error);
  if (!origin) {
    std::fprintf(stderr, "error while starting Sonvella: %s\n", error.c_str());
    return 1;
  }
  // Port 0 asks for any free port: the one given is what was asked for, not a fallback.
  if (options.port != 0 && origin->port() != options.port)
    std::fprintf(stderr, "Port %u is taken; Sonvella uses port %u this time.\n", options.port, origin->port());

  bool window_opened = false;
#ifdef SONVELLA_HAS_WINDOW
  if (platform::window_possible()) {
    platform::WindowConfig config;
    config.title = "Sonvella";
    config.icon_pngs = window_icon_pngs(core->context);
    config.start_url = origin->access().entry_address();
    // A page that must load from scratch again (its web process ended) needs a fresh token.
    config.renew_start_url = [&origin] { return origin->access().renew_entry_token(); };
    config.state_file = app.folders().config / ".window-state.json";
    config.filter_navigation = [&app, &options](const std::string& url) {
      return filter_navigation(app, options.host_name, url);
    };
    config.open_external_link = [&app, &options](const std::string& url) { open_external_link(app, options.host_name, url); };
    config.download_path = [](const std::string& name) { return save_webview_download(name); };
    // The full player's button says what the window is, once the window manager has done it.
    config.full_screen_changed = [&app](bool on) { app.emit("window-full-screen", {{"on", on}}); };
    holder.window = platform::create_window(config, error);
    if (!holder.window) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
      return 1;
    }
    app.set_dialogs(&holder.window->dialogs());
    set_main_window_full_screen(app, holder.window.get());
    // The window holds the one-time address; others only learn where the program listens.
    std::printf("%s/\n", origin->access().origin().c_str());
    // A test that calls the origin beside the window gets an address of its own on the next line.
    if (const char* spare = std::getenv("SONVELLA_TEST_ENTRY"); spare && std::string_view(spare) == "1")
      std::printf("%s\n", origin->access().spare_entry_address().c_str());
    window_opened = true;
    hand_over.windowed();
  }
#endif
  // Headless: the first line is the private file's address, to open with a click (it carries the
  // way in, renewed at each use, and lets any browser of the user's in for the whole run); the
  // second the address with a one-time token, for pasting into a browser's address bar. Nothing
  // else is printed there.
  std::unique_ptr<EntryFile> entry_file;
  if (!window_opened) {
    std::string file_error;
    entry_file = EntryFile::place(app.folders().data, options.host_name, file_error);
    if (entry_file) {
      origin->access().carry_in_file([file = entry_file.get()](const std::string& address) {
        if (!file->write(address))
          std::fprintf(stderr, "Sonvella couldn't renew the file that lets a browser in: %s\n", file->path().c_str());
      });
      if (entry_file->written()) {
        std::printf("%s\n", entry_file->url().c_str());
      } else {
        origin->access().carry_in_file(nullptr);
        entry_file.reset();
      }
    } else {
      std::fprintf(stderr, "Sonvella can't keep a file to open it with: %s\n", file_error.c_str());
    }
    std::printf("%s\n", origin->access().entry_address().c_str());
    hand_over.headless(origin->access(), entry_file ? entry_file->url() : std::string());
  }
  std::fflush(stdout);

  // The window is on the screen before the library opens.
  start_opening_library(app);
  start_update_loop(app);
  const int exit_code = platform::MainLoop::run();
  // No more hand-overs from here; the claim itself lasts until the process ends, so that a start
  // made while this one stops waits for it instead of opening the same data beside it.
  claim.instance.reset();
  // Calls in flight end now rather than when a slow service or a slow reader lets them.
  origin->stop();
  // The file's way in ends with the run; the file goes with it.
  entry_file.reset();
  // The window goes before the application handle: nothing may open a dialog on it any more.
  app.set_dialogs(nullptr);
  set_main_window_full_screen(app, nullptr);
  return exit_code;
}

}  // namespace sonvella
