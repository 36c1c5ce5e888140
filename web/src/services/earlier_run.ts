// Whether the run of the program that served this tab has ended. Every start of the program serves
// the page at an origin of its own that no later start uses again: once that run is gone, whatever
// answers at this origin isn't Sonvella, so the tab asks it nothing more on its own (no calls,
// polls, reconnects or reloads) and says how to open the running Sonvella instead.

let ended = false;
const listeners = new Set<() => void>();

/** True once this tab's run has ended; it never turns false again. */
export function tabRunEnded(): boolean {
  return ended;
}

/** Marks this tab's run as ended and tells the listeners, once. */
export function endTabRun(): void {
  if (ended) return;
  ended = true;
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error("sonvella: a listener of the run's end failed", error);
    }
  }
}

/** Calls `listener` when this tab's run ends; answers the function that stops it. */
export function onTabRunEnded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Tests only: a tab whose run hasn't ended, with no listeners. */
export function resetTabRunForTests(): void {
  ended = false;
  listeners.clear();
}
