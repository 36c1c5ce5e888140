// What a reloaded page needs to follow a rip that goes on in the program: the drive, the disc, the
// album and tracks it rips and the settings it started with, and what its events said so far. The
// program keeps no such record for the page, and a reload (F5, or the reload for an update) must
// not leave the screen refusing with "A CD is being ripped" while the rip runs on unseen.
import { sessionStorageArea, type KeyValueStore } from "../services/storage";
import type { AlbumMeta, Drive, LoadedDisc, RipProgress, RipSettings } from "./types";

const RUNNING_RIP_KEY = "sonvella.ripper.running";

/** The text load_disc refuses with while a rip runs: the one sign that the rip is still going. */
export const RIP_BUSY = "A CD is being ripped. Wait for it to finish, or stop it.";

export interface RunningRip {
  drive: Drive;
  disc: LoadedDisc;
  album: AlbumMeta;
  tracks: number[];
  ripSettings: RipSettings;
  ripOf: { title: string; ctdbRips: number };
  /**
   * Enough events to redraw the run: the check phase, the plan and the finished tracks in the order
   * they came, and the latest report of each step of each track where its first report came.
   */
  events: RipProgress[];
}

export interface RunningRipMemory {
  read(): RunningRip | null;
  write(rip: RunningRip): void;
  clear(): void;
}

/** Kept for the tab only: another tab or a later start of the program has its own screen. */
export function runningRipMemory(store: KeyValueStore = sessionStorageArea): RunningRipMemory {
  return {
    read: () => {
      const rip = store.getJson<RunningRip>(RUNNING_RIP_KEY);
      return rip && typeof rip === "object" && rip.drive && rip.disc && rip.album && Array.isArray(rip.tracks) && Array.isArray(rip.events) ? rip : null;
    },
    write: (rip) => store.setJson(RUNNING_RIP_KEY, rip),
    clear: () => store.remove(RUNNING_RIP_KEY),
  };
}

/**
 * The kept events after one more, and whether the memory must be written now: a new step or a
 * finished track must survive any reload, while a moving fraction only replaces the step's last
 * report and may wait for the next write (the page writes it when it goes away).
 */
export function keepEvent(events: readonly RipProgress[], event: RipProgress): { events: RipProgress[]; urgent: boolean } {
  switch (event.type) {
    case "spinningUp":
      return { events: [...events], urgent: false };
    case "verifying":
      return events.some((kept) => kept.type === "verifying") ? { events: [...events], urgent: false } : { events: [...events, event], urgent: true };
    case "plan":
    case "trackDone":
      return { events: [...events, event], urgent: true };
    case "track": {
      const at = events.findIndex((kept) => kept.type === "track" && kept.number === event.number && kept.step === event.step);
      if (at < 0) return { events: [...events, event], urgent: true };
      const next = [...events];
      next[at] = event;
      return { events: next, urgent: false };
    }
  }
}
