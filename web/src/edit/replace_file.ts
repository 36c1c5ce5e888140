// "Replace file": which files it takes and what each end of the swap says. No React here.
import type { UploadResult } from "../uploads/items";
import { formatClock, formatSize } from "../services/format";
import type { ReplaceTrack } from "./delete_songs";

export const REPLACE_EXTENSIONS = [".flac", ".mp3", ".m4a", ".ogg", ".opus", ".wav", ".aiff", ".aif"];

export const acceptsReplacement = (name: string) => REPLACE_EXTENSIONS.some((extension) => name.toLowerCase().endsWith(extension));

export function replaceIntro(track: ReplaceTrack): string {
  const parts = [(track.suffix ?? "").toUpperCase(), track.duration ? formatClock(track.duration) : "", track.size ? formatSize(track.size) : ""];
  const now = parts.filter(Boolean).join(", ");
  return `Choose a new file for this song. It keeps its place: the same album, details, plays, favorites and playlists. The file in your Kestle now${now ? ` (${now})` : ""} is deleted.`;
}

export type ReplaceEnd = { kind: "added"; text: string } | { kind: "same" | "failed"; text: string };

/** What the dialog says once the swap has a result. */
export function replaceOutcome(result: UploadResult, track: ReplaceTrack, fileName: string): ReplaceEnd {
  switch (result.status) {
    case "added":
      return { kind: "added", text: `Done. ${track.title} now plays from ${fileName}, with its plays, favorites and playlists as they were.` };
    case "skipped":
      return result.trackId === track.id
        ? {
            kind: "same",
            text: "That’s the same file this song already has, so nothing changed. If it doesn’t play right, the copy on your computer may have the same problem. Try a copy from somewhere else.",
          }
        : { kind: "same", text: "That file is already another song in your Kestle. Nothing changed." };
    case "rejected":
      return { kind: "failed", text: result.reason };
    default:
      return { kind: "failed", text: "That isn’t a music file." };
  }
}
