// The program's long-running threads beside the task pool (a scan, the change debouncer, a rip, an
// upload of a ripped folder, offline saves): each is started here so that the program's end can
// ask them all to stop and join them before anything they use is destroyed.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sonvella {

// Thread-safe. A thread's body sees the group's stop token and ends soon after a stop is asked.
// The destructor stops and joins what is left.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup();

  // Starts `body` on a thread of the group and answers true; false once a stop was asked (the body
  // never runs). Joins the threads that have ended meanwhile. Throws std::system_error when the
  // system gives no thread. Never call it while holding a lock a body of the group may take.
  bool start(std::function<void(std::stop_token)> body);

  // Asks every thread to stop; later starts are refused. Any thread.
  void request_stop();
  // Asks every thread to stop and waits for them all. Never from a thread of the group.
  void stop_and_join();
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mutex_;
  std::stop_source stop_;
  std::list<Member> members_;  // guarded by mutex_
};

}  // namespace sonvella
