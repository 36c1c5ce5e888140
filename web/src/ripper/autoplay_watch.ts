// Opens the ripper when a CD goes in while Sonvella is the desktop's handler for audio CDs. A pass
// asks whether AutoPlay is on, then looks at the drives; a pass still waiting for its answers
// makes the next tick skip, so an old answer never counts a disc as arriving twice.
import type { Drive } from "./types";

export interface AutoplayWatchDeps {
  cdAutoplay(): Promise<boolean>;
  drives(): Promise<Drive[]>;
  /** Called when a disc arrives. */
  arrived(): void;
}

export const AUTOPLAY_PASS_MS = 2000;

export function autoplayWatch(deps: AutoplayWatchDeps): { pass: () => Promise<void>; stop: () => void } {
  /** Whether the last pass saw a disc; null when it knows nothing (AutoPlay off, or never looked). */
  let discWasIn: boolean | null = null;
  let inFlight = false;
  let stopped = false;

  const pass = async () => {
    if (inFlight || stopped) return;
    inFlight = true;
    try {
      const on = await deps.cdAutoplay().catch(() => false);
      if (on !== true) {
        discWasIn = null;
        return;
      }
      let drives: Drive[];
      try {
        drives = await deps.drives();
      } catch {
        return;
      }
      if (stopped) return;
      const discIn = drives.some((drive) => drive.hasDisc);
      const arrived = discIn && discWasIn !== true;
      discWasIn = discIn;
      if (arrived) deps.arrived();
    } finally {
      inFlight = false;
    }
  };

  return {
    pass,
    stop: () => {
      stopped = true;
    },
  };
}
