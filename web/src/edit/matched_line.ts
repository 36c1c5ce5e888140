// What an album's matched line says: where its tags came from and when, and the restore question.
import { releaseSource, type AlbumMatchState } from "./match";

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** "March 5", with ", 2024" when not this year; "" for a date that can't be read. */
export function appliedDate(appliedAt: string, now = new Date()): string {
  const date = new Date(appliedAt);
  if (Number.isNaN(date.getTime())) return "";
  const day = `${MONTHS[date.getMonth()]} ${date.getDate()}`;
  return date.getFullYear() === now.getFullYear() ? day : `${day}, ${date.getFullYear()}`;
}

export type Applied = NonNullable<AlbumMatchState["applied"]>;

/** The applied release the line shows: only for an "auto" or "confirmed" state that has one. */
export function shownMatch(state: AlbumMatchState | null | undefined): Applied | null {
  if (!state?.applied?.releaseMbid) return null;
  return state.status === "auto" || state.status === "confirmed" ? state.applied : null;
}

export function matchedLineText(applied: Applied, inKestle: boolean, now = new Date()): { text: string; tooltip: string } {
  const source = releaseSource(applied.releaseMbid);
  const date = appliedDate(applied.appliedAt, now);
  const text = `${inKestle ? "Tags in your Kestle" : "Tags"} from ${source}${date ? `, ${date}` : ""}`;
  const how = applied.mode === "auto" ? "Matched automatically" : "Matched by you";
  return { text, tooltip: `${how}. Opens the release on ${source}` };
}

export function restoreQuestion(albumName: string, inKestle: boolean, releaseMbid: string): string {
  return `The files of ${albumName}${inKestle ? " in your Kestle" : ""} go back to the tags they had before ${releaseSource(releaseMbid)} filled them in. A cover that came with them is removed, and the album won’t be matched automatically again.`;
}
