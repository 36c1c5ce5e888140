// Lyrics without the screen: the timeline of synced lines with its breaks, the current entry, LRC
// detection, stamping a line, and the error texts of the lyrics calls.
import { isApiError } from "../api/client";

export interface LyricsWord {
  timeMs: number;
  text: string;
}
export interface LyricsLine {
  timeMs: number;
  text: string;
  words?: LyricsWord[];
}
export interface LyricsAnswer {
  status: "ready" | "pending" | "none";
  source?: string;
  instrumental?: boolean;
  synced?: LyricsLine[] | null;
  plain?: string | null;
  lrc?: string | null;
}

export type TimelineEntry =
  | { kind: "line"; line: number; startMs: number }
  | { kind: "break"; startMs: number; endMs: number | null };

export const LEAD_MS = 150;
const LONG_GAP_MS = 12000;
const FIRST_BREAK_MS = 4000;

const singingMs = (text: string) => Math.min(6000, 1000 + 330 * text.trim().split(/\s+/).filter(Boolean).length);

export function buildTimeline(lines: LyricsLine[]): TimelineEntry[] {
  const entries: TimelineEntry[] = [];
  if (lines.length > 0 && lines[0].timeMs >= FIRST_BREAK_MS) entries.push({ kind: "break", startMs: 0, endMs: lines[0].timeMs });
  lines.forEach((line, i) => {
    const next = lines[i + 1];
    if (line.text.trim() === "") {
      entries.push({ kind: "break", startMs: line.timeMs, endMs: next ? next.timeMs : null });
      return;
    }
    entries.push({ kind: "line", line: i, startMs: line.timeMs });
    if (next && next.timeMs - line.timeMs >= LONG_GAP_MS)
      entries.push({ kind: "break", startMs: line.timeMs + singingMs(line.text), endMs: next.timeMs });
  });
  return entries;
}

/** The index of the current entry at position `ms`, or -1 before the first. */
export function currentEntry(entries: TimelineEntry[], ms: number, lead = LEAD_MS): number {
  let found = -1;
  entries.forEach((entry, i) => {
    const start = entry.kind === "break" ? entry.startMs + lead : entry.startMs;
    if (start <= ms + lead) found = i;
  });
  return found;
}

const LAST_WORD_MAX_MS = 1500;

/**
 * How far the word `index` of a line is sung at `positionMs` (0..1, with the panel's lead): from
 * its time to the next word's, the last word running to the next line or 1.5 s at most.
 */
export function wordFill(words: LyricsWord[], index: number, nextLineMs: number | null, positionMs: number, lead = LEAD_MS): number {
  const word = words[index];
  const last = word.timeMs + LAST_WORD_MAX_MS;
  const end = index + 1 < words.length ? words[index + 1].timeMs : nextLineMs === null ? last : Math.min(nextLineMs, last);
  const span = Math.max(1, end - word.timeMs);
  return Math.min(1, Math.max(0, (positionMs + lead - word.timeMs) / span));
}

/** The cubic ease-in-out of the lyrics' scroll, for t in 0..1. */
export const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

const TIME_TAG = /^\s*\[\d{1,3}:\d{1,2}(?:[.:]\d{1,3})?\]/;

export const isSyncedLrc = (text: string) => text.split(/\r?\n/).some((line) => TIME_TAG.test(line));

/** The body to save: LRC as `synced`, anything else as `plain`. */
export function lyricsBody(text: string): { synced: string | null; plain: string | null } {
  const trimmed = text.trim();
  return isSyncedLrc(trimmed) ? { synced: trimmed, plain: null } : { synced: null, plain: trimmed };
}

export function timeTag(seconds: number): string {
  const c = Math.max(0, Math.floor(100 * seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `[${two(Math.floor(c / 6000))}:${two(Math.floor((c % 6000) / 100))}.${two(c % 100)}]`;
}

/** Puts the position's tag at the start of the caret's line; answers the text and the new caret. */
export function stampLine(text: string, caret: number, seconds: number): { text: string; caret: number } {
  const at = Math.min(Math.max(0, caret), text.length);
  const start = text.lastIndexOf("\n", at - 1) + 1;
  const endFound = text.indexOf("\n", at);
  const end = endFound < 0 ? text.length : endFound;
  let line = text.slice(start, end);
  while (TIME_TAG.test(line)) line = line.replace(TIME_TAG, "");
  line = timeTag(seconds) + line.replace(/^\s+/, "");
  const result = text.slice(0, start) + line + text.slice(end);
  const after = start + line.length;
  return { text: result, caret: after < result.length ? after + 1 : result.length };
}

export function lyricsErrorText(error: unknown): string {
  if (isApiError(error)) {
    switch (error.code) {
      case "invalid_lrc":
        return `Check the time stamps. ${error.message}`;
      case "lookups_disabled":
        return "Online lookups are turned off on this server.";
      case "manual":
        return "You added these lyrics yourself. Remove them first to look online.";
      case "empty":
        return "Add some lyrics first.";
      case "too_large":
        return "That’s too long for lyrics.";
      case "busy":
        return "Busy right now. Try again in a moment.";
    }
    if (error.status === 404) return "This track is no longer in your library.";
    return error.message;
  }
  return error instanceof Error ? error.message : "Something went wrong";
}
