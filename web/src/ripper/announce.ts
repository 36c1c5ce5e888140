// What the ripper's status region says to a screen reader: its steps and outcomes, never its
// percentages. The visible status line changes many times a second during a rip; this text changes
// only when there is something new to hear, so the region speaks once per step.
import { notFoundNotice } from "./album_texts";
import { currentTrack, type RipRun } from "./progress";
import { lastRipLine, resultSentences } from "./texts";
import type { LoadedDisc, RipReport, ScreenState } from "./types";

const STEP_WORDS: Record<string, string> = { reading: "reading", checking: "reading again to check", rereading: "fixing", saving: "saving" };

export interface AnnouncementInput {
  state: ScreenState;
  run: RipRun | null;
  stopRequested: boolean;
  report: RipReport | null;
  /** Whether the report is of a rip done while the page was open: the next CD's screen then tells it. */
  ripped: boolean;
  /** The loaded disc, when its album did not come from MusicBrainz. */
  unmatchedDisc: Pick<LoadedDisc, "online"> | null;
  pickedCount: number;
  ctdbRips: number;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

function lastStarted(run: RipRun): number | null {
  const started = [...run.tracks].filter(([, entry]) => entry.step !== "waiting").map(([number]) => number);
  return started.length > 0 ? Math.max(...started) : null;
}

/** The sentence the status region holds now; the same text while nothing but a percentage moved. */
export function ripAnnouncement(input: AnnouncementInput): string {
  const { state, run, report } = input;
  switch (state) {
    case "starting":
      return "";
    case "noDrive":
      return "No CD drive.";
    case "loading":
      return "Reading the disc.";
    case "error":
      return "There's a problem with the disc.";
    case "empty":
      // The rip's summary stays in what is said when the CD comes out, rather than being cut off.
      return input.ripped && report && report.tracks.length > 0 ? `${lastRipLine(report)} Insert the next CD.` : "Insert a CD.";
    case "ready": {
      const tracks = `${input.pickedCount} ${input.pickedCount === 1 ? "track" : "tracks"} picked.`;
      return input.unmatchedDisc ? `${notFoundNotice(input.unmatchedDisc)} ${tracks}` : tracks;
    }
    case "done": {
      if (!report) return "Saved.";
      const { title, body } = resultSentences(report, input.ctdbRips);
      return `${title}. ${body}`;
    }
    case "ripping": {
      if (input.stopRequested) return "Stopping.";
      if (!run || run.phase === "spinning") return "Spinning up the disc.";
      if (run.phase === "verifying") return "Checking the rips.";
      // Between two steps (a read at 100%, a track just done) the last track started still speaks.
      const number = currentTrack(run) ?? lastStarted(run);
      if (number === null) return "Working.";
      const entry = run.tracks.get(number)!;
      if (entry.slow) return `Track ${twoDigits(number)} is hard to read, so it goes slowly.`;
      return `Track ${twoDigits(number)}, ${STEP_WORDS[entry.step] ?? entry.step}.`;
    }
  }
}
