/*
 * Keeps a list of threads that share one stop source, and joins every thread it started. start
 * first collects members whose `ended` flag is set, then adds the new one; stop_and_join empties
 * the list. Both join outside mutex_, so a slow thread doesn't block other callers.
 */
#include "apps/desktop/core/thread_group.h"

#include <atomic>
#include <cstdio>
#include <exception>

namespace sonvella {

ThreadGroup::~ThreadGroup() { stop_and_join(); }

bool ThreadGroup::start(std::function<void(std::stop_token)> body) {
  std::list<Member> ended;
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return false;
    for (auto member = members_.begin(); member != members_.end();) {
      const auto next = std::next(member);
      // splice moves the list node itself, so the thread object stays put; `next` was taken before
      // because the node leaves members_.
      if (member->ended->load()) ended.splice(ended.end(), members_, member);
      member = next;
    }
    Member& member = members_.emplace_back();
    try {
      member.thread = std::thread([body = std::move(body), token = stop_.get_token(), ended = member.ended] {
        // A body that throws must not take the process with it.
        try {
          body(token);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "A background thread failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "A background thread failed.\n");
        }
        ended->store(true);
      });
    } catch (...) {
      // Without a thread the flag would never be set, so the empty member is taken out again.
      members_.pop_back();
      throw;
    }
  }
  // Their bodies have returned: what is left of them is quick.
  for (auto& member : ended) member.thread.join();
  return true;
}

void ThreadGroup::request_stop() {
  std::lock_guard lock(mutex_);
  stop_.request_stop();
}

void ThreadGroup::stop_and_join() {
  std::list<Member> members;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    members.swap(members_);
  }
  for (auto& member : members)
    if (member.thread.joinable()) member.thread.join();
}

}  // namespace sonvella
