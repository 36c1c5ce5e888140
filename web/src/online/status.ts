// The put-online queue as the page shows it: the status the program answers, the percent of the
// file being sent, and every sentence of the album line, the queue panel, the sidebar line, the
// add dialog and the album menu. Pure functions, so that each text is tested as a table.
import { countLabel, formatSize, share } from "../services/format";

export type Selection = { all: true } | { albums: string[] } | { folder: string };

export interface OnlineCurrent {
  albumId: string;
  album: string;
  title: string;
  step: "checking" | "uploading";
}

export interface OnlineAttention {
  albumId: string;
  album: string;
  songs: number;
  state: "confirm" | "full" | "failed";
}

export interface OnlineStatus {
  waiting: number;
  confirm: number;
  full: number;
  failed: number;
  current: OnlineCurrent | null;
  sent: number;
  total: number;
  error: string | null;
  attention: OnlineAttention[];
}

export interface OnlineSummary {
  songs: number;
  albums: number;
  online: number;
  queued: number;
  unavailable: number;
  toSend: number;
  toSendBytes: number;
}

/** How much of an album is in the Kestle already (`library_kestle_check`). */
export interface KestleCounts {
  songs: number;
  inKestle: number;
  uploading: number;
  near?: string | null;
  localAlbumId?: string | null;
  /** The songs the add dialog would send for the album (its summary's `toSend`), once asked. */
  toSend?: number;
}

/** Before the first answer: nothing queued, nothing current. */
export const EMPTY_STATUS: OnlineStatus = { waiting: 0, confirm: 0, full: 0, failed: 0, current: null, sent: 0, total: 0, error: null, attention: [] };

/** "1 song", "1,204 songs". */
export const songs = (n: number) => countLabel(n, "song");

/**
 * The songs still to add: neither held byte for byte nor on their way, and no more than the add
 * dialog would send. The check alone counts a song linked to a near copy in the Kestle as missing
 * (its bytes differ, which keeps a removal safe), while the dialog, which counts links, has
 * nothing to send for it: an offer the dialog then refuses would be a false one.
 */
export const songsToAdd = (counts: KestleCounts) =>
  Math.min(Math.max(0, counts.songs - counts.inKestle - counts.uploading), counts.toSend ?? Infinity);

/** The percent of the file being sent: rounded, at most 100, 0 while its size is unknown. */
export function filePercent(sent: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((sent * 100) / total));
}

const sendingTitle = (status: OnlineStatus) =>
  status.current?.step === "uploading" && status.current.title ? status.current.title : null;

// ---- The album's line ---------------------------------------------------------------------------

export type AlbumOnlineState = "sending" | "waiting" | "confirm" | "full" | "failed";

/**
 * The status's current album decides "sending". The album's record says "sending" too while the
 * worker is on it: the record and the status are asked apart, so when the record is the newer of
 * the two the album still reads as going online instead of losing its line until the next poll.
 */
export function albumOnlineState(status: OnlineStatus, album: { id: string; onlineState?: string | null }): AlbumOnlineState | null {
  if (status.current && status.current.albumId === album.id) return "sending";
  const state = album.onlineState;
  return state === "sending" || state === "waiting" || state === "confirm" || state === "full" || state === "failed" ? state : null;
}

export const CONFIRM_TEXT =
  "Some songs look like ones already in your Kestle (same album, number and length). Better copies here? Upload them, then keep the better copies.";

export function albumOnlineText(state: AlbumOnlineState, status: OnlineStatus, onlineError?: string | null): string {
  switch (state) {
    case "sending": {
      const title = sendingTitle(status);
      return title ? `Adding to your Kestle: ${title}, ${filePercent(status.sent, status.total)}%` : "Checking what is already in your Kestle…";
    }
    case "waiting": return "Waiting to go to your Kestle";
    case "confirm": return CONFIRM_TEXT;
    case "full": return "Uploads wait until there's room in your Kestle.";
    case "failed": return onlineError || "Some songs didn’t go to your Kestle";
  }
}

// ---- The queue panel and the sidebar line ----------------------------------------------------------

const isBusy = (status: OnlineStatus) => status.current !== null || status.waiting > 0;
const needsRetry = (status: OnlineStatus) => status.full + status.failed > 0;

export const panelShown = (status: OnlineStatus) => isBusy(status) || status.full + status.failed + status.confirm > 0;

export function panelHeadline(status: OnlineStatus): string {
  const current = status.current;
  if (current) {
    const title = sendingTitle(status);
    return title ? `Adding to your Kestle: ${current.album}, ${title} (${filePercent(status.sent, status.total)}%)` : `Checking ${current.album}…`;
  }
  return status.waiting > 0 ? "Waiting to go to your Kestle" : "Some albums need you";
}

/** "{songs} to go", with the last error when rows are full or failed; null when nothing goes. */
export function panelToGo(status: OnlineStatus): string | null {
  if (!isBusy(status)) return null;
  const line = `${songs(status.waiting)} to go`;
  return status.error && needsRetry(status) ? `${line} · ${status.error}` : line;
}

const ATTENTION_PHRASES: Record<OnlineAttention["state"], string> = {
  confirm: "look like songs already in your Kestle: choose on the album",
  full: "wait until there’s room",
  failed: "didn’t go to your Kestle",
};

/** After the album's name: "{songs} {phrase}". */
export const attentionText = (item: OnlineAttention) => `${songs(item.songs)} ${ATTENTION_PHRASES[item.state]}`;

export const panelClearLabel = (status: OnlineStatus) => (isBusy(status) ? "Stop and clear the list" : "Clear the list");
export const panelCanRetry = needsRetry;

/** The sidebar's line, or null when there is nothing to say. */
export function sidebarLine(status: OnlineStatus): { text: string; problem: boolean } | null {
  if (!panelShown(status)) return null;
  if (isBusy(status)) return { text: `Adding to your Kestle · ${songs(status.waiting)} to go`, problem: false };
  return { text: "Adding to your Kestle needs you", problem: needsRetry(status) };
}

// ---- The add dialog ---------------------------------------------------------------------------------

type KestleStats = { quotaBytes?: number | null; usedBytes?: number | null } | null | undefined;

/**
 * How full the Kestle is. A quota the statistics leave out (or send as null) is unknown, not 0:
 * then only the used bytes are known and there is no share. A quota of 0 is full once anything
 * is in it.
 */
export function kestleUse(stats: KestleStats): { used: number; quota: number | null; share: number | null } {
  const used = Math.max(0, Number(stats?.usedBytes ?? 0) || 0);
  const quota = typeof stats?.quotaBytes === "number" && stats.quotaBytes >= 0 ? stats.quotaBytes : null;
  return { used, quota, share: quota === null ? null : share(used, quota) };
}

/** Room left in the Kestle, when the statistics know a quota. */
export function roomLeft(stats: KestleStats): number | null {
  if (!stats || typeof stats.quotaBytes !== "number") return null;
  return Math.max(0, stats.quotaBytes - (stats.usedBytes ?? 0));
}

/** The dialog's sentences for a summary, in order. */
export function summaryLines(summary: OnlineSummary, room: number | null): string[] {
  const head = `${summary.albums > 1 ? `${countLabel(summary.albums, "album")}, ` : ""}${songs(summary.songs)}.`;
  const lines = [summary.toSend > 0 ? `${head} Up to ${formatSize(summary.toSendBytes)} to upload.` : head];
  if (summary.online) lines.push(`${songs(summary.online)} already in your Kestle.`);
  if (summary.queued) lines.push(`${songs(summary.queued)} already on the way.`);
  if (summary.unavailable) lines.push(`${songs(summary.unavailable)} can't be read now (drive not connected).`);
  lines.push("Songs already in your Kestle are linked, not uploaded again. Your files stay as they are.");
  if (room !== null && summary.toSendBytes > room) {
    lines.push(`That's more than the ${formatSize(room)} you have left. What fits goes in; the rest waits until there's room.`);
  }
  return lines;
}

export const startedNotice = (queued: number) => (queued > 0 ? `Adding ${songs(queued)} to your Kestle` : "Already on its way");

/** The album menu's label: none when every song is there or on its way. */
export function addToKestleLabel(counts: KestleCounts | null): string | null {
  if (!counts) return "Add to Kestle";
  const missing = songsToAdd(counts);
  if (missing === 0) return null;
  return missing === counts.songs ? "Add to Kestle" : `Add ${songs(missing)} to Kestle`;
}
