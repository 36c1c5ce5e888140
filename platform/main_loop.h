// The program's main loop: the thread that runs the window and every synchronous command.
// Backed by the GLib default context, so the window (GTK) and headless mode share one loop.
#pragma once
#include <functional>

namespace sonvella::platform {

class MainLoop {
 public:
  // Queues `work` to run on the main loop thread; callable from any thread.
  static void post(std::function<void()> work);
  // Runs `work` on the main loop thread and waits for it; runs it at once when called there. False,
  // with `work` never run, when the loop ended with it still queued: the program is ending, and a
  // caller (a page's command, a dialog) gets its answer instead of waiting for ever.
  static bool run_and_wait(const std::function<void()>& work);
  // True on the thread that runs the loop.
  static bool on_loop_thread();
  // Runs the loop on the calling thread until quit(); returns quit's exit code. A quit() that came
  // before run() ends the run at once.
  // Without a window the loop is a plain GLib loop; with one, the window's toolkit runs it.
  static int run();
  static void quit(int exit_code);
  // From now on SIGTERM and SIGINT quit the loop with exit code 0 (handled on the loop's thread),
  // so that the program ends as when its window closes: background work stops and cleans up
  // instead of the process vanishing mid-write. Main thread, before run().
  static void quit_on_termination_signals();
};

}  // namespace sonvella::platform
