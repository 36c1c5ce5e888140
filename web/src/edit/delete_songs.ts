// Deleting songs from the Kestle one by one or many at once: the dialog's title, what its preview
// says in plain words, the button, the toast and whether the confirmation word is needed. No React.
import { countLabel, formatSize, joinNames } from "../services/format";

export interface SongsTarget {
  ids: string[];
  /** The title of a single song; none for several. */
  title?: string;
  /** The one song's record, when known: it offers replacing its file instead. */
  track?: ReplaceTrack;
  onDone?: (albumsRemoved: string[]) => void;
}

export interface ReplaceTrack {
  id: string;
  title: string;
  albumId?: string;
  suffix?: string;
  duration?: number;
  size?: number;
}

export interface SongsPreview {
  tracks: number;
  title?: string | null;
  bytes: number;
  freedBytes: number;
  playlists: { id: string; name: string; songs: number }[];
  albumsEmptied: number;
  householdListeners: number;
  players: number;
  backupDays: number | null;
}

const one = (target: SongsTarget) => target.ids.length === 1;

export function songsDeleteTitle(target: SongsTarget): string {
  return one(target) && target.title ? `Delete ${target.title}?` : `Delete ${countLabel(target.ids.length, "song")}?`;
}

export const songsNeedConfirmWord = (target: SongsTarget) => !one(target);

export const songsSubmitLabel = (target: SongsTarget) => (one(target) ? "Delete song" : `Delete ${countLabel(target.ids.length, "song")}`);

export function songsDoneToast(target: SongsTarget): string {
  return one(target) && target.title ? `Deleted ${target.title} from your Kestle` : `Deleted ${countLabel(target.ids.length, "song")} from your Kestle`;
}

export function songsSummary(p: SongsPreview): string {
  return `${countLabel(p.tracks, "song")}, ${formatSize(p.bytes)} in your Kestle. Deleting frees ${formatSize(p.freedBytes)}.`;
}

/** The "What happens" lines of the preview, for one song or for several. */
export function songsWhatHappens(p: SongsPreview): string[] {
  const single = p.tracks === 1;
  const it = single ? "it" : "them";
  const lines: string[] = [];
  if (p.playlists.length > 0) {
    if (single) lines.push(`It leaves your playlist${p.playlists.length > 1 ? "s" : ""} ${joinNames(p.playlists.map((playlist) => playlist.name))}.`);
    else {
      const word = p.playlists.length === 1 ? "playlist" : "playlists";
      lines.push(`They leave your ${word} ${joinNames(p.playlists.map((playlist) => `${playlist.name} (${countLabel(playlist.songs, "song")})`))}.`);
    }
  }
  if (p.albumsEmptied > 0) {
    if (single) lines.push("It’s the last song of its album, so the album goes too.");
    else if (p.albumsEmptied === 1) lines.push("One album has no songs left, so it goes too.");
    else lines.push(`${p.albumsEmptied} albums have no songs left, so they go too.`);
  }
  if (p.householdListeners === 1) lines.push(`The person in your household you share ${it} with loses ${it} right away.`);
  else if (p.householdListeners > 1) lines.push(`The ${p.householdListeners} people in your household you share ${it} with lose ${it} right away.`);
  lines.push(single ? "Its plays, favorites and lyrics go with it." : "Their plays, favorites and lyrics go with them.");
  if (p.players > 0) lines.push(`Players you sync to drop ${it} at their next sync.`);
  lines.push("Songs saved offline in the Sonvella phone app are removed there too.");
  if (p.backupDays) lines.push(`Backup copies are gone within ${p.backupDays} days.`);
  return lines;
}
