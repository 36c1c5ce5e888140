#include "apps/desktop/program_core.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/dialogs.h"
#include "platform/free_memory.h"
#include "platform/shell_calls.h"

#include "apps/desktop/cards/cards_state.h"
#include "apps/desktop/core/program_files.h"
#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/library.h"
#include "apps/desktop/library/local_api.h"
#include "apps/desktop/library/online/auto_online.h"
#include "apps/desktop/library/online/edit_push.h"
#include "apps/desktop/library/online/upload_status.h"
#include "apps/desktop/library/online/worker.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/offline/offline_save.h"
#include "apps/desktop/offline/streams.h"
#include "apps/desktop/program_ripper.h"
#include "apps/desktop/service/proxy/router.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "apps/desktop/shell/plugin_commands.h"

namespace sonvella {
namespace {

// The context is built on a thread of its own with a large stack, as start-up always has.
AppContext build_context_on_big_stack() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

std::unique_ptr<ProgramCore> build_program_core() {
  platform::map_large_blocks_apart();
  auto core = std::make_unique<ProgramCore>();
  core->context = build_context_on_big_stack();
  const char* answers = std::getenv("SONVELLA_DIALOG_ANSWERS");
  // Tests name a file for what the page asks of the desktop; nothing is then launched.
  static std::unique_ptr<platform::Opener> recording_opener;
  if (auto file = platform::shell_calls_file(); file && !recording_opener)
    recording_opener = platform::make_recording_opener(*file);
  core->app = std::make_unique<App>(user_app_folders(), platform::make_scripted_dialogs(answers ? answers : ""),
                                    recording_opener ? *recording_opener : platform::system_opener());
  manage_ripper_state(*core->app);
  core->app->manage(std::make_shared<KeptAsideFiles>(core->app->events()));
  core->app->manage(std::make_shared<Cards>());
  add_local_api(*core->app, local_api);
  core->app->manage(std::make_shared<Offline>());
  core->app->manage(std::make_shared<Streams>());
  install_library_online_hooks({[](App& app) { start_online_worker(app); }, online_after_scan_pass,
                                [](App& app, const EditPush& push) { start_online_edit_push(app, online_edit_push(push)); }});
  // Uploads that a 401 left waiting go on as soon as the user signs in again.
  set_after_sign_in([] { wake_online_worker(); });
  // A sign-out stops the account's offline saves, which take back what they half saved.
  set_before_sign_out([](App& app, const Session& session) {
    if (auto offline = app.state<Offline>()) stop_offline_saves_of(*offline, account_key(session), std::chrono::seconds(30));
  });
  set_upload_album_source([]() -> std::optional<std::string> {
    auto snapshot = upload_status_snapshot();
    if (!snapshot.current) return std::nullopt;
    return std::move(snapshot.current->album_id);
  });
  core->commands = make_command_table();
  core->dispatcher = std::make_unique<Dispatcher>(*core->app, core->commands, refuse_plugin_call);
  return core;
}

namespace {
// The opening under way, which the program's end waits for: it starts the scan and the online
// worker, which must not begin after the end has stopped them.
std::mutex opening_mutex;
std::shared_future<void> library_opening;
}  // namespace

std::shared_future<void> start_opening_library(App& app) {
  auto opening = open_library_db(app);
  std::lock_guard lock(opening_mutex);
  library_opening = opening;
  return opening;
}

ProgramCore::~ProgramCore() {
  if (!app) return;
  // Every long-running thread hears the end at once: a scan stops at its next file, a rip as its
  // Stop button stops it, an upload of a ripped folder before its next chunk.
  app->threads().request_stop();
  // The opening ends once its scan, told to stop, has ended (or at once if none could start).
  std::shared_future<void> opening;
  {
    std::lock_guard lock(opening_mutex);
    opening = std::exchange(library_opening, {});
  }
  if (opening.valid() && opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    std::fprintf(stderr, "The library's opening didn't end in time\n");
  // Offline saves and downloads stop at their next piece, removing what they had half written.
  if (auto offline = app->state<Offline>()) stop_offline_work(*offline, std::chrono::seconds(10));
  // The background work of putting music online holds the application handle: it ends first (an
  // upload stops at its next chunk and resumes on the next start).
  stop_online_worker();
  stop_edit_pushes();
  // Joined before the dispatcher, the commands and the handle they use go.
  app->threads().stop_and_join();
}

}  // namespace sonvella
