// The online worker: one background thread that, cycle by cycle, looks up which unlinked local
// files the service already holds (200 per cycle, each track once until its file changes) and
// links them, then puts the oldest waiting
// album online (or clears queue rows whose track is gone); it rests up to a minute between idle
// cycles and is woken by `wake_online_worker`.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "apps/desktop/library/online/library_news.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;
struct Library;

// Ends the worker's next wait at once (a wake during a cycle is kept for the next wait). Any thread.
void wake_online_worker();
// Sends the lookup through the library again from its start at the next cycle: tracks new or
// changed since they were asked about (library.db keeps which were, by account) are asked about,
// the others passed over. Any thread; the caller must not hold the library lock.
void reset_online_lookup();
// As reset_online_lookup, and the next pass first forgets which tracks the signed-in account asked
// about, so every unlinked track is asked about again: for music the Kestle may have gained while
// the library already held it (a rip put online). Any thread; the caller must not hold the lock.
void forget_online_lookup();

// What one cycle did.
struct OnlineCycle {
  bool changed = false;         // tracks were linked or an album's upload was handled: the page is told
  bool follow_at_once = false;  // the next cycle starts without a rest (there was progress to build on)
  LibraryNews news;             // with `changed`, what the page is told changed
};

// One cycle for a library and a signed-in account. Empties the upload status at its end. Worker
// thread (or a test).
OnlineCycle run_online_cycle(App& app, Library& library, const Session& session, const std::string& base);

// Starts the worker's thread (at most one per process; later calls do nothing). `idle_wait` is the
// longest rest between idle cycles.
void start_online_worker(App& app, std::chrono::milliseconds idle_wait = std::chrono::seconds(60));
// Asks the worker to end (a transfer stops at its next chunk, the upload kept to resume) and waits
// for it. For tests and the program's exit.
void stop_online_worker();
// True once the worker was asked to end. Any thread.
bool online_worker_stopping();

}  // namespace sonvella
