#include "platform/main_loop.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sonvella::platform {
namespace {

std::atomic<GMainLoop*> running_loop{nullptr};
// From the moment a run of the loop ends until the next one starts: work still queued then never
// runs, so whoever waits for it stops waiting.
std::atomic<bool> loop_ended{false};
std::atomic<int> loop_exit_code{0};
std::atomic<bool> quit_requested{false};

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

}  // namespace

void MainLoop::post(std::function<void()> work) {
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(work)), nullptr);
}

bool MainLoop::on_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

bool MainLoop::run_and_wait(const std::function<void()>& work) {
  if (on_loop_thread()) {
    work();
    return true;
  }
  // Shared with the queued job, which may outlive this call: a caller that gave up leaves the job
  // marked abandoned, and it then touches nothing of the caller's.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    bool abandoned = false;
  };
  auto waiting = std::make_shared<Waiting>();
  post([waiting, &work] {
    {
      std::lock_guard lock(waiting->mutex);
      if (waiting->abandoned) return;
      waiting->started = true;
    }
    work();
    std::lock_guard lock(waiting->mutex);
    waiting->done = true;
    waiting->changed.notify_all();
  });
  std::unique_lock lock(waiting->mutex);
  while (!waiting->changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return waiting->done; })) {
    if (!waiting->started && loop_ended) {
      waiting->abandoned = true;
      return false;
    }
  }
  return true;
}

int MainLoop::run() {
  GMainContext* context = g_main_context_default();
  // Owning the context first makes every later post() queue for the loop instead of running at
  // once on the poster's thread, so a quit() can't slip between the check below and the loop.
  g_main_context_acquire(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  running_loop = loop;
  loop_ended = false;
  // A quit() that came before the loop ran (its posted work found no loop) still ends this run.
  if (!quit_requested.exchange(false)) g_main_loop_run(loop);
  loop_ended = true;
  running_loop = nullptr;
  quit_requested = false;
  g_main_loop_unref(loop);
  g_main_context_release(context);
  return loop_exit_code;
}

void MainLoop::quit(int exit_code) {
  loop_exit_code = exit_code;
  quit_requested = true;
  post([] {
    if (GMainLoop* loop = running_loop.load()) g_main_loop_quit(loop);
  });
}

void MainLoop::quit_on_termination_signals() {
  for (const int signal_number : {SIGTERM, SIGINT})
    g_unix_signal_add(signal_number, [](gpointer) -> gboolean {
      quit(0);
      return G_SOURCE_CONTINUE;
    }, nullptr);
}

}  // namespace sonvella::platform
