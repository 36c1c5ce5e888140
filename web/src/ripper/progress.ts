// A rip's progress as the "rip" events build it: each track's reads, the read speed measured over
// a sliding window, the share done and the time left. Work is counted in CD sectors (75 per
// second of audio), never in bytes, so every format and read speed compare alike.
import type { RipPhase, RipProgress, RipTrackProgress } from "./types";

export const SECTORS_PER_SECOND = 75;
/** The speed is measured once the window spans this long, */
const SPEED_WINDOW_MIN_MS = 2500;
/** and samples older than this are dropped (two are always kept). */
const SPEED_WINDOW_MAX_MS = 8000;
/** Below this multiple of the audio speed, a time left would only mislead. */
const TIME_LEFT_MIN_SPEED = 0.3;

export interface SpeedSample {
  at: number;
  sectors: number;
}

export interface RipRun {
  phase: RipPhase;
  /** The tracks to read twice, once the plan has come. */
  recheck: number[] | null;
  tracks: Map<number, RipTrackProgress>;
  speed: number | null;
  samples: SpeedSample[];
}

/** A fresh run of the given tracks, all waiting. */
export function startRun(numbers: readonly number[]): RipRun {
  const tracks = new Map<number, RipTrackProgress>();
  for (const number of numbers) tracks.set(number, waiting());
  return { phase: "spinning", recheck: null, tracks, speed: null, samples: [] };
}

function waiting(): RipTrackProgress {
  return { step: "waiting", read: 0, check: 0, fraction: 0, slow: false };
}

type SecondsOf = (number: number) => number;

/**
 * The sectors read so far, first reads and second reads alike. A second read keeps counting once
 * it is over (its track fixing spots or saving): dropping it would make the count, and the speed
 * measured from it, go back.
 */
export function sectorsRead(run: Pick<RipRun, "tracks">, secondsOf: SecondsOf): number {
  let sectors = 0;
  for (const [number, entry] of run.tracks) {
    const share = entry.read + entry.check;
    sectors += share * secondsOf(number) * SECTORS_PER_SECOND;
  }
  return sectors;
}

/** Adds a sample and answers the window kept and the speed it shows (null until it spans 2.5 s). */
export function measureSpeed(samples: readonly SpeedSample[], sample: SpeedSample): { samples: SpeedSample[]; speed: number | null } {
  const kept = [...samples, sample];
  while (kept.length > 2 && sample.at - kept[0].at > SPEED_WINDOW_MAX_MS) kept.shift();
  const oldest = kept[0];
  const elapsed = sample.at - oldest.at;
  if (elapsed <= SPEED_WINDOW_MIN_MS) return { samples: kept, speed: null };
  // The count of a run only grows; whatever made it fall, a speed below zero is never one to show.
  return { samples: kept, speed: Math.max(0, (sample.sectors - oldest.sectors) / (elapsed / 1000) / SECTORS_PER_SECOND) };
}

/** The run after one "rip" event; the speed keeps its last value until a new one is measured. */
export function applyProgress(run: RipRun, event: RipProgress, secondsOf: SecondsOf, now: number): RipRun {
  switch (event.type) {
    case "spinningUp":
      return { ...run, phase: "spinning" };
    case "verifying":
      return { ...run, phase: "verifying" };
    case "plan":
      return { ...run, recheck: [...event.recheck], phase: "after" };
    case "trackDone": {
      const tracks = new Map(run.tracks);
      const entry = tracks.get(event.track.number) ?? waiting();
      tracks.set(event.track.number, { ...entry, step: "saving", fraction: 1, outcome: event.track.outcome });
      return { ...run, tracks };
    }
    case "track": {
      const tracks = new Map(run.tracks);
      const entry = tracks.get(event.number) ?? waiting();
      const read = event.step === "reading" ? event.fraction : entry.read;
      const check = event.step === "checking" ? event.fraction : event.step === "rereading" || event.step === "saving" ? 1 : entry.check;
      tracks.set(event.number, { ...entry, step: event.step, fraction: event.fraction, slow: event.slow, read, check });
      const phase = event.step === "reading" && run.phase === "spinning" ? "reading" : run.phase;
      const next = { ...run, tracks, phase };
      if ((event.step !== "reading" && event.step !== "checking") || event.slow) return next;
      const measured = measureSpeed(run.samples, { at: now, sectors: sectorsRead(next, secondsOf) });
      return { ...next, samples: measured.samples, speed: measured.speed ?? run.speed };
    }
  }
}

/**
 * The share of the rip done (0..1) and the seconds left at the measured speed (null when the speed
 * is unknown or too low to trust). Before the plan, a disc other rips know counts each track once,
 * an unknown disc counts each twice. A track read twice that is done counts its second read as
 * finished (however it ended: checked, skipped), so the share never goes back while the plan stands.
 */
export function overallProgress(run: RipRun, secondsOf: SecondsOf, knownToOthers: boolean): { done: number; secondsLeft: number | null } {
  const readTwice = run.recheck ?? (knownToOthers ? [] : [...run.tracks.keys()]);
  let done = 0;
  let left = 0;
  for (const [number, entry] of run.tracks) {
    const sectors = secondsOf(number) * SECTORS_PER_SECOND;
    done += entry.read * sectors;
    left += (1 - entry.read) * sectors;
    if (readTwice.includes(number)) {
      const check = entry.outcome ? 1 : entry.check;
      done += check * sectors;
      left += (1 - check) * sectors;
    }
  }
  const share = done + left === 0 ? 0 : done / (done + left);
  const secondsLeft = run.speed !== null && run.speed > TIME_LEFT_MIN_SPEED ? left / (run.speed * SECTORS_PER_SECOND) : null;
  return { done: share, secondsLeft };
}

/** The track being worked on: in track order, the last one not waiting, not done and not a finished first read. */
export function currentTrack(run: Pick<RipRun, "tracks">): number | null {
  let current: number | null = null;
  for (const number of [...run.tracks.keys()].sort((a, b) => a - b)) {
    const entry = run.tracks.get(number)!;
    if (entry.outcome || entry.step === "waiting") continue;
    if (entry.step === "reading" && entry.fraction >= 1) continue;
    current = number;
  }
  return current;
}

/** "12x" from 10 up, "4.5x" below. */
export function speedText(speed: number): string {
  return speed >= 10 ? `${Math.round(speed)}x` : `${speed.toFixed(1)}x`;
}
