// The ripper's sentences: the status line over the screen, each track's row during a rip, and
// what the finished rip says about itself.
import { formatClock } from "../services/format";
import { currentTrack, speedText, type RipRun } from "./progress";
import { formatRipSize } from "./rip_formats";
import type { RipReport, RipTrackProgress, RipUploadState, ScreenState, TrackOutcome } from "./types";

const STEP_WORDS: Record<string, string> = { reading: "Reading", checking: "Rereading", rereading: "Fixing", saving: "Saving" };

const twoDigits = (n: number) => String(n).padStart(2, "0");
const percent = (fraction: number) => `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export interface StatusInput {
  state: ScreenState;
  /** Picked tracks and their total seconds, for the album screen. */
  picked: { count: number; seconds: number };
  run: RipRun | null;
  stopRequested: boolean;
  secondsLeft: number | null;
  report: RipReport | null;
}

/** The status line's left and right texts. */
export function statusLine(input: StatusInput): { left: string; right: string; blink?: boolean } {
  const { state, run } = input;
  switch (state) {
    case "starting":
      return { left: "", right: "" };
    case "noDrive":
      return { left: "No CD drive", right: "" };
    case "empty":
      return { left: "Insert a CD", right: "", blink: true };
    case "loading":
      return { left: "Reading disc", right: "" };
    case "error":
      return { left: "Problem", right: "" };
    case "ready":
      return { left: `${input.picked.count} tracks`, right: formatClock(input.picked.seconds) };
    case "done":
      return { left: input.report ? reportHeadline(input.report) : "Saved", right: input.report?.dr != null ? `DR${input.report.dr}` : "" };
    case "ripping": {
      if (input.stopRequested) return { left: "Stopping", right: "" };
      if (!run || run.phase === "spinning") return { left: "Spinning up", right: "" };
      if (run.phase === "verifying") return { left: "Checking rips", right: "" };
      const number = currentTrack(run);
      if (number === null) return { left: "Working", right: "" };
      const entry = run.tracks.get(number)!;
      if (entry.slow) return { left: `Track ${twoDigits(number)} hard to read`, right: "" };
      const step = `Track ${twoDigits(number)} ${STEP_WORDS[entry.step]}`;
      const measured = entry.step === "reading" || entry.step === "checking";
      const left = entry.step === "saving" || entry.step === "rereading" ? step : `${step} ${percent(entry.fraction)}`;
      if (entry.step === "rereading") return { left, right: "" };
      const right = [measured && run.speed !== null ? speedText(run.speed) : "", input.secondsLeft !== null ? `${formatClock(input.secondsLeft)} left` : ""];
      return { left, right: right.filter(Boolean).join(" ") };
    }
  }
}

function reportHeadline(report: RipReport): string {
  const problems = report.tracks.filter((track) => track.outcome.kind === "problems").length;
  if (problems > 0) return `Check ${problems} tracks`;
  if (allVerified(report)) return isLossy(report) ? "Perfect read" : "Perfect copy";
  return "Saved";
}

const OUTCOME_TEXTS: Record<TrackOutcome["kind"], string> = {
  verified: "Verified",
  readTwice: "Read cleanly",
  unchecked: "Not checked",
  problems: "May have problems",
};

/** A track's row during and after a rip: its text and, for an outcome, the hint under it. */
export function trackRowText(entry: RipTrackProgress, number: number, recheck: readonly number[] | null): { text: string; hint?: string } {
  const outcome = entry.outcome;
  if (outcome) {
    const hint =
      outcome.kind === "verified"
        ? `Matches ${outcome.matches} other rips`
        : outcome.kind === "readTwice"
          ? "Read twice, the same both times"
          : outcome.kind === "unchecked"
            ? "The second read was skipped"
            : undefined;
    return { text: OUTCOME_TEXTS[outcome.kind], hint };
  }
  if (entry.slow) return { text: "Hard to read" };
  if (entry.step === "waiting") return { text: "Waiting" };
  if (entry.step === "reading" && entry.fraction >= 1) return { text: recheck?.includes(number) ? "Will read again" : "Read" };
  switch (entry.step) {
    case "reading":
      return { text: `Reading ${percent(entry.fraction)}` };
    case "checking":
      return { text: `Reading again to check ${percent(entry.fraction)}` };
    case "rereading":
      return { text: "Re-reading spots that differed" };
    default:
      return { text: "Saving" };
  }
}

/** A track that may have problems: its spots never agreed, or its check was skipped. */
export const mayHaveProblems = (outcome: TrackOutcome) => outcome.kind === "problems" || outcome.kind === "unchecked";

const allVerified = (report: RipReport) => report.tracks.length > 0 && report.tracks.every((track) => track.outcome.kind === "verified");

/** The lossy rips go into a folder named with the format in parentheses. */
function lossyLabel(report: RipReport): string | null {
  const match = /\((MP3|AAC)\)$/.exec(report.folder.replace(/[\\/]+$/, ""));
  return match ? match[1] : null;
}

const isLossy = (report: RipReport) => lossyLabel(report) !== null;

/** The file type of the rip: the lossy label, else the first file's extension in capitals. */
export function reportFileType(report: RipReport): string {
  const lossy = lossyLabel(report);
  if (lossy) return lossy;
  const first = report.tracks[0]?.file ?? "";
  const name = first.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toUpperCase();
}

function drWords(dr: number): string {
  if (dr >= 14) return "very open, lots of dynamics";
  if (dr >= 11) return "good dynamics";
  if (dr >= 8) return "fairly loud";
  return "loud and compressed";
}


/**
 * The finished rip's title and sentence. `ctdbRips` is how many rips of the disc the rip database
 * held: a rip that matched none of them says so rather than that nobody ripped the CD.
 */
export function resultSentences(report: RipReport, ctdbRips: number): { title: string; body: string } {
  const lossy = lossyLabel(report);
  const doubtful = report.tracks.filter((track) => mayHaveProblems(track.outcome)).length;
  let title: string;
  let body: string;
  if (doubtful > 0) {
    title = `Saved, but ${doubtful} ${plural(doubtful, "track", "tracks")} may have problems`;
    body = "Some spots never read the same way twice, or a check was skipped. Wipe the disc with a soft cloth, from the middle out, and rip those tracks again.";
  } else if (allVerified(report)) {
    title = lossy ? "Perfect read" : "Perfect copy";
    const most = Math.max(...report.tracks.map((track) => (track.outcome.kind === "verified" ? track.outcome.matches : 0)));
    body = `Every track matches other people's rips of this CD${most > 1 ? ` (up to ${most} of them)` : ""}.`;
    if (lossy) body += ` The ${lossy} files are smaller lossy copies of what was read.`;
  } else {
    title = "Saved";
    const verified = report.tracks.filter((track) => track.outcome.kind === "verified").length;
    if (verified > 0)
      body = `Every track read cleanly. ${verified} matched other people's rips; the rest were read twice and came out the same.`;
    else if (ctdbRips > 0)
      body = `Every track was read twice and came out the same. None of the ${ctdbRips.toLocaleString("en-US")} other rips of this CD matched it.`;
    else body = "Every track was read twice and came out the same. Nobody else has ripped this CD to compare with yet.";
  }
  const count = report.tracks.length;
  const bytes = report.tracks.reduce((sum, track) => sum + (track.bytes ?? 0), 0);
  body += ` ${count} ${reportFileType(report)} ${plural(count, "file", "files")}, ${formatRipSize(bytes)}.`;
  if (report.dr != null) {
    body += ` Dynamic range DR${report.dr}: ${drWords(report.dr)}. Every CD is 16-bit, 44.1 kHz; DR shows how much the mastering kept quiet and loud apart (DR14 and up is very open, DR7 and below is loud).`;
  }
  return { title, body };
}

/** The last rip's card on the "Insert the next CD" screen. */
export function lastRipLine(report: RipReport): string {
  const doubtful = report.tracks.filter((track) => mayHaveProblems(track.outcome)).length;
  const first =
    doubtful > 0
      ? `${doubtful} ${plural(doubtful, "track", "tracks")} may have problems`
      : allVerified(report)
        ? isLossy(report)
          ? "Perfect read"
          : "Perfect copy"
        : "Saved";
  const count = report.tracks.length;
  return `${first}, ${count} ${reportFileType(report)} ${plural(count, "file", "files")}. The CD is out.`;
}

/** The upload line under a finished rip. */
export type { RipUploadState };

export function uploadLine(state: RipUploadState): string {
  switch (state.kind) {
    case "idle":
      return "";
    case "sending":
      return `Adding to your Kestle… ${Math.round((state.sent / Math.max(1, state.total)) * 100)}%`;
    case "failed":
      return `Couldn't add to your Kestle: ${state.message}`;
    case "done":
      return `Added to your Kestle${state.skipped > 0 ? ` (${state.skipped} already there)` : ""}`;
  }
}

/** Under the progress bar while the current track reads slowly. */
export function slowTrackNotice(number: number): string {
  return `The drive is having trouble reading part of track ${number}, so it's going slowly. After 2 minutes it moves on and marks the track to check. If this CD read fine before, the drive may be stuck: stop, unplug the drive, plug it back in and rip again.`;
}

/** Why tracks are read a second time, while the plan holds some. */
export function recheckExplanation(count: number, knownToOthers: boolean): string {
  if (!knownToOthers)
    return "Nobody else has ripped this CD to compare with, so each track is read a second time and compared, and any spots that differ are read until they agree.";
  const tracks = count === 1 ? "1 track" : `${count.toLocaleString("en-US")} tracks`;
  return `${tracks} couldn't be matched to other people's rips, so ${count === 1 ? "it's" : "they're"} read again and compared, and any spots that differ are read until they agree.`;
}

export const SKIP_NOTE = "Skip keeps a track's first read.";
export const NEXT_CD_LINE = "Insert the next CD whenever you're ready.";

/** The drive popover's "Last speed". */
export function lastSpeedText(speed: number | null): string {
  return speed !== null && speed > 0 ? `${speed.toFixed(1)}x` : "Not measured yet";
}

/** The drive popover's "Offset": the learned read offset, with its sign when positive. */
export function offsetText(offsets: Readonly<Record<string, number>> | undefined, driveName: string): string {
  const offset = offsets?.[driveName];
  if (typeof offset !== "number") return "Found by itself once two CDs agree";
  return `${offset > 0 ? `+${offset}` : offset} samples, from other rips`;
}
