// The program's record of the latest rip, read when the ripping screen comes up: the run it shows,
// rebuilt from each track's latest step, and the upload's state merged with what events said.
import { startRun, type RipRun } from "./progress";
import type { RipRecord, RipUploadState } from "./types";

/** The run as the record has it; the speed is measured afresh from the next events. */
export function runFromRecord(record: RipRecord): RipRun {
  const run = startRun(record.tracks);
  for (const { number, outcome, ...entry } of record.progress) run.tracks.set(number, outcome ? { ...entry, outcome } : entry);
  return { ...run, phase: record.phase, recheck: record.recheck ? [...record.recheck] : null };
}

const UPLOAD_RANK: Record<RipUploadState["kind"], number> = { idle: 0, sending: 1, done: 2, failed: 2 };

/**
 * The later of two views of one upload: an upload only moves forward (idle, sending, then its end),
 * so a record read before an event arrived never takes the screen back.
 */
export function laterUpload(shown: RipUploadState, other: RipUploadState): RipUploadState {
  const [a, b] = [UPLOAD_RANK[shown.kind], UPLOAD_RANK[other.kind]];
  if (a !== b) return a > b ? shown : other;
  if (shown.kind === "sending" && other.kind === "sending") return other.sent > shown.sent ? other : shown;
  return shown;
}
